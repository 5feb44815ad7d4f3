// The computer's local time-zone rules, for file systems that store wall-clock times without a zone.
#pragma once

#include <cstdint>
#include <optional>

namespace quillmere::platform {

// Seconds since 1970-01-01 UTC of a wall-clock moment read as local time of this computer under its
// current zone rules (daylight saving by the date), or absent when the system cannot convert it.
std::optional<std::int64_t> local_to_unix_seconds(int year, unsigned month, unsigned day, unsigned hour,
                                                  unsigned minute, unsigned second);

} // namespace quillmere::platform
