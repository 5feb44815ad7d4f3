// The drive queries of Windows (kernel32). None of them needs administrator rights.
#include "platform/drives.hpp"

#include <array>

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

// MAX_PATH + 1: the buffer size for a volume label and a file-system name.
constexpr DWORD VOLUME_TEXT_CHARS = 261;

// The terminator's position becomes the length, so the buffer must hold one; "DATA" followed by
// zeros gives 4.
std::wstring text_of(const std::array<wchar_t, VOLUME_TEXT_CHARS>& buffer) {
    return {buffer.data(), std::wstring_view(buffer.data(), buffer.size()).find(L'\0')};
}

class Win32Drives final : public DriveInterface {
public:
    // One bit stands for each letter, with A: in bit 0, so a mask of 0xC means C: and D:. Zero is
    // how the call reports failure, hence no value instead of an empty set.
    std::optional<std::uint32_t> logical_drives() override {
        const DWORD mask = ::GetLogicalDrives();
        if (mask == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(mask);
    }

    // Needs no optional, because a missing root has its own code among the returned drive types.
    unsigned drive_type(const std::string& root) override {
        return ::GetDriveTypeW(win32::widen(root).c_str());
    }

    // The serial number, component length and flags are fetched but dropped. A volume without a
    // label still succeeds, with an empty label.
    std::optional<VolumeInformation> volume_information(const std::string& root) override {
        std::array<wchar_t, VOLUME_TEXT_CHARS> label{};
        std::array<wchar_t, VOLUME_TEXT_CHARS> file_system{};
        DWORD serial = 0;
        DWORD max_component = 0;
        DWORD flags = 0;
        if (::GetVolumeInformationW(win32::widen(root).c_str(), label.data(), VOLUME_TEXT_CHARS, &serial,
                                    &max_component, &flags, file_system.data(), VOLUME_TEXT_CHARS) == 0) {
            return std::nullopt;
        }
        return VolumeInformation{.label = win32::narrow(text_of(label)),
                                 .file_system_name = win32::narrow(text_of(file_system))};
    }

    // The amount available to the caller can be lowered by a quota; it is fetched but not
    // returned, and the free space reported is the volume's.
    std::optional<DiskSpace> disk_free_space(const std::string& root) override {
        ULARGE_INTEGER available_to_caller{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER total_free{};
        if (::GetDiskFreeSpaceExW(win32::widen(root).c_str(), &available_to_caller, &total, &total_free) ==
            0) {
            return std::nullopt;
        }
        return DiskSpace{.total_bytes = total.QuadPart, .total_free_bytes = total_free.QuadPart};
    }

    // Affects the calling thread alone. The returned earlier mode lets the caller put it back with
    // a second call.
    std::optional<std::uint32_t> set_thread_error_mode(std::uint32_t mode) override {
        DWORD previous = 0;
        if (::SetThreadErrorMode(mode, &previous) == 0) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(previous);
    }
};

} // namespace

// Built on the first call and shared by all callers, who must not delete the pointer.
DriveInterface* system_drives() {
    static Win32Drives drives;
    return &drives;
}

} // namespace quillmere::platform
