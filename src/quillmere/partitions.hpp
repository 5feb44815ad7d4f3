// Whole-disk images and devices: the partition table (MBR with its extended partitions, or GPT) and a
// read-only window onto one partition, so that a volume inside a disk is scanned like any other.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere {

// A read-only window of `length` bytes from `offset` onto a larger source. The window never reaches past
// the end of the source it looks into: a partition cut short by the end of its image is as long as what
// the image holds of it, so a reader sees a short volume rather than zeros that were never on the disk.
class RegionSource final : public BlockSource {
public:
    RegionSource(std::shared_ptr<BlockSource> base, std::uint64_t offset, std::uint64_t length);

    void read_into(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return length_; }
    [[nodiscard]] std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override;

    // Where the region begins in the source it looks into, and that source's size.
    [[nodiscard]] std::uint64_t offset() const { return offset_; }
    [[nodiscard]] std::uint64_t base_size() const { return base_->size(); }

private:
    std::shared_ptr<BlockSource> base_;
    std::uint64_t offset_ = 0;
    std::uint64_t length_ = 0;
};

enum class PartitionScheme { none, mbr, gpt };

std::string_view to_text(PartitionScheme scheme);

struct Partition {
    // 1 to 4 for the primary entries of an MBR (by slot), 5 onward for its logical partitions in chain
    // order; 1 onward for the used entries of a GPT, by slot.
    unsigned number = 0;
    std::uint64_t start_bytes = 0;
    // As the table gives it; the part the source really holds may be shorter (see `RegionSource`).
    std::uint64_t length_bytes = 0;
    // "0x07 NTFS/exFAT", "Microsoft basic data", or the type GUID when it has no name here.
    std::string type;
    // Named by the partition's own boot sector, never guessed from the type.
    FileSystem file_system = FileSystem::unknown;
    // The volume label that a FAT32 boot sector carries; empty for the others.
    std::string label;
};

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::none;
    std::uint32_t sector_bytes = 512;
    std::vector<Partition> partitions;
    // Damage found in the table: each a sentence; the partitions that could still be read are listed.
    std::vector<std::string> warnings;
};

// The partition table at the start of `source`. A source whose first sector is a file system's own boot
// sector, or that carries no table, gives the scheme `none` and no partitions. Never throws for damage;
// device read errors pass through.
PartitionTable read_partition_table(BlockSource& source);

// The partitions whose boot sector names a file system this version reads.
std::vector<const Partition*> supported_partitions(const PartitionTable& table);

// The volume inside one partition of a disk image: the partition's bytes as the source, its file system
// from its boot sector, and a label that says which partition it is ("disk.img, partition 2").
ImageVolume partition_volume(const ImageVolume& disk, const Partition& partition);

} // namespace quillmere
