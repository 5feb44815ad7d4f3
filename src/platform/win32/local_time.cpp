/*
 * Turns a local calendar time into Unix seconds by way of UTC and the 64-bit Windows file time.
 */
#include "platform/local_time.hpp"

#include <windows.h>

namespace quillmere::platform {

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr std::int64_t UNIX_EPOCH_TICKS = 116444736000000000LL;
constexpr std::int64_t TICKS_PER_SECOND = 10000000LL;

} // namespace

// No value comes back when Windows rejects the date or time, such as month 13.
std::optional<std::int64_t> local_to_unix_seconds(int year, unsigned month, unsigned day, unsigned hour,
                                                  unsigned minute, unsigned second) {
    SYSTEMTIME local{};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    SYSTEMTIME utc{};
    // With no zone given, the current zone's rules for that year apply (daylight saving by the date).
    if (::TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) == 0) {
        return std::nullopt;
    }
    FILETIME file_time{};
    if (::SystemTimeToFileTime(&utc, &file_time) == 0) {
        return std::nullopt;
    }
    // The high half is widened before the shift, which would otherwise push its bits out of a
    // 32-bit value.
    const auto ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(file_time.dwHighDateTime) << 32) | file_time.dwLowDateTime);
    // 116444736010000000 ticks give 1. The milliseconds were left at zero, so the division drops
    // no part of a second; times before 1970 come out negative.
    return (ticks - UNIX_EPOCH_TICKS) / TICKS_PER_SECOND;
}

} // namespace quillmere::platform
