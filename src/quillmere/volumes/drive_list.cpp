/*
 * Builds the list of volumes from what the platform's drive interface reports. list_volumes reads
 * the mask of drive letters, switches the thread to a quiet error mode, and calls volume_info for
 * each letter present. volume_info picks its queries by drive type and maps the file system's name
 * to the enum, which in turn decides whether the volume counts as supported. Exceptions pass
 * through volume_info but stop in list_volumes, so its caller gets a shorter or empty list
 * instead.
 */
#include <cctype>

#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

FileSystem fs_name_to_contract(std::string_view name) {
    const std::string upper = to_upper_ascii(trim(name));
    if (upper == "NTFS") {
        return FileSystem::ntfs;
    }
    if (upper == "FAT32") {
        return FileSystem::fat32;
    }
    if (upper == "EXFAT") {
        return FileSystem::exfat;
    }
    if (upper == "REFS") {
        return FileSystem::refs;
    }
    // Comparisons are of the whole name, so "FAT32" cannot land here and the order of the tests
    // does not matter.
    if (upper == "FAT" || upper == "FAT12" || upper == "FAT16") {
        return FileSystem::fat;
    }
    return FileSystem::unknown;
}

std::optional<VolumeInfo> volume_info(char letter, platform::DriveInterface& drives) {
    // toupper is undefined for negative values other than EOF, which a plain char may hold, hence
    // the cast to unsigned char first.
    const std::string upper(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter))));
    const std::string root = upper + ":\\";
    const unsigned type = drives.drive_type(root);
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) {
        return std::nullopt;
    }
    if (type == DRIVE_REMOTE) {
        // Described without asking the network: an unreachable share is never waited for.
        return VolumeInfo{.letter = upper,
                          .label = std::string(NETWORK_LABEL),
                          .file_system = FileSystem::unknown,
                          .size_bytes = 0,
                          .free_bytes = 0,
                          .supported = false,
                          .device_path = device_path_of(upper),
                          .removable = false};
    }
    // Without volume information the drive is dropped, whereas missing free-space figures below
    // only leave both sizes at 0.
    const auto information = drives.volume_information(root);
    if (!information) {
        return std::nullopt;
    }
    const auto space = drives.disk_free_space(root);
    const FileSystem file_system = fs_name_to_contract(information->file_system_name);
    return VolumeInfo{.letter = upper,
                      .label = information->label,
                      .file_system = file_system,
                      .size_bytes = space ? space->total_bytes : 0,
                      .free_bytes = space ? space->total_free_bytes : 0,
                      .supported = is_supported(file_system),
                      .device_path = device_path_of(upper),
                      .removable = type == DRIVE_REMOVABLE};
}

namespace {

// Switches the thread's error mode so that an empty drive never makes Windows ask for a disk, and puts
// the previous mode back however the enumeration ends.
class QuietErrorMode {
public:
    explicit QuietErrorMode(platform::DriveInterface& drives)
        : drives_(drives),
          previous_(drives.set_thread_error_mode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX)) {}
    QuietErrorMode(const QuietErrorMode&) = delete;
    QuietErrorMode& operator=(const QuietErrorMode&) = delete;
    ~QuietErrorMode() {
        // An empty previous_ means the constructor's call gave no earlier mode, so there is
        // nothing to put back.
        if (previous_) {
            try {
                drives_.set_thread_error_mode(*previous_);
            } catch (...) {
                // Restoring is best effort; nothing of the list depends on it.
            }
        }
    }

private:
    platform::DriveInterface& drives_;
    std::optional<std::uint32_t> previous_;
};

} // namespace

std::vector<VolumeInfo> list_volumes(platform::DriveInterface* drives) {
    std::vector<VolumeInfo> volumes;
    if (drives == nullptr) {
        return volumes;
    }
    try {
        // Bit 0 stands for A, bit 1 for B and so on: a mask of 12 (binary 1100) gives i = 2 and i
        // = 3, which are C and D.
        const auto mask = drives->logical_drives();
        if (!mask) {
            return volumes;
        }
        // Must outlive the loop, since the queries in volume_info are the ones that could raise a
        // prompt.
        QuietErrorMode quiet(*drives);
        for (int i = 0; i < 26; ++i) {
            if ((*mask & (std::uint32_t{1} << i)) == 0) {
                continue;
            }
            try {
                if (auto volume = volume_info(static_cast<char>('A' + i), *drives)) {
                    volumes.push_back(std::move(*volume));
                }
            } catch (...) {
                // A drive whose queries fail is left out, so that one faulty reader never empties the list.
            }
        }
    } catch (...) {
        // Reached when something outside the inner try throws, such as logical_drives or the
        // switch of the error mode.
        return {};
    }
    return volumes;
}

} // namespace quillmere
