#include <array>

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

} // namespace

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
    std::array<std::byte, BOOT_SECTOR_BYTES> header{};
    try {
        source = std::make_shared<FileSource>(path);
        if (source->size() >= BOOT_SECTOR_BYTES) {
            source->read_into(0, header);
        }
    } catch (const std::system_error& error) {
        throw ScanError("Could not read the image file " + path + ": " + describe_error(error));
    }
    if (source->size() < BOOT_SECTOR_BYTES) {
        throw ScanError(path + " is too small to be a file system image (" + std::to_string(source->size()) +
                        " bytes).");
    }
    const FileSystem file_system = detect_file_system(header);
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
