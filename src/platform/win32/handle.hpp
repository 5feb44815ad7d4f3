// An owned Windows handle and the positioned reads that the file and device sources share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <windows.h>

namespace quillmere::platform::win32 {

// Closes the handle when it leaves its scope. INVALID_HANDLE_VALUE (what CreateFileW returns on
// failure) counts as no handle.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Handle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

    HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

    void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
        if (*this) {
            ::CloseHandle(handle_);
        }
        handle_ = handle;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Reads up to `out.size()` bytes at `offset` of a synchronous handle and returns how many arrived: fewer
// at the end, none past it. Large requests are split at multiples of 4096 bytes, so that an unbuffered
// handle keeps receiving aligned spans. A read error throws std::system_error naming `what`.
std::size_t read_at(HANDLE handle, std::uint64_t offset, std::span<std::byte> out, const std::string& what);

// A disk or volume handle's length from IOCTL_DISK_GET_LENGTH_INFO; absent when the query fails.
std::optional<std::uint64_t> device_length(HANDLE handle) noexcept;

} // namespace quillmere::platform::win32
