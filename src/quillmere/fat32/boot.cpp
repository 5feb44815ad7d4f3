// The boot sector: whether the volume is FAT32, decided from its numbers alone (the OEM name and the type
// text are whatever the formatter liked), and the geometry every other part of the reader works from. When
// the boot sector is damaged, the backup copy at sector 6 stands in for it.
#include <algorithm>
#include <array>
#include <optional>

#include "quillmere/fat32/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t OFFSET_BYTES_PER_SECTOR = 11;
constexpr std::size_t OFFSET_SECTORS_PER_CLUSTER = 13;
constexpr std::size_t OFFSET_RESERVED_SECTORS = 14;
constexpr std::size_t OFFSET_NUM_FATS = 16;
constexpr std::size_t OFFSET_ROOT_ENTRIES = 17;
constexpr std::size_t OFFSET_TOTAL_SECTORS_16 = 19;
constexpr std::size_t OFFSET_FAT_SIZE_16 = 22;
constexpr std::size_t OFFSET_TOTAL_SECTORS_32 = 32;
constexpr std::size_t OFFSET_FAT_SIZE_32 = 36;
constexpr std::size_t OFFSET_VERSION = 42;
constexpr std::size_t OFFSET_ROOT_CLUSTER = 44;
constexpr std::size_t OFFSET_SIGNATURE = 510;
constexpr std::uint16_t BOOT_SIGNATURE = 0xAA55;
constexpr std::uint64_t MAX_SECTORS_PER_CLUSTER = 128;

[[noreturn]] void refuse(const std::string& reason) {
    throw Fat32Error("This is not a FAT32 volume: " + reason + ".");
}

constexpr std::array<std::uint64_t, 4> SECTOR_SIZES = {512, 1024, 2048, 4096};
// Where formatters keep the backup copy of the boot sector, in sectors from the volume's start.
constexpr std::uint64_t BACKUP_BOOT_SECTOR = 6;

bool valid_sector_size(std::uint64_t bytes) {
    return std::find(SECTOR_SIZES.begin(), SECTOR_SIZES.end(), bytes) != SECTOR_SIZES.end();
}

bool power_of_two_up_to_128(std::uint64_t value) {
    return value >= 1 && value <= MAX_SECTORS_PER_CLUSTER && (value & (value - 1)) == 0;
}

} // namespace

std::uint64_t Fat32Geometry::cluster_offset(std::uint64_t cluster) const {
    if (!cluster_in_range(cluster)) {
        throw Fat32Error(outside_message(cluster));
    }
    // Every factor was bounded by parse_boot: at most 2^32 sectors of at most 4096 bytes.
    return (first_data_sector + (cluster - 2) * sectors_per_cluster) * bytes_per_sector;
}

namespace {

// The geometry one copy of the boot sector gives, or Fat32Error when that copy is not usable.
Fat32Geometry parse_sector(ByteView boot) {
    if (boot.size() < BOOT_SECTOR_BYTES) {
        refuse("the boot sector could not be read");
    }
    if (u16(boot, OFFSET_SIGNATURE) != BOOT_SIGNATURE) {
        refuse("the boot sector signature is missing");
    }
    Fat32Geometry geometry;
    geometry.bytes_per_sector = u16(boot, OFFSET_BYTES_PER_SECTOR);
    if (!valid_sector_size(geometry.bytes_per_sector)) {
        refuse(group_digits(geometry.bytes_per_sector) + " bytes per sector is not a valid value");
    }
    geometry.sectors_per_cluster = u8(boot, OFFSET_SECTORS_PER_CLUSTER);
    if (!power_of_two_up_to_128(geometry.sectors_per_cluster)) {
        refuse(std::to_string(geometry.sectors_per_cluster) + " sectors per cluster is not a valid value");
    }
    geometry.reserved_sectors = u16(boot, OFFSET_RESERVED_SECTORS);
    geometry.num_fats = u8(boot, OFFSET_NUM_FATS);
    if (geometry.reserved_sectors == 0 || geometry.num_fats == 0) {
        refuse("it has no reserved sectors or no allocation table");
    }
    if (u16(boot, OFFSET_ROOT_ENTRIES) != 0 || u16(boot, OFFSET_FAT_SIZE_16) != 0) {
        refuse("it has a fixed root directory, which means FAT12 or FAT16");
    }
    geometry.sectors_per_fat = u32(boot, OFFSET_FAT_SIZE_32);
    if (geometry.sectors_per_fat == 0) {
        refuse("the 32-bit allocation table size is 0");
    }
    const std::uint16_t version = u16(boot, OFFSET_VERSION);
    if (version != 0) {
        refuse("file system version " + std::to_string(version) + " is not known");
    }
    const std::uint32_t total_32 = u32(boot, OFFSET_TOTAL_SECTORS_32);
    geometry.total_sectors = total_32 != 0 ? total_32 : u16(boot, OFFSET_TOTAL_SECTORS_16);
    // At most 2^16 + 2^8 * 2^32 sectors: no overflow in 64 bits.
    geometry.first_data_sector = geometry.reserved_sectors + geometry.num_fats * geometry.sectors_per_fat;
    if (geometry.total_sectors <= geometry.first_data_sector) {
        refuse("the allocation tables do not fit inside the volume");
    }
    geometry.total_clusters =
        (geometry.total_sectors - geometry.first_data_sector) / geometry.sectors_per_cluster;
    if (geometry.total_clusters < 1) {
        refuse("there is no room for data clusters");
    }
    if (geometry.fat_bytes() < (geometry.total_clusters + 2) * 4) {
        refuse("the allocation table is too small for the volume");
    }
    geometry.root_cluster = u32(boot, OFFSET_ROOT_CLUSTER);
    if (!geometry.cluster_in_range(geometry.root_cluster)) {
        refuse("the root directory cluster (" + std::to_string(geometry.root_cluster) +
               ") is outside the volume");
    }
    return geometry;
}

// The backup copy the formatter wrote at sector 6, when it is usable and says it lies there (its own
// sector size puts it at that offset): a copy found at another sector size's offset is not this volume's.
std::optional<Fat32Geometry> backup_geometry(BlockSource& source) {
    for (const std::uint64_t sector_bytes : SECTOR_SIZES) {
        const std::vector<std::byte> copy =
            read_bytes(source, BACKUP_BOOT_SECTOR * sector_bytes, BOOT_SECTOR_BYTES);
        try {
            Fat32Geometry geometry = parse_sector(copy);
            if (geometry.bytes_per_sector == sector_bytes) {
                geometry.backup_used = true;
                return geometry;
            }
        } catch (const Fat32Error&) {
        }
    }
    return std::nullopt;
}

} // namespace

Fat32Geometry parse_boot(BlockSource& source) {
    try {
        return parse_sector(read_bytes(source, 0, BOOT_SECTOR_BYTES));
    } catch (const Fat32Error&) {
        if (auto backup = backup_geometry(source)) {
            return *backup;
        }
        throw; // the main copy's reason: the backup did not help
    }
}

} // namespace quillmere::fat32
