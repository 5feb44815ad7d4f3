// POSIX stand-in for the path facts of recovery. The whole tree is drive Z: ("Z:\tmp\x" is "/tmp/x"),
// there are no other letters and no network connections. Drives are told apart by device numbers: the
// disk that holds a path's file system against the disk of the scanned block device.
#include "platform/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/posix/native_paths.hpp"
#include "platform/windows_path_syntax.hpp"

namespace quillmere::platform {

namespace {

constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
constexpr unsigned DRIVE_FIXED = 3;

std::uint64_t disk_identity(dev_t device) {
    return (static_cast<std::uint64_t>(major(device)) << 32U) | minor(device);
}

std::optional<dev_t> parse_device_numbers(const std::string& text) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    char colon = 0;
    std::istringstream in(text);
    if (!(in >> major_number >> colon >> minor_number) || colon != ':') {
        return std::nullopt;
    }
    return makedev(major_number, minor_number);
}

// The whole disk of a block device: a partition's folder in /sys/dev/block has a "partition" file,
// and its parent folder is the disk. Without sysfs the device stands for itself.
dev_t whole_disk(dev_t device) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path entry =
        fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    const fs::path folder = fs::canonical(entry, error);
    if (error || !fs::exists(folder / "partition", error)) {
        return device;
    }
    std::ifstream dev_file(folder.parent_path() / "dev");
    std::string numbers;
    if (!std::getline(dev_file, numbers)) {
        return device;
    }
    return parse_device_numbers(numbers).value_or(device);
}

// File systems without a block device number of their own (FUSE such as ntfs-3g, btrfs) name their
// device in the mount table: the mount whose device numbers are `device`, when its source is a block
// device, gives that device.
std::optional<dev_t> mount_source_device(dev_t device) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string parent;
        std::string numbers;
        fields >> id >> parent >> numbers;
        if (numbers != wanted) {
            continue;
        }
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        std::string source;
        tail >> type >> source;
        struct stat facts {};
        if (source.starts_with('/') && ::stat(source.c_str(), &facts) == 0 && S_ISBLK(facts.st_mode)) {
            return facts.st_rdev;
        }
    }
    return std::nullopt;
}

class PosixPathFacts final : public PathFacts {
public:
    std::string absolute_path(const std::string& path) override {
        if (looks_like_windows_path(path)) {
            return windows_full_path(path, current_folder());
        }
        std::error_code error;
        auto absolute = std::filesystem::absolute(path, error);
        if (error) {
            return path;
        }
        return to_drive_z(absolute.lexically_normal().string());
    }

    std::optional<std::string> real_path(const std::string& path) override {
        const auto native = to_native(absolute_path(path));
        if (!native) {
            return std::nullopt;
        }
        // Resolve the longest part that exists and keep the rest as written.
        std::filesystem::path existing = *native;
        std::filesystem::path rest;
        std::error_code error;
        while (!std::filesystem::exists(std::filesystem::symlink_status(existing, error))) {
            if (!existing.has_relative_path()) {
                return std::nullopt;
            }
            rest = rest.empty() ? existing.filename() : existing.filename() / rest;
            existing = existing.parent_path();
        }
        auto resolved = std::filesystem::canonical(existing, error);
        if (error) {
            return std::nullopt;
        }
        if (!rest.empty()) {
            resolved /= rest;
        }
        return to_drive_z(resolved.lexically_normal().string());
    }

    unsigned drive_type(const std::string& root) override {
        return root.size() >= 2 && (root[0] == 'Z' || root[0] == 'z') && root[1] == ':' ? DRIVE_FIXED
                                                                                        : DRIVE_NO_ROOT_DIR;
    }

    std::optional<std::string> network_connection(const std::string& /*letter*/) override {
        return std::nullopt;
    }

    std::optional<std::uint64_t> volume_id(const std::string& path) override {
        const auto facts = status_of(path);
        if (!facts) {
            return std::nullopt;
        }
        return disk_identity(facts->st_dev);
    }

    std::string computer_name() override {
        const char* name = std::getenv("COMPUTERNAME");
        return name == nullptr ? std::string() : std::string(name);
    }

    std::optional<std::uint64_t> device_disk(const std::string& device_path) override {
        struct stat facts {};
        const std::string native = to_native(device_path).value_or(device_path);
        if (::stat(native.c_str(), &facts) != 0 || !S_ISBLK(facts.st_mode)) {
            return std::nullopt;
        }
        return disk_identity(whole_disk(facts.st_rdev));
    }

    std::optional<std::uint64_t> holding_disk(const std::string& path) override {
        const auto facts = status_of(path);
        if (!facts) {
            return std::nullopt;
        }
        dev_t device = facts->st_dev;
        if (major(device) == 0) {
            const auto source = mount_source_device(device);
            if (!source) {
                // No block device behind it (tmpfs, a network or virtual file system): the anonymous
                // number stands for itself and matches no disk.
                return disk_identity(device);
            }
            device = *source;
        }
        return disk_identity(whole_disk(device));
    }

    std::string native_path(const std::string& path) override { return to_native(path).value_or(path); }

private:
    static std::string current_folder() {
        std::error_code error;
        const auto current = std::filesystem::current_path(error);
        return error ? std::string("Z:\\") : to_drive_z(current.string());
    }

    std::optional<struct stat> status_of(const std::string& path) {
        const auto native = to_native(absolute_path(path));
        struct stat facts {};
        if (!native || ::stat(native->c_str(), &facts) != 0) {
            return std::nullopt;
        }
        return facts;
    }
};

} // namespace

PathFacts& system_path_facts() {
    static PosixPathFacts facts;
    return facts;
}

} // namespace quillmere::platform
