// Volume access: the drives of this computer and the read-only byte sources over volumes and images.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drives.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/raw_device.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere {

// ---------------------------------------------------------------------------------------------------------
// Drive list.

inline constexpr unsigned DRIVE_UNKNOWN = 0;
inline constexpr unsigned DRIVE_NO_ROOT_DIR = 1;
inline constexpr unsigned DRIVE_REMOVABLE = 2;
inline constexpr unsigned DRIVE_FIXED = 3;
inline constexpr unsigned DRIVE_REMOTE = 4;
inline constexpr unsigned DRIVE_CDROM = 5;
inline constexpr unsigned DRIVE_RAMDISK = 6;
inline constexpr std::uint32_t SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr std::uint32_t SEM_NOOPENFILEERRORBOX = 0x8000;
inline constexpr std::string_view NETWORK_LABEL = "network drive";

// Maps the file-system name that Windows reports to its word.
FileSystem fs_name_to_contract(std::string_view name);

// The volume of one drive letter, or absent for an empty slot or a drive that gives no answer.
std::optional<VolumeInfo> volume_info(char letter, platform::DriveInterface& drives);

// Every drive letter's volume in letter order; empty where there is no drive interface. Never fails.
std::vector<VolumeInfo> list_volumes(platform::DriveInterface* drives = platform::system_drives());

// ---------------------------------------------------------------------------------------------------------
// Raw volume reader.

inline constexpr std::uint64_t SECTOR = 4096;
inline constexpr std::uint32_t IOCTL_DISK_GET_LENGTH_INFO = 0x7405C;

// "C" for "c", "C:", "C:\", "C:/", "\\.\C:" and "\\?\C:"; "" for anything else.
std::string clean_letter(std::string_view letter);

// "\\.\C:" for the letter "C".
std::string device_path_of(std::string_view letter);

// Fills `out` with the bytes at `offset` of a device that accepts only sector-aligned reads: the aligned
// span around the request is read in as few reads as the device allows, and whatever lies at or past
// `total` reads as zeros.
void aligned_read_into(platform::RawDevice& raw, std::uint64_t offset, std::span<std::byte> out,
                       std::uint64_t total, std::uint64_t sector = SECTOR);

// Exactly `size` bytes from `offset`, read as `aligned_read_into` does.
std::vector<std::byte> aligned_read(platform::RawDevice& raw, std::uint64_t offset, std::uint64_t size,
                                    std::uint64_t total, std::uint64_t sector = SECTOR);

// The total bytes that the drive's free-space query reports for "X:\", or 0 when it fails.
std::uint64_t free_space_total(std::string_view letter,
                               platform::DriveInterface* drives = platform::system_drives());

using DeviceOpener = std::function<std::unique_ptr<platform::RawDevice>(const std::string& device_path)>;

// A mounted volume opened for reading only. Closed when it leaves its scope.
class RawVolume final : public BlockSource {
public:
    explicit RawVolume(std::string_view letter_or_path, const DeviceOpener& open = platform::open_raw_device,
                       platform::DriveInterface* drives = platform::system_drives());
    RawVolume(const RawVolume&) = delete;
    RawVolume& operator=(const RawVolume&) = delete;
    ~RawVolume() override;

    void read_into(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return size_; }

    [[nodiscard]] const std::string& letter() const { return letter_; }
    [[nodiscard]] const std::string& device_path() const { return device_path_; }

    void close() noexcept;

private:
    std::string letter_;
    std::string device_path_;
    std::unique_ptr<platform::RawDevice> device_;
    std::uint64_t size_ = 0;
};

// A volume image held in memory.
class BytesSource final : public BlockSource {
public:
    explicit BytesSource(std::vector<std::byte> data) : data_(std::move(data)) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return data_.size(); }

private:
    const std::vector<std::byte> data_;
};

// A volume image file (or a block device) read in place through positioned reads, so that memory stays
// flat whatever the image's size. The length is the one found when the file was opened; the bytes are
// read as they are at each read.
class FileSource final : public BlockSource {
public:
    // Opens `path` for reading only; failure throws std::system_error.
    explicit FileSource(const std::string& path);

    void read_into(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return size_; }
    [[nodiscard]] std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override;

private:
    std::unique_ptr<platform::ReadOnlyFile> file_;
    std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// Administrator check and elevation.

// The show command handed to Windows for the elevated copy's window (SW_SHOWNORMAL).
inline constexpr int SHOW_NORMAL = 1;

// What an elevated relaunch hands to Windows.
struct ElevationCommand {
    std::string program;
    std::string parameters;
    std::string folder;
    friend bool operator==(const ElevationCommand&, const ElevationCommand&) = default;
};

// The arguments joined into one command line that the C runtime of the started program splits back
// into the same arguments: one space between them, quotes around an empty argument or one with a space
// or a tab, backslashes doubled where a quote follows them.
std::string join_command_line(const std::vector<std::string>& arguments);

// True when the process runs elevated; false on any failure.
bool is_admin(platform::ElevationInterface& system = platform::system_elevation());

// The running program's executable, `argv` after its first element joined by `join_command_line`, and
// the current folder. Touches nothing.
ElevationCommand elevation_command(const std::vector<std::string>& argv,
                                   platform::ElevationInterface& system = platform::system_elevation());

// Asks Windows, through the administrator prompt, to start an elevated copy of this program with the
// same arguments. True once Windows has taken the start; false for a declined prompt, a failed call, or
// a program path that is not the full path of an existing file (nothing is asked then).
bool relaunch_elevated(const std::vector<std::string>& argv,
                       platform::ElevationInterface& system = platform::system_elevation());

} // namespace quillmere
