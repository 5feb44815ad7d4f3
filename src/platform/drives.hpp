// The drive queries of the operating system, behind one replaceable interface so that the drive list is
// pure logic over their answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmere::platform {

struct VolumeInformation {
    std::string label;
    std::string file_system_name;
};

struct DiskSpace {
    std::uint64_t total_bytes = 0;
    std::uint64_t total_free_bytes = 0;
};

class DriveInterface {
public:
    virtual ~DriveInterface() = default;

    // Bit i set: the letter at position i of the alphabet exists. Absent when the call fails.
    virtual std::optional<std::uint32_t> logical_drives() = 0;
    // One of the DRIVE_* values for a root such as "C:\".
    virtual unsigned drive_type(const std::string& root) = 0;
    // Label and file-system name, or absent when the volume cannot be asked (no medium, for one).
    virtual std::optional<VolumeInformation> volume_information(const std::string& root) = 0;
    // Total and total free bytes of the volume under `root`, or absent when the query fails.
    virtual std::optional<DiskSpace> disk_free_space(const std::string& root) = 0;
    // Sets the calling thread's error mode; the previous mode, or absent when the switch failed.
    virtual std::optional<std::uint32_t> set_thread_error_mode(std::uint32_t mode) = 0;
};

// The system's drive interface, or nullptr where the system has no drive letters.
DriveInterface* system_drives();

} // namespace quillmere::platform
