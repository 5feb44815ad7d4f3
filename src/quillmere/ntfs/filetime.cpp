// NTFS time stamps: 100-nanosecond ticks since 1601-01-01 00:00:00 UTC.
#include <chrono>

#include "quillmere/ntfs.hpp"

namespace quillmere::ntfs {

namespace {

using std::chrono::microseconds;
using std::chrono::sys_days;

constexpr std::uint64_t TICKS_PER_MICROSECOND = 10;

constexpr DateTime FILETIME_EPOCH{sys_days{std::chrono::year{1601} / 1 / 1}};
// The last instant that a calendar date-time of four-digit years can hold.
constexpr DateTime LATEST{sys_days{std::chrono::year{10000} / 1 / 1} - microseconds{1}};
constexpr auto LATEST_OFFSET = static_cast<std::uint64_t>((LATEST - FILETIME_EPOCH).count());

} // namespace

std::optional<DateTime> filetime_to_datetime(std::uint64_t value) {
    if (value == 0) {
        return std::nullopt;
    }
    const std::uint64_t since_epoch = value / TICKS_PER_MICROSECOND;
    if (since_epoch > LATEST_OFFSET) {
        return std::nullopt;
    }
    return FILETIME_EPOCH + microseconds{static_cast<std::int64_t>(since_epoch)};
}

} // namespace quillmere::ntfs
