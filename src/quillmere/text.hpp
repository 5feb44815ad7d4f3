// Small text helpers shared by the core units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text);

// `text` with the ASCII letters a to z in upper case.
std::string to_upper_ascii(std::string_view text);

// True when `text` is not empty and consists of the ASCII digits 0 to 9 only.
bool all_digits(std::string_view text);

// The pieces of `text` between the separators: "a::b" gives "a", "", "b"; "" gives one empty piece.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// The value of a text made only of the ASCII digits 0 to 9, or absent when it is not one or does not fit
// in 64 bits.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// `value` in decimal with a comma between groups of three digits (1,234,567).
std::string group_digits(std::uint64_t value);

} // namespace quillmere
