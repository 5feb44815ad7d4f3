// The boot sector: the geometry that every later position on the volume is computed from. When the main
// boot region is damaged (its boot sector unusable or its checksum wrong), the backup region stands in.
#include <array>
#include <exception>
#include <optional>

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

// A boot region is twelve sectors: the boot sector, eight extended boot sectors, the OEM parameters, one
// reserved sector, and the checksum of the first eleven. The backup region follows it.
constexpr std::uint64_t BOOT_REGION_SECTORS = 12;
constexpr std::uint64_t CHECKSUMMED_SECTORS = 11;
constexpr std::size_t VOLUME_FLAGS_OFFSET = 106;
constexpr std::size_t PERCENT_IN_USE_OFFSET = 112;
constexpr std::uint32_t HIGH_BIT = 0x80000000U;

} // namespace

namespace {

// The geometry one copy of the boot sector gives, or ExfatError when that copy is not usable.
ExfatGeometry parse_sector(BlockSource& source, std::uint64_t offset) {
    std::array<std::byte, BOOT_SECTOR_BYTES> boot{};
    const bool whole = offset < source.size() && source.size() - offset >= BOOT_SECTOR_BYTES;
    if (whole) {
        source.read_into(offset, boot);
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

// True when the checksum sector of the boot region at `offset` matches the region's first eleven sectors
// (the volume flags and the percentage in use, which change while the volume is mounted, left out).
bool checksum_matches(BlockSource& source, std::uint64_t offset, std::uint64_t sector_bytes) {
    const std::vector<std::byte> region = read_clipped(source, offset, BOOT_REGION_SECTORS * sector_bytes);
    if (region.size() < BOOT_REGION_SECTORS * sector_bytes) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < CHECKSUMMED_SECTORS * sector_bytes; ++i) {
        if (i == VOLUME_FLAGS_OFFSET || i == VOLUME_FLAGS_OFFSET + 1 || i == PERCENT_IN_USE_OFFSET) {
            continue;
        }
        sum = ((sum & 1U) != 0 ? HIGH_BIT : 0U) + (sum >> 1U) + std::to_integer<std::uint32_t>(region[i]);
    }
    const ByteView stored = ByteView(region).subspan(CHECKSUMMED_SECTORS * sector_bytes, sector_bytes);
    for (std::size_t at = 0; at + sizeof(std::uint32_t) <= stored.size(); at += sizeof(std::uint32_t)) {
        if (u32(stored, at) != sum) {
            return false;
        }
    }
    return true;
}

// The backup boot region the formatter wrote from sector 12, when its boot sector is usable, says it lies
// there (its own sector size puts it at that offset) and its checksum holds.
std::optional<ExfatGeometry> backup_geometry(BlockSource& source) {
    for (unsigned shift = MIN_SECTOR_SHIFT; shift <= MAX_SECTOR_SHIFT; ++shift) {
        const std::uint64_t sector_bytes = std::uint64_t{1} << shift;
        const std::uint64_t offset = BOOT_REGION_SECTORS * sector_bytes;
        try {
            ExfatGeometry geometry = parse_sector(source, offset);
            if (geometry.bytes_per_sector == sector_bytes && checksum_matches(source, offset, sector_bytes)) {
                geometry.backup_used = true;
                return geometry;
            }
        } catch (const ExfatError&) {
        }
    }
    return std::nullopt;
}

} // namespace

ExfatGeometry parse_boot(BlockSource& source) {
    std::optional<ExfatGeometry> main;
    std::exception_ptr refusal;
    try {
        main = parse_sector(source, 0);
        if (checksum_matches(source, 0, main->bytes_per_sector)) {
            return *main;
        }
    } catch (const ExfatError&) {
        refusal = std::current_exception();
    }
    if (auto backup = backup_geometry(source)) {
        return *backup;
    }
    if (main) {
        return *main; // a checksum that fails with no usable backup: the boot sector's own checks passed
    }
    std::rethrow_exception(refusal);
}

std::vector<std::byte> read_clipped(BlockSource& source, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t total = source.size();
    if (total != 0) {
        size = offset >= total ? 0 : std::min(size, total - offset);
    }
    return source.read_at(offset, size);
}

} // namespace quillmere::exfat
