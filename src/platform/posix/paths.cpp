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

#include "platform/posix/mount_fields.hpp"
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

std::optional<dev_t> device_numbers_in(const std::filesystem::path& dev_file) {
    std::ifstream in(dev_file);
    std::string numbers;
    if (!std::getline(in, numbers)) {
        return std::nullopt;
    }
    return parse_device_numbers(numbers);
}

// The whole disks that a block device's bytes live on, from /sys/dev/block: a partition's folder has a
// "partition" file and its parent folder is the disk; a mapped device (LVM, dm-crypt, RAID) lists the
// devices below it in "slaves". Without sysfs the device stands for itself.
void add_whole_disks(dev_t device, DiskSet& disks, int depth = 0) {
    namespace fs = std::filesystem;
    constexpr int MAX_DEPTH = 16;
    std::error_code error;
    const fs::path entry =
        fs::path("/sys/dev/block") / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    const fs::path folder = fs::canonical(entry, error);
    if (error) {
        disks.push_back(disk_identity(device));
        return;
    }
    bool below = false;
    if (depth < MAX_DEPTH) {
        for (const auto& slave : fs::directory_iterator(folder / "slaves", error)) {
            if (const auto numbers = device_numbers_in(slave.path() / "dev")) {
                add_whole_disks(*numbers, disks, depth + 1);
                below = true;
            }
        }
    }
    if (below) {
        return;
    }
    dev_t disk = device;
    if (fs::exists(folder / "partition", error)) {
        disk = device_numbers_in(folder.parent_path() / "dev").value_or(device);
    }
    disks.push_back(disk_identity(disk));
}

DiskSet whole_disks(dev_t device) {
    DiskSet disks;
    add_whole_disks(device, disks);
    return disks;
}

struct MountFacts {
    std::string type;
    std::string source;
};

// The mount table's line for the file system with these device numbers.
std::optional<MountFacts> mount_of(dev_t device) {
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
        MountFacts facts;
        tail >> facts.type >> facts.source;
        facts.type = unescape_mount_field(facts.type);
        facts.source = unescape_mount_field(facts.source);
        return facts;
    }
    return std::nullopt;
}

// File systems that live in memory only: writing there cannot touch any disk.
bool in_memory(const std::string& type) {
    return type == "tmpfs" || type == "ramfs";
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

    std::optional<DiskSet> device_disks(const std::string& device_path) override {
        struct stat facts {};
        const std::string native = to_native(device_path).value_or(device_path);
        if (::stat(native.c_str(), &facts) != 0 || !S_ISBLK(facts.st_mode)) {
            return std::nullopt;
        }
        return whole_disks(facts.st_rdev);
    }

    std::optional<DiskSet> holding_disks(const std::string& path) override {
        const auto facts = status_of(path);
        if (!facts) {
            return std::nullopt;
        }
        if (major(facts->st_dev) != 0) {
            return whole_disks(facts->st_dev);
        }
        // No device number of its own (FUSE such as ntfs-3g, btrfs, overlay, tmpfs): the mount table
        // names its source. A block device there is the answer; memory is on no disk; anything else
        // (an overlay, an image file, a network share) cannot be traced to a disk.
        const auto mount = mount_of(facts->st_dev);
        if (!mount) {
            return std::nullopt;
        }
        if (in_memory(mount->type)) {
            return DiskSet{};
        }
        struct stat source {};
        if (mount->source.starts_with('/') && ::stat(mount->source.c_str(), &source) == 0 &&
            S_ISBLK(source.st_mode)) {
            return whole_disks(source.st_rdev);
        }
        return std::nullopt;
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
