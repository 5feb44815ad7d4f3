// The boot sector: the geometry that every later position on the volume is computed from.
#include <array>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t NAME_OFFSET = 3;
constexpr std::size_t VOLUME_LENGTH_OFFSET = 72;
constexpr std::size_t FAT_OFFSET_OFFSET = 80;
constexpr std::size_t FAT_LENGTH_OFFSET = 84;
constexpr std::size_t HEAP_OFFSET_OFFSET = 88;
constexpr std::size_t CLUSTER_COUNT_OFFSET = 92;
constexpr std::size_t ROOT_CLUSTER_OFFSET = 96;
constexpr std::size_t SECTOR_SHIFT_OFFSET = 108;
constexpr std::size_t CLUSTER_SHIFT_OFFSET = 109;
constexpr std::size_t SIGNATURE_OFFSET = 510;

constexpr unsigned MIN_SECTOR_SHIFT = 9;
constexpr unsigned MAX_SECTOR_SHIFT = 12;
constexpr unsigned MAX_CLUSTER_SHIFT = 25; // clusters of at most 32 MiB
constexpr std::uint64_t FAT_ENTRY_BYTES = 4;

} // namespace

ExfatGeometry parse_boot(BlockSource& source) {
    std::array<std::byte, BOOT_SECTOR_BYTES> boot{};
    const bool whole = source.size() >= BOOT_SECTOR_BYTES;
    if (whole) {
        source.read_into(0, boot);
    }
    const ByteView sector(boot);
    if (!whole || !bytes_equal(sector, NAME_OFFSET, FILE_SYSTEM_NAME)) {
        throw ExfatError("This is not an exFAT volume.");
    }
    if (u8(sector, SIGNATURE_OFFSET) != 0x55 || u8(sector, SIGNATURE_OFFSET + 1) != 0xAA) {
        throw ExfatError("The exFAT boot sector has no end signature, so the volume may be damaged.");
    }
    const unsigned sector_shift = u8(sector, SECTOR_SHIFT_OFFSET);
    const unsigned cluster_shift = u8(sector, CLUSTER_SHIFT_OFFSET);
    if (sector_shift < MIN_SECTOR_SHIFT || sector_shift > MAX_SECTOR_SHIFT ||
        cluster_shift > MAX_CLUSTER_SHIFT - sector_shift) {
        throw ExfatError("The exFAT boot sector gives an impossible sector or cluster size.");
    }

    ExfatGeometry geometry;
    geometry.bytes_per_sector = std::uint64_t{1} << sector_shift;
    geometry.sectors_per_cluster = std::uint64_t{1} << cluster_shift;
    // Sector counts of 32 bits times at most 4096 bytes fit easily in 64 bits; the volume length may not.
    geometry.fat_offset = std::uint64_t{u32(sector, FAT_OFFSET_OFFSET)} << sector_shift;
    geometry.fat_length = std::uint64_t{u32(sector, FAT_LENGTH_OFFSET)} << sector_shift;
    geometry.heap_offset = std::uint64_t{u32(sector, HEAP_OFFSET_OFFSET)} << sector_shift;
    geometry.cluster_count = u32(sector, CLUSTER_COUNT_OFFSET);
    geometry.root_cluster = u32(sector, ROOT_CLUSTER_OFFSET);
    geometry.volume_size =
        checked_mul(u64(sector, VOLUME_LENGTH_OFFSET), geometry.bytes_per_sector).value_or(UINT64_MAX);

    if (geometry.cluster_count == 0 || !geometry.cluster_in_range(geometry.root_cluster)) {
        throw ExfatError("The exFAT boot sector points at a root folder outside the volume.");
    }
    if (geometry.fat_offset == 0 || geometry.heap_offset <= geometry.fat_offset ||
        geometry.fat_length < (geometry.cluster_count + 2) * FAT_ENTRY_BYTES) {
        throw ExfatError("The exFAT boot sector describes a layout that cannot be right.");
    }
    // A heap that overhangs the source by up to one cluster is accepted: formatters round the volume.
    const std::uint64_t size = source.size();
    if (size != 0 && geometry.heap_end() > size && geometry.heap_end() - size > geometry.cluster_size()) {
        throw ExfatError("The exFAT volume is larger than what can be read here.");
    }
    return geometry;
}

std::vector<std::byte> read_clipped(BlockSource& source, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t total = source.size();
    if (total != 0) {
        size = offset >= total ? 0 : std::min(size, total - offset);
    }
    return source.read_at(offset, size);
}

} // namespace quillmere::exfat
