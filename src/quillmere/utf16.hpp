// UTF-16 names as the file systems store them, turned into the UTF-8 text the rest of the program uses.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"

namespace quillmere {

// Appends the UTF-8 sequence of one code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);

// What a byte that does not begin a valid UTF-8 sequence is read as.
inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// The code point of the UTF-8 sequence at `at` (which must lie inside `text`), moving `at` past it. A byte
// that does not begin a whole, shortest, valid sequence is REPLACEMENT_CHARACTER, and `at` moves one byte.
char32_t next_code_point(std::string_view text, std::size_t& at);

// UTF-16 code units as UTF-8. A high surrogate followed by a low one is one code point; every other
// surrogate (a name damaged or cut between the two halves) becomes U+FFFD, never an error. A U+0000 unit
// is kept as a NUL byte: where a name ends is for the caller's file system to say.
std::string utf16_to_utf8(std::span<const char16_t> units);

// The same for little-endian bytes as they lie on disk; an odd last byte is no unit and is ignored.
std::string utf16le_to_utf8(ByteView bytes);

} // namespace quillmere
