// Private to the partition-table unit.
#pragma once

#include <cstdint>
#include <optional>

#include "quillmere/bytes.hpp"
#include "quillmere/partitions.hpp"

namespace quillmere::partitions {

inline constexpr std::uint32_t MBR_SECTOR_BYTES = 512;
inline constexpr std::size_t MBR_ENTRIES_AT = 446;
inline constexpr std::size_t MBR_ENTRY_BYTES = 16;
inline constexpr std::size_t MBR_SIGNATURE_AT = 510;
inline constexpr std::uint8_t MBR_TYPE_GPT_PROTECTIVE = 0xEE;

// CRC-32 as GPT uses it (the IEEE polynomial, reflected, initial value and final XOR all ones).
std::uint32_t crc32(ByteView data);

// True when the sector ends in the 0x55 0xAA mark that boot sectors and MBRs carry.
bool has_boot_mark(ByteView sector);

// True when some primary entry of the MBR has the type of a GPT's protective entry.
bool is_protective_mbr(ByteView sector);

// Reads an MBR and its chain of extended boot records into `table`; false when the sector holds no
// plausible MBR.
bool read_mbr(BlockSource& source, ByteView sector, PartitionTable& table);

// Reads a GPT (primary header, else the backup one) into `table`; false when neither header is usable,
// with a warning saying so.
bool read_gpt(BlockSource& source, PartitionTable& table);

// The file system named by the boot sector at `start_bytes`, and its FAT32 label, filled into `partition`.
void describe_contents(BlockSource& source, Partition& partition);

// Adds a warning for every two partitions that share bytes, and for every partition that passes the end
// of the source.
void check_layout(const BlockSource& source, PartitionTable& table);

} // namespace quillmere::partitions
