/*
 * Stateless helpers that work byte by byte against ASCII ranges, so the locale plays no part and
 * the bytes of UTF-8 letters pass through unchanged. The views that trim and split_at return point
 * into the caller's text, which must outlive them.
 */
#include "quillmere/text.hpp"

#include <charconv>

namespace quillmere {

namespace {
constexpr std::string_view WHITE_SPACE = " \t\r\n\f\v";
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(WHITE_SPACE);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(WHITE_SPACE);
    return text.substr(first, last - first + 1);
}

std::string to_upper_ascii(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

bool all_digits(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const auto at = text.find(separator);
        // With no separator left, `at` is npos and substr takes the whole rest, so "a:" ends with
        // an empty piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    if (!all_digits(text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The digits are already checked, so what fails here is overflow, such as
    // 18446744073709551616.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string group_digits(std::uint64_t value) {
    std::string digits = std::to_string(value);
    // Going from the right keeps the remaining positions valid: "1234567" gets commas at 4, then
    // 1. The index is signed because one or two digits make it negative.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return digits;
}

} // namespace quillmere
