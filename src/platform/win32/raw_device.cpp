// The raw volume device "\\.\X:" opened for reading only, unbuffered.
#include "platform/raw_device.hpp"

#include <algorithm>

#include <windows.h>
#include <winioctl.h>

#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

class Win32RawDevice final : public RawDevice {
public:
    explicit Win32RawDevice(const std::string& device_path)
        : device_path_(device_path),
          // Read access only; sharing read and write lets the open succeed on a volume that is mounted
          // and in use. Unbuffered: every read goes to the device with the caller's aligned span.
          handle_(::CreateFileW(win32::widen(device_path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING, nullptr)) {
        if (!handle_) {
            win32::throw_last_error(device_path);
        }
    }

    std::size_t read(std::uint64_t offset, std::span<std::byte> out) override {
        if (!handle_) {
            throw std::system_error(static_cast<int>(ERROR_INVALID_HANDLE), win32::windows_category(),
                                    device_path_ + " is closed");
        }
        return win32::read_at(handle_.get(), offset, out, device_path_);
    }

    std::uint64_t length() noexcept override {
        if (!handle_) {
            return 0;
        }
        return win32::device_length(handle_.get()).value_or(0);
    }

    void close() noexcept override { handle_.reset(); }

private:
    std::string device_path_;
    win32::Handle handle_;
};

} // namespace

std::unique_ptr<RawDevice> open_raw_device(const std::string& device_path) {
    return std::make_unique<Win32RawDevice>(device_path);
}

bool is_access_denied(const std::error_code& code) noexcept {
    if (code.category() == win32::windows_category() || code.category() == std::system_category()) {
        switch (code.value()) {
        case ERROR_ACCESS_DENIED:
        case win32::ELEVATION_REQUIRED_ERROR:
        case ERROR_PRIVILEGE_NOT_HELD:
            return true;
        default:
            return false;
        }
    }
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

} // namespace quillmere::platform
