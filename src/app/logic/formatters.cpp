/*
 * Builds the short texts shown for sizes, volumes, outcomes and times, and converts pixel sizes to
 * the display's scale. Sizes are worked out in whole numbers, so no floating-point error reaches
 * the digits; human_size does that work and volume_line reuses it. Times are first split into
 * calendar fields, local or UTC, and one shared strftime pattern then prints them. No function
 * keeps state between calls.
 */
#include "app/logic/formatters.hpp"

#include <array>
#include <cmath>
#include <ctime>

#include "app/logic/lower_case.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

constexpr std::array<std::string_view, 6> UNITS = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr unsigned UNIT_SHIFT = 10;

// quotient rounded to the nearest whole number, ties to even.
std::uint64_t round_half_even(std::uint64_t quotient, std::uint64_t remainder, std::uint64_t divisor) {
    const std::uint64_t twice = remainder * 2; // remainder < divisor <= 2^50: no overflow
    // A tie goes to the even neighbour: 1280 bytes are 12.5 tenths of a KB, quotient 12 with
    // remainder 512 of 1024, so 12 stays and the label reads "1.2 KB".
    if (twice > divisor || (twice == divisor && quotient % 2 == 1)) {
        return quotient + 1;
    }
    return quotient;
}

// `when` split into calendar fields in UTC.
std::tm utc_fields(const DateTime& when) {
    using namespace std::chrono;
    // floor, unlike a truncating cast, moves towards the past, so a time before 1970 lands on its
    // own day and the time of day below is never negative.
    const auto day = floor<days>(when);
    const year_month_day date{day};
    const hh_mm_ss clock{floor<seconds>(when - day)};
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0. The weekday and day of the year stay 0,
    // which is harmless as long as the format prints neither.
    fields.tm_year = static_cast<int>(date.year()) - 1900;
    fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
    fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
    fields.tm_hour = static_cast<int>(clock.hours().count());
    fields.tm_min = static_cast<int>(clock.minutes().count());
    fields.tm_sec = static_cast<int>(clock.seconds().count());
    return fields;
}

std::optional<std::tm> local_fields(std::time_t seconds) {
    std::tm fields{};
#ifdef _WIN32
    // The two platforms take these arguments in opposite order and signal failure differently: a
    // nonzero code here, a null pointer below.
    if (localtime_s(&fields, &seconds) != 0) {
        return std::nullopt;
    }
#else
    if (localtime_r(&seconds, &fields) == nullptr) {
        return std::nullopt;
    }
#endif
    return fields;
}

std::string strftime_minutes(const std::tm& fields) {
    std::array<char, 64> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M", &fields);
    return {text.data(), length};
}

} // namespace

std::string human_size(std::uint64_t n) {
    if (n < 1024) {
        return std::to_string(n) + " B";
    }
    std::size_t unit = 1; // n is at least 1024: KB or a larger unit
    // Stops at the last unit, so 2^60 bytes become "1024 PB" instead of indexing past the table.
    while (unit + 1 < UNITS.size() && (n >> (UNIT_SHIFT * unit)) >= 1024) {
        ++unit;
    }
    const auto shift = static_cast<unsigned>(UNIT_SHIFT * unit);
    const std::uint64_t divisor = std::uint64_t{1} << shift;
    const std::uint64_t whole = n >> shift;
    const std::uint64_t rest = n & (divisor - 1);
    // Below ten units one decimal is shown. 1536 bytes give 15360 >> 10 = 15 tenths, "1.5 KB";
    // 10239 bytes round up to 100 tenths and read "10.0 KB", while 10240 takes the branch below
    // and reads "10 KB".
    if (whole < 10) {
        // n < 10 * 2^shift <= 10 * 2^50, so ten times n fits.
        const std::uint64_t tenths = round_half_even((n * 10) >> shift, (n * 10) & (divisor - 1), divisor);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " +
               std::string(UNITS[unit]);
    }
    // The unit was chosen before rounding, so 1048575 bytes read "1024 KB", not "1.0 MB".
    return std::to_string(round_half_even(whole, rest, divisor)) + " " + std::string(UNITS[unit]);
}

std::string human_size_signed(std::int64_t n) {
    return human_size(n < 0 ? 0 : static_cast<std::uint64_t>(n));
}

std::string volume_line(const VolumeInfo& volume) {
    std::string label = volume.label;
    if (label.empty()) {
        label = volume.removable ? "Removable" : "Local Disk";
    }
    const std::string name = is_fixture(volume) ? std::string("Image file") : volume.letter + ":";
    std::string line = name + "  " + std::string(to_text(volume.file_system)) + "  " +
                       human_size(volume.size_bytes) + "  (" + label + ")";
    if (!volume.supported) {
        line += "  " + unsupported_message(volume.file_system);
    }
    return line;
}

std::string volume_name(const VolumeInfo& volume) {
    if (is_fixture(volume)) {
        return "the image file " + volume.label;
    }
    return volume.letter + ":";
}

std::string result_line(std::string_view outcome, std::string_view name, std::string_view message,
                        std::string_view extra) {
    std::string_view text = trim(message);
    // Drops a leading outcome word from the message, ignoring case: outcome "complete" with
    // "Complete: saved" leaves "saved". The colon must follow directly, so "completely done" is
    // kept whole. The size test comes first because it makes the index valid.
    if (text.size() > outcome.size() && text[outcome.size()] == ':' &&
        lower_text(text.substr(0, outcome.size())) == lower_text(outcome)) {
        text = trim(text.substr(outcome.size() + 1));
    }
    std::string line = "[" + std::string(outcome) + "] " + std::string(name) + ": " + std::string(text) +
                       " " + std::string(extra);
    // An empty text or extra would otherwise leave the joining blanks at the end of the line.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

std::string format_time(const std::optional<DateTime>& when) {
    if (!when) {
        return {};
    }
    using namespace std::chrono;
    const auto seconds_since_epoch = floor<seconds>(*when).time_since_epoch().count();
    if (seconds_since_epoch >= 0) {
        if (const auto local = local_fields(static_cast<std::time_t>(seconds_since_epoch))) {
            return strftime_minutes(*local);
        }
    }
    return strftime_minutes(utc_fields(*when)) + " UTC";
}

double ui_scale(unsigned dpi) {
    if (dpi == 0) {
        return 1.0;
    }
    // 144 dpi gives 1.5; 72 dpi gives 0.75, which is raised to 1.0.
    const double scale = static_cast<double>(dpi) / 96.0;
    return scale < 1.0 ? 1.0 : scale;
}

int px(double n, double scale) {
    // nearbyint follows the current rounding mode, by default ties to even: 3 at scale 1.5 is 4.5
    // and becomes 4.
    return static_cast<int>(std::nearbyint(n * scale));
}

} // namespace quillmere::app
