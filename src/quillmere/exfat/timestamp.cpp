// exFAT timestamps: a packed local date and time, a 10-millisecond byte and a UTC-offset byte.
#include <chrono>

#include "platform/local_time.hpp"
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

constexpr int YEAR_BASE = 1980;
constexpr unsigned MAX_HOUR = 23;
constexpr unsigned MAX_MINUTE = 59;
constexpr unsigned MAX_SECOND = 59;
constexpr unsigned MAX_TEN_MS = 199;
constexpr unsigned OFFSET_VALID = 0x80;
constexpr int OFFSET_SIGN = 64;
constexpr int OFFSET_RANGE = 128;
constexpr int QUARTER_HOUR_MINUTES = 15;

// The UTC instant of a local calendar time under this computer's zone rules, or absent when the system
// cannot convert it.
std::optional<DateTime> local_to_utc(std::chrono::year_month_day date, unsigned hour, unsigned minute,
                                     unsigned second) {
    const auto since_epoch =
        platform::local_to_unix_seconds(static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                        static_cast<unsigned>(date.day()), hour, minute, second);
    if (!since_epoch) {
        return std::nullopt;
    }
    return DateTime{seconds{*since_epoch}};
}

} // namespace

// Unpacks the fields from the high bits down, then converts to UTC by the stored offset if it is
// marked valid, else by this computer's zone rules. Impossible dates and times give absent.
std::optional<DateTime> exfat_datetime(std::uint32_t timestamp, std::uint8_t ten_ms,
                                       std::uint8_t utc_offset) {
    if (timestamp == 0) {
        return std::nullopt;
    }
    // The top 7 bits count years from 1980, so 45 gives 2025 and the highest possible year is
    // 2107.
    const int year = YEAR_BASE + static_cast<int>(timestamp >> 25U);
    const unsigned month = (timestamp >> 21U) & 0x0FU;
    const unsigned day = (timestamp >> 16U) & 0x1FU;
    const unsigned hour = (timestamp >> 11U) & 0x1FU;
    const unsigned minute = (timestamp >> 5U) & 0x3FU;
    // Seconds are stored halved, so the 5-bit field can reach 62; values of 30 and 31 are clamped
    // to 59 rather than losing the whole timestamp.
    const unsigned second = std::min(MAX_SECOND, (timestamp & 0x1FU) * 2);
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                           std::chrono::day{day}};
    if (!date.ok() || hour > MAX_HOUR || minute > MAX_MINUTE) {
        return std::nullopt;
    }
    // This byte also carries the odd second that the halved field cannot hold: a field of 10 with
    // 150 here is 20 s + 1.5 s = 21.5 s.
    const auto fraction = milliseconds{10 * std::min<unsigned>(ten_ms, MAX_TEN_MS)};

    if ((utc_offset & OFFSET_VALID) != 0) {
        // The low 7 bits are a signed count of quarter hours: 0xF0 leaves 112, which becomes 112 -
        // 128 = -16, or four hours behind UTC.
        int quarters = utc_offset & 0x7F;
        if (quarters >= OFFSET_SIGN) {
            quarters -= OFFSET_RANGE;
        }
        const DateTime local = DateTime{std::chrono::sys_days{date}} + hours{hour} + minutes{minute} +
                               seconds{second} + fraction;
        // Local time is UTC plus the offset, so it is subtracted; at -16 quarters this moves the
        // time 240 minutes later.
        return local - minutes{QUARTER_HOUR_MINUTES * quarters};
    }
    // The zone conversion takes whole seconds, so the fraction is added to its result afterwards.
    if (const auto utc = local_to_utc(date, hour, minute, second)) {
        return *utc + fraction;
    }
    // The local time itself, when this computer cannot say which offset applied.
    return DateTime{std::chrono::sys_days{date}} + hours{hour} + minutes{minute} + seconds{second} + fraction;
}

} // namespace quillmere::exfat
