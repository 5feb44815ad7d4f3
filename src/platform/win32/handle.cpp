/*
 * Positioned reads and the length query on a raw handle, which stays the caller's to close.
 */
#include "platform/win32/handle.hpp"

#include <algorithm>

#include <winioctl.h>

#include "platform/win32/error.hpp"

namespace quillmere::platform::win32 {

namespace {

// The most one ReadFile asks for: it takes a 32-bit count, and a multiple of the largest sector keeps
// the pieces of an unbuffered read aligned.
constexpr std::size_t MAX_READ_BYTES = std::size_t{1} << 30;

} // namespace

std::size_t read_at(HANDLE handle, std::uint64_t offset, std::span<std::byte> out, const std::string& what) {
    std::size_t got = 0;
    while (got < out.size()) {
        const auto wanted = static_cast<DWORD>(std::min(out.size() - got, MAX_READ_BYTES));
        const std::uint64_t position = offset + got;
        OVERLAPPED at{};
        // The position is split into two halves: 5 GiB, 0x140000000, becomes low 0x40000000 and
        // high 1.
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD arrived = 0;
        if (::ReadFile(handle, out.data() + got, wanted, &arrived, &at) == 0) {
            // A read given an explicit position fails with this code at the end of a file, so it
            // ends the loop like a read of zero bytes does.
            if (::GetLastError() == ERROR_HANDLE_EOF) {
                break;
            }
            throw_last_error(what);
        }
        if (arrived == 0) {
            break;
        }
        // A short read is not taken as the end; the loop asks again for the rest.
        got += arrived;
    }
    return got;
}

std::optional<std::uint64_t> device_length(HANDLE handle) noexcept {
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    // An answer shorter than the structure counts as a failure too.
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                          nullptr) == 0 ||
        returned < sizeof length || length.Length.QuadPart < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length.Length.QuadPart);
}

} // namespace quillmere::platform::win32
