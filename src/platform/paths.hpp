// What recovery asks of the system about paths and drives, and the few file operations it writes with.
// Paths handed to and returned by these interfaces are in Windows syntax ("C:\x", "\\server\share\x");
// the POSIX stand-in sees its whole tree as drive Z: and translates at its edge.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere::platform {

// Identities of whole disks.
using DiskSet = std::vector<std::uint64_t>;

// Read-only facts about paths and drives. Nothing here writes, and nothing reaches a network server: the
// drive type and the connection of a letter come from the system's local tables.
class PathFacts {
public:
    virtual ~PathFacts() = default;

    // `path` made absolute against the current folder and normalised as Windows does for a file name
    // ("/" becomes "\", "." and ".." segments resolved). `path` itself when that is not possible.
    virtual std::string absolute_path(const std::string& path) = 0;

    // The final target of `path` after every junction, symbolic link, subst drive and short name along
    // it, as a plain drive or UNC path. For a path whose end does not exist yet, the part that exists
    // resolved and the rest kept. Absent when it cannot be determined.
    virtual std::optional<std::string> real_path(const std::string& path) = 0;

    // One of the DRIVE_* values for a root such as "C:\".
    virtual unsigned drive_type(const std::string& root) = 0;

    // The remote name ("\\server\share") that the letter ("Z:") is connected to, or absent when the
    // system's connection table does not know it.
    virtual std::optional<std::string> network_connection(const std::string& letter) = 0;

    // The volume identity of `path`, following links (the volume serial number, the device number of
    // its status). Absent when the path does not exist or cannot be examined.
    virtual std::optional<std::uint64_t> volume_id(const std::string& path) = 0;

    // The environment variable COMPUTERNAME, or "" when it is not set.
    virtual std::string computer_name() = 0;

    // For a scanned device path that names a block device, the identities of the whole disks its bytes
    // live on (a partition counts as its disk; a mapped device such as LVM or an encrypted volume as the
    // disks below it). Absent for an image file, and wherever drive letters already tell drives apart.
    virtual std::optional<DiskSet> device_disks(const std::string& device_path) = 0;

    // The whole disks that hold the file system of `path`, following links, in the same terms as
    // `device_disks`; an empty set for a file system that lives on no disk (memory). Absent when that
    // cannot be determined.
    virtual std::optional<DiskSet> holding_disks(const std::string& path) = 0;

    // `path` as a person on this system writes it: the POSIX stand-in turns "Z:\tmp\x" back into
    // "/tmp/x"; Windows paths are returned unchanged.
    virtual std::string native_path(const std::string& path) = 0;
};

// Times to give a file, in UTC to the microsecond; an absent time is left as the system set it.
struct FileTimes {
    std::optional<std::chrono::sys_time<std::chrono::microseconds>> modified;
    std::optional<std::chrono::sys_time<std::chrono::microseconds>> created;
};

// A new file open for writing. Every failure throws std::system_error with the system's code.
class OutputFile {
public:
    virtual ~OutputFile() = default;
    // Asks the file system to set aside room for `bytes` in all, so that the file is laid out in one
    // piece and its size is not grown write by write. The file's length does not change, and room not
    // written is given back on close. Only a hint: a file system that cannot do it is written as before.
    virtual void preallocate(std::uint64_t /*bytes*/) noexcept {}
    // Writes all of `bytes` at the current end.
    virtual void write(std::span<const std::byte> bytes) = 0;
    // Flushes what was written and forces it onto the disk.
    virtual void flush_to_disk() = 0;
    // Gives the file these times once its last byte is written: the modified time everywhere, the creation
    // time where the system lets it be set (Windows; POSIX file systems keep their own).
    virtual void set_times(const FileTimes& times) = 0;
    // Closes the file; a close that reports an error throws. Destruction closes without a report.
    virtual void close() = 0;
};

// The file operations of the recovery writer. Failures throw std::system_error with the system's code.
class OutputFiles {
public:
    virtual ~OutputFiles() = default;

    // True when something exists at `path`, without following a final link (a dangling link exists).
    virtual bool exists(const std::string& path) = 0;
    // True when `path` is an existing folder (following links).
    virtual bool is_directory(const std::string& path) = 0;
    // Makes `path` a folder, with every missing parent; an existing folder is fine.
    virtual void create_folders(const std::string& path) = 0;
    // Creates `path` as a new file; fails when anything exists there already.
    virtual std::unique_ptr<OutputFile> create_new(const std::string& path) = 0;
    // Renames `from` to `to`; fails, changing nothing, when anything exists at `to`.
    virtual void rename_no_replace(const std::string& from, const std::string& to) = 0;
    // Deletes the file; false when that failed.
    virtual bool remove_file(const std::string& path) noexcept = 0;
    // Fills `out` from the system's secure random source.
    virtual void random_bytes(std::span<std::byte> out) = 0;
    // The longest name the file system takes, in bytes of UTF-8, where it counts bytes (POSIX systems);
    // SIZE_MAX where names are limited in UTF-16 units instead (Windows).
    [[nodiscard]] virtual std::size_t max_name_bytes() const { return SIZE_MAX; }
};

// The system's implementations.
PathFacts& system_path_facts();
OutputFiles& system_output_files();

} // namespace quillmere::platform
