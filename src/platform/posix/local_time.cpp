/*
 * Turns a wall-clock time in the system's time zone into Unix seconds by way of mktime, with no
 * value when mktime reports failure.
 */
#include "platform/local_time.hpp"

#include <ctime>

namespace quillmere::platform {

std::optional<std::int64_t> local_to_unix_seconds(int year, unsigned month, unsigned day, unsigned hour,
                                                  unsigned minute, unsigned second) {
    std::tm wall{};
    // tm counts years from 1900 and months from 0, so March 2024 goes in as 124 and 2.
    wall.tm_year = year - 1900;
    wall.tm_mon = static_cast<int>(month) - 1;
    wall.tm_mday = static_cast<int>(day);
    wall.tm_hour = static_cast<int>(hour);
    wall.tm_min = static_cast<int>(minute);
    wall.tm_sec = static_cast<int>(second);
    wall.tm_isdst = -1; // let the zone rules decide whether daylight saving applies on that date
    const std::time_t seconds = std::mktime(&wall);
    if (seconds == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(seconds);
}

} // namespace quillmere::platform
