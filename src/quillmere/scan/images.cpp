#include <optional>

#include "quillmere/scan.hpp"

namespace quillmere {

namespace {

constexpr std::uint64_t BOOT_SECTOR_BYTES = 512;

// The last component of a path as given, whichever separator it uses.
std::string file_name_of(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool power_of_two(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

// A FAT32 boot sector by its parameter block, whatever its type text says: formatters may leave the text at
// offset 82 blank or write something else, and any sector can hold the text by chance.
bool fat32_parameters(ByteView header) {
    constexpr std::uint32_t SMALLEST_SECTOR = 512;
    constexpr std::uint32_t LARGEST_SECTOR = 4096;
    if (header.size() < BOOT_SECTOR_BYTES || u16(header, 510) != 0xAA55) {
        return false;
    }
    const std::uint32_t bytes_per_sector = u16(header, 11);
    return bytes_per_sector >= SMALLEST_SECTOR && bytes_per_sector <= LARGEST_SECTOR &&
           power_of_two(bytes_per_sector) && power_of_two(u8(header, 13)) && u16(header, 14) > 0 &&
           u8(header, 16) > 0 && u16(header, 17) == 0 && u16(header, 22) == 0 && u32(header, 36) > 0;
}

// Where formatters keep their backup boot sectors, in sectors from the volume's start.
constexpr std::uint64_t FAT32_BACKUP_SECTOR = 6;
constexpr std::uint64_t EXFAT_BACKUP_SECTOR = 12;
constexpr unsigned SMALLEST_SECTOR_SHIFT = 9;
constexpr unsigned LARGEST_SECTOR_SHIFT = 12;
constexpr std::size_t FAT32_SECTOR_SIZE_AT = 11;
constexpr std::size_t EXFAT_SECTOR_SHIFT_AT = 108;

// The 512 bytes at `offset`, or nothing when the source ends before them.
std::optional<std::vector<std::byte>> sector_at(BlockSource& source, std::uint64_t offset) {
    if (offset > source.size() || source.size() - offset < BOOT_SECTOR_BYTES) {
        return std::nullopt;
    }
    return source.read_at(offset, BOOT_SECTOR_BYTES);
}

// A backup boot sector that names its file system and whose own sector size puts it where it was found.
std::optional<DetectedVolume> backup_boot(BlockSource& source, std::uint64_t start) {
    for (unsigned shift = SMALLEST_SECTOR_SHIFT; shift <= LARGEST_SECTOR_SHIFT; ++shift) {
        const std::uint64_t sector_bytes = std::uint64_t{1} << shift;
        if (auto copy = sector_at(source, start + FAT32_BACKUP_SECTOR * sector_bytes);
            copy && fat32_parameters(*copy) && u16(*copy, FAT32_SECTOR_SIZE_AT) == sector_bytes) {
            return DetectedVolume{FileSystem::fat32, std::move(*copy), true};
        }
        if (auto copy = sector_at(source, start + EXFAT_BACKUP_SECTOR * sector_bytes);
            copy && detect_file_system(*copy) == FileSystem::exfat &&
            u8(*copy, EXFAT_SECTOR_SHIFT_AT) == shift) {
            return DetectedVolume{FileSystem::exfat, std::move(*copy), true};
        }
    }
    return std::nullopt;
}

} // namespace

DetectedVolume detect_volume(BlockSource& source, std::uint64_t start) {
    DetectedVolume found;
    if (auto boot = sector_at(source, start)) {
        found.file_system = detect_file_system(*boot);
        found.boot = std::move(*boot);
    }
    if (found.file_system == FileSystem::unknown) {
        if (auto backup = backup_boot(source, start)) {
            return std::move(*backup);
        }
    }
    return found;
}

FileSystem detect_file_system(ByteView header) {
    if (bytes_equal(header, 3, "NTFS    ")) {
        return FileSystem::ntfs;
    }
    if (bytes_equal(header, 3, "EXFAT   ")) {
        return FileSystem::exfat;
    }
    if (fat32_parameters(header)) {
        return FileSystem::fat32;
    }
    if (bytes_equal(header, 54, "FAT")) {
        return FileSystem::fat;
    }
    return FileSystem::unknown;
}

std::string unused_letter(const std::function<bool(char)>& root_exists) {
    // Letters far from the usual disk, optical and card-reader letters first; C is never offered.
    constexpr std::string_view ORDER = "QPONMLKJIHGRSTUVWXYZFEDBA";
    for (char letter : ORDER) {
        if (!root_exists(letter)) {
            return std::string(1, letter);
        }
    }
    return "Q";
}

bool is_fixture(const VolumeInfo& volume) {
    return !volume.device_path.starts_with(DEVICE_PREFIX);
}

std::shared_ptr<BlockSource> bytes_source(std::vector<std::byte> data) {
    return std::make_shared<BytesSource>(std::move(data));
}

ImageVolume fixture_volume(const std::string& path) {
    std::shared_ptr<BlockSource> source;
    FileSystem file_system = FileSystem::unknown;
    try {
        source = std::make_shared<FileSource>(path);
        if (source->size() >= BOOT_SECTOR_BYTES) {
            file_system = detect_volume(*source).file_system;
        }
    } catch (const std::system_error& error) {
        throw ScanError("Could not read the image file " + path + ": " + describe_error(error));
    }
    if (source->size() < BOOT_SECTOR_BYTES) {
        throw ScanError(path + " is too small to be a file system image (" + std::to_string(source->size()) +
                        " bytes).");
    }
    VolumeInfo volume{.letter = unused_letter(),
                      .label = file_name_of(path),
                      .file_system = file_system,
                      .size_bytes = source->size(),
                      .free_bytes = 0,
                      .supported = is_supported(file_system),
                      .device_path = platform::absolute_path(path),
                      .removable = false};
    return ImageVolume{std::move(volume), std::move(source)};
}

} // namespace quillmere
