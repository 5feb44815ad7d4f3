// Update-sequence fixups. NTFS stamps the last two bytes of every block of a record with one number and
// keeps the bytes it covered in an array in the header; a block whose tail differs was torn by an
// interrupted write.
#include <cstring>
#include <string>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t USA_OFFSET_FIELD = 4;
constexpr std::size_t USA_COUNT_FIELD = 6;
constexpr std::size_t MIN_STRIDE = 256;
// The array cannot begin inside the header fields that precede it.
constexpr std::size_t MIN_USA_OFFSET = 42;
constexpr std::size_t USA_ENTRY_BYTES = 2;

void put_u16(std::span<std::byte> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::byte>(value & 0xFF);
    bytes[offset + 1] = static_cast<std::byte>(value >> 8);
}

} // namespace

void fixup_in_place(std::span<std::byte> record) {
    const ByteView bytes(record.data(), record.size());
    if (!bytes_equal(bytes, 0, FILE_SIGNATURE)) {
        throw NtfsError("not a FILE record");
    }
    if (!fits(bytes, USA_COUNT_FIELD, USA_ENTRY_BYTES)) {
        throw NtfsError("the update sequence array is out of bounds");
    }
    const std::size_t array_offset = u16(bytes, USA_OFFSET_FIELD);
    const std::size_t count = u16(bytes, USA_COUNT_FIELD);
    const std::size_t blocks = count == 0 ? 0 : count - 1;
    if (blocks == 0 || record.size() % blocks != 0) {
        throw NtfsError("the update sequence array has an impossible size");
    }
    const std::size_t stride = record.size() / blocks;
    if (stride < MIN_STRIDE || array_offset < MIN_USA_OFFSET ||
        array_offset + USA_ENTRY_BYTES * count > stride) {
        throw NtfsError("the update sequence array is out of bounds");
    }
    const std::uint16_t sequence_number = u16(bytes, array_offset);
    for (std::size_t block = 0; block < blocks; ++block) {
        if (u16(bytes, (block + 1) * stride - USA_ENTRY_BYTES) != sequence_number) {
            throw NtfsError("update sequence mismatch in block " + std::to_string(block));
        }
    }
    // Backwards: the only tail that can lie inside the array is the first block's, so restoring it last
    // means every saved value is taken from the bytes as read.
    for (std::size_t block = blocks; block-- > 0;) {
        const std::uint16_t saved = u16(bytes, array_offset + USA_ENTRY_BYTES * (block + 1));
        put_u16(record, (block + 1) * stride - USA_ENTRY_BYTES, saved);
    }
}

std::vector<std::byte> apply_fixups(ByteView raw) {
    std::vector<std::byte> repaired(raw.begin(), raw.end());
    fixup_in_place(repaired);
    return repaired;
}

} // namespace quillmere::ntfs
