// Safe names for recovered files, and the first free name in the destination folder.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quillmere/recover.hpp"
#include "quillmere/recover/internal.hpp"
#include "quillmere/text.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere {

namespace {

// The characters that Windows forbids in a name besides the separators.
constexpr std::string_view ILLEGAL = "<>:\"|?*";
// The device names that Windows reserves, with or without an extension. Windows also takes the
// superscript digits one to three (U+00B9, U+00B2, U+00B3, here in UTF-8) for COM and LPT ports.
constexpr std::array<std::string_view, 28> RESERVED = {
    "AUX",         "CON",         "NUL",  "PRN",  "COM1",        "COM2",        "COM3",
    "COM4",        "COM5",        "COM6", "COM7", "COM8",        "COM9",        "COM\xC2\xB9",
    "COM\xC2\xB2", "COM\xC2\xB3", "LPT1", "LPT2", "LPT3",        "LPT4",        "LPT5",
    "LPT6",        "LPT7",        "LPT8", "LPT9", "LPT\xC2\xB9", "LPT\xC2\xB2", "LPT\xC2\xB3"};

// The code points of `text`; a byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::u32string decode(std::string_view text) {
    std::u32string points;
    for (std::size_t at = 0; at < text.size();) {
        points.push_back(next_code_point(text, at));
    }
    return points;
}

std::string encode(std::u32string_view points) {
    std::string text;
    for (const char32_t point : points) {
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            text += static_cast<char>(0xC0U | (point >> 6U));
            text += static_cast<char>(0x80U | (point & 0x3FU));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0U | (point >> 12U));
            text += static_cast<char>(0x80U | ((point >> 6U) & 0x3FU));
            text += static_cast<char>(0x80U | (point & 0x3FU));
        } else {
            text += static_cast<char>(0xF0U | (point >> 18U));
            text += static_cast<char>(0x80U | ((point >> 12U) & 0x3FU));
            text += static_cast<char>(0x80U | ((point >> 6U) & 0x3FU));
            text += static_cast<char>(0x80U | (point & 0x3FU));
        }
    }
    return text;
}

std::size_t utf8_bytes(char32_t point) {
    return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
}

std::size_t utf8_length(std::u32string_view points) {
    std::size_t bytes = 0;
    for (const char32_t point : points) {
        bytes += utf8_bytes(point);
    }
    return bytes;
}

std::size_t utf16_units(std::u32string_view points) {
    std::size_t units = 0;
    for (const char32_t point : points) {
        units += point >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool is_blank_point(char32_t point) {
    return point == ' ' || (point >= '\t' && point <= '\r');
}

void trim_points(std::u32string& points) {
    while (!points.empty() && is_blank_point(points.back())) {
        points.pop_back();
    }
    std::size_t start = 0;
    while (start < points.size() && is_blank_point(points[start])) {
        ++start;
    }
    points.erase(0, start);
}

// Windows drops dots and blanks at the end of a name, so a name that ends in them would be saved
// under another spelling than the one reported.
void strip_trailing_dots_and_blanks(std::u32string& points) {
    while (!points.empty() && (points.back() == '.' || is_blank_point(points.back()))) {
        points.pop_back();
    }
}

// Where the extension starts: the last dot that has some other character before it; npos without one.
template <typename Text> std::size_t extension_start(const Text& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == Text::npos) {
        return Text::npos;
    }
    for (std::size_t i = 0; i < dot; ++i) {
        if (name[i] != '.') {
            return dot;
        }
    }
    return Text::npos;
}

struct Limits {
    std::size_t points;
    std::size_t units;
    std::size_t bytes;
};

// The longest prefix of `points` within the limits; never half of a character.
std::u32string_view cut(std::u32string_view points, Limits limits) {
    std::size_t units = 0;
    std::size_t bytes = 0;
    std::size_t count = 0;
    while (count < points.size() && count < limits.points) {
        const std::size_t next_units = points[count] >= 0x10000 ? 2 : 1;
        const std::size_t next_bytes = utf8_bytes(points[count]);
        if (units + next_units > limits.units || bytes + next_bytes > limits.bytes) {
            break;
        }
        units += next_units;
        bytes += next_bytes;
        ++count;
    }
    return points.substr(0, count);
}

bool is_reserved(const std::u32string& points) {
    const std::string name = encode(points);
    const std::string base = to_upper_ascii(trim(std::string_view(name).substr(0, name.find('.'))));
    for (const auto reserved : RESERVED) {
        if (base == reserved) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string sanitize_name(std::string_view name, std::size_t max_bytes) {
    std::u32string points;
    for (const char32_t point : decode(name)) {
        if (point == '\\' || point == '/' || point < 32 || point == 127) {
            continue;
        }
        points.push_back(
            point < 128 && ILLEGAL.find(static_cast<char>(point)) != std::string_view::npos ? U'_' : point);
    }
    trim_points(points);
    strip_trailing_dots_and_blanks(points);
    if (points.empty()) {
        return std::string(FALLBACK_NAME);
    }
    if (is_reserved(points)) {
        points.insert(0, U"recovered_");
    }
    // Windows counts a name in UTF-16 units, some file systems in bytes; the suffixes added later must fit.
    const Limits limits{.points = MAX_NAME_CHARS,
                        .units = MAX_NAME_UNITS,
                        .bytes = max_bytes > 2 * NAME_SUFFIX_ROOM ? max_bytes - NAME_SUFFIX_ROOM
                                                                  : NAME_SUFFIX_ROOM};
    if (points.size() > limits.points || utf16_units(points) > limits.units ||
        utf8_length(points) > limits.bytes) {
        const std::size_t dot = extension_start(points);
        const std::u32string_view whole = points;
        const std::u32string_view extension =
            dot == std::u32string::npos
                ? std::u32string_view()
                : cut(whole.substr(dot),
                      {.points = MAX_EXTENSION_CHARS, .units = limits.units / 4, .bytes = limits.bytes / 4});
        const std::u32string_view stem = whole.substr(0, dot == std::u32string::npos ? whole.size() : dot);
        std::u32string kept(cut(stem, {.points = limits.points - extension.size(),
                                       .units = limits.units - utf16_units(extension),
                                       .bytes = limits.bytes - utf8_length(extension)}));
        kept += extension;
        points = std::move(kept);
        strip_trailing_dots_and_blanks(points);
        if (points.empty()) {
            return std::string(FALLBACK_NAME);
        }
    }
    return encode(points);
}

std::string unique_path(const std::string& dest_dir, const std::string& name, platform::OutputFiles& files) {
    std::string path = recover_detail::join_path(dest_dir, name);
    if (!files.exists(path)) {
        return path;
    }
    const std::size_t dot = extension_start(name);
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (std::uint64_t n = 1;; ++n) {
        std::string candidate = stem;
        candidate += " (recovered ";
        candidate += std::to_string(n);
        candidate += ")";
        candidate += extension;
        path = recover_detail::join_path(dest_dir, candidate);
        if (!files.exists(path)) {
            return path;
        }
    }
}

} // namespace quillmere
