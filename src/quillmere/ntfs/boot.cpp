// The boot sector: the geometry that every later position on the volume is computed from.
#include <algorithm>
#include <array>
#include <bit>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t OEM_ID_OFFSET = 3;
constexpr std::size_t BYTES_PER_SECTOR_OFFSET = 11;
constexpr std::size_t SECTORS_PER_CLUSTER_OFFSET = 13;
constexpr std::size_t TOTAL_SECTORS_OFFSET = 40;
constexpr std::size_t MFT_CLUSTER_OFFSET = 48;
constexpr std::size_t RECORD_SIZE_OFFSET = 64;

constexpr std::array<std::uint64_t, 5> SECTOR_SIZES = {256, 512, 1024, 2048, 4096};

// A sectors-per-cluster byte above this value is a negative power of two: 2^(256 - value) sectors.
constexpr unsigned SECTORS_PER_CLUSTER_LITERAL_MAX = 128;
constexpr unsigned SIZE_BYTE_RANGE = 256;
constexpr unsigned WORD_BITS = 64;

// A number stated as a power of two whose exponent may reach past 64 bits.
struct PowerOfTwo {
    unsigned exponent = 0;

    [[nodiscard]] std::uint64_t saturated() const {
        return exponent >= WORD_BITS ? SATURATED : std::uint64_t{1} << exponent;
    }
};

// The sector count per cluster, or absent when the byte states no power of two.
std::optional<PowerOfTwo> sectors_per_cluster(std::uint8_t value) {
    if (value > SECTORS_PER_CLUSTER_LITERAL_MAX) {
        return PowerOfTwo{SIZE_BYTE_RANGE - value};
    }
    if (!std::has_single_bit(static_cast<unsigned>(value))) {
        return std::nullopt;
    }
    return PowerOfTwo{static_cast<unsigned>(std::countr_zero(static_cast<unsigned>(value)))};
}

// The record size in bytes when it is a power of two from 256 to 65536, else absent.
std::optional<std::uint64_t> record_size(std::int8_t value, PowerOfTwo cluster_size) {
    std::optional<std::uint64_t> bytes;
    if (value < 0) {
        const auto exponent = static_cast<unsigned>(-static_cast<int>(value));
        bytes = PowerOfTwo{exponent}.saturated();
    } else if (cluster_size.exponent < WORD_BITS) {
        bytes = checked_mul(static_cast<std::uint64_t>(value), cluster_size.saturated());
    }
    if (!bytes || !std::has_single_bit(*bytes) || *bytes < MIN_RECORD_BYTES || *bytes > MAX_RECORD_BYTES) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

NtfsGeometry parse_boot(BlockSource& source) {
    if (source.size() < BOOT_SECTOR_BYTES) {
        throw NtfsError("the volume is too small to hold a boot sector");
    }
    std::array<std::byte, BOOT_SECTOR_BYTES> boot{};
    source.read_into(0, boot);
    const ByteView sector(boot);

    if (!bytes_equal(sector, OEM_ID_OFFSET, OEM_ID)) {
        throw NtfsError("this volume is not NTFS (the boot sector does not carry the NTFS signature)");
    }
    const std::uint64_t bytes_per_sector = u16(sector, BYTES_PER_SECTOR_OFFSET);
    const auto sectors = sectors_per_cluster(u8(sector, SECTORS_PER_CLUSTER_OFFSET));
    if (std::find(SECTOR_SIZES.begin(), SECTOR_SIZES.end(), bytes_per_sector) == SECTOR_SIZES.end() ||
        !sectors) {
        throw NtfsError("the boot sector reports an unusable sector or cluster size");
    }
    const PowerOfTwo cluster{static_cast<unsigned>(std::countr_zero(bytes_per_sector)) + sectors->exponent};
    const auto record_bytes = record_size(i8(sector, RECORD_SIZE_OFFSET), cluster);
    if (!record_bytes) {
        throw NtfsError("the boot sector reports an unusable MFT record size");
    }
    const std::uint64_t total_sectors = u64(sector, TOTAL_SECTORS_OFFSET);
    if (total_sectors == 0) {
        throw NtfsError("the boot sector reports a volume of zero sectors");
    }
    // With 2^64 or more sectors per cluster not even one whole cluster fits in the volume.
    const std::uint64_t total_clusters =
        sectors->exponent >= WORD_BITS ? 0 : total_sectors >> sectors->exponent;
    const std::uint64_t mft_cluster = u64(sector, MFT_CLUSTER_OFFSET);
    if (mft_cluster >= total_clusters) {
        throw NtfsError("the boot sector places the $MFT outside the volume");
    }
    return NtfsGeometry{.bytes_per_sector = bytes_per_sector,
                        .sectors_per_cluster = sectors->saturated(),
                        .cluster_size = cluster.saturated(),
                        .mft_cluster = mft_cluster,
                        .mft_record_size = *record_bytes,
                        .total_sectors = total_sectors,
                        .total_clusters = total_clusters,
                        .volume_size = saturating_mul(total_sectors, bytes_per_sector)};
}

} // namespace quillmere::ntfs
