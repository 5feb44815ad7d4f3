// The small text formatters that the drive bar and the tabs share, and the display-scale arithmetic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillmere/contracts.hpp"

namespace quillmere::app {

// A byte count as a short label in binary units: "0 B", "1023 B", "1.5 KB", "10 KB", "1024 PB".
std::string human_size(std::uint64_t n);
// The same for a signed count: a negative count is 0.
std::string human_size_signed(std::int64_t n);

// The drive picker's line for one volume: "E:  NTFS  15 GB  (Photos)", with the unsupported sentence
// appended for a volume that has no reader.
std::string volume_line(const VolumeInfo& volume);

// How sentences name a scan target: "E:" for a drive, "the image file disk.img" for an image.
std::string volume_name(const VolumeInfo& volume);

// One log line for one outcome: "[complete] photo.jpg: saved as ...", the outcome word shown once.
std::string result_line(std::string_view outcome, std::string_view name, std::string_view message,
                        std::string_view extra = "");

// A scan time in the PC's local time zone as "2024-05-01 14:30"; empty when absent. A time before 1970
// or one the local-time conversion rejects is shown in UTC with " UTC" appended.
std::string format_time(const std::optional<DateTime>& when);

// The display scale: pixels per inch divided by 96, never below 1.0; 1.0 when the dpi is unknown (0).
double ui_scale(unsigned dpi);

// A size in 96-dpi pixels on a display of the given scale, rounded to the nearest pixel, ties to even.
int px(double n, double scale);

} // namespace quillmere::app
