/*
 * Checks the conversions between UTF-16, UTF-8 and code points against fixed tables. One table of
 * UTF-16 cases drives two decoders: the units go in directly, and again as bytes after
 * little_endian() has split them, so both must agree on every case. The other direction reads
 * UTF-8 one code point at a time, with the test's loop relying on the reader to move its position
 * forward.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "quillmere/utf16.hpp"

namespace quillmere {
namespace {

struct Case {
    const char* what;
    std::u16string units;
    std::string utf8;
};

// U+FFFD, the replacement character, in UTF-8.
const std::string REPLACED = "\xEF\xBF\xBD";

const Case CASES[] = {
    {"empty", u"", ""},
    {"one to three UTF-8 bytes", u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
    {"U+FFFF is a character, not padding", u"\uFFFF", "\xEF\xBF\xBF"},
    {"a surrogate pair", {0xD83D, 0xDCF7}, "\xF0\x9F\x93\xB7"},
    {"the highest pair", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
    {"a high surrogate at the end", {u'a', 0xD800}, "a" + REPLACED},
    {"a high surrogate before a letter", {0xD800, u'b'}, REPLACED + "b"},
    {"a lone low surrogate", {u'a', 0xDC00, u'b'}, "a" + REPLACED + "b"},
    {"a pair in the wrong order", {0xDC00, 0xD800}, REPLACED + REPLACED},
    {"two highs, then a low", {0xD800, 0xD83D, 0xDCF7}, REPLACED + "\xF0\x9F\x93\xB7"},
    {"a NUL is kept", {u'a', 0, u'b'}, std::string("a\0b", 3)},
};

// Low byte first: 0x20AC becomes AC 20.
std::vector<std::byte> little_endian(const std::u16string& units) {
    std::vector<std::byte> bytes;
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<std::byte>(unit & 0xFFU));
        bytes.push_back(static_cast<std::byte>(unit >> 8U));
    }
    return bytes;
}

TEST(Utf16, DecodesUnitsAndLittleEndianBytesAlike) {
    for (const Case& c : CASES) {
        EXPECT_EQ(utf16_to_utf8(c.units), c.utf8) << c.what;
        EXPECT_EQ(utf16le_to_utf8(little_endian(c.units)), c.utf8) << c.what << " (bytes)";
    }
}

TEST(Utf16, IgnoresAnOddLastByte) {
    auto bytes = little_endian(u"ab");
    // The bytes are now 61 00 62 00 63: two whole units, and a fifth byte that has no partner and
    // must leave no trace, not even a replacement character.
    bytes.push_back(std::byte{0x63});
    EXPECT_EQ(utf16le_to_utf8(bytes), "ab");
    EXPECT_EQ(utf16le_to_utf8(std::vector<std::byte>{std::byte{0x41}}), "");
}

// UTF-8 read back one code point at a time: every byte that does not begin a whole, shortest, valid
// sequence is one U+FFFD, and the next sequence is read from the byte after it.
TEST(Utf8, ReadsCodePointsAndReplacesEachBadByteOnce) {
    // The text "\x80" stands apart from its "a" because a hex escape would take the letter as
    // another digit.
    const struct {
        std::string_view text;
        std::u32string points;
        const char* what;
    } cases[] = {
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"a\u00E9\u20AC\U0001F600", "one to four bytes"},
        {"\xC3", U"\uFFFD", "cut at the end"},
        {"\xC3(", U"\uFFFD(", "a lead without its continuation"},
        {"\x80"
         "a",
         U"\uFFFDa", "a lone continuation byte"},
        {"\xC0\xAF", U"\uFFFD\uFFFD", "an overlong slash (C0 never leads)"},
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", "an overlong three-byte form"},
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", "a surrogate"},
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", "past U+10FFFF"},
    };
    for (const auto& c : cases) {
        std::u32string points;
        // No step in the loop header: next_code_point() moves `at` itself, by one byte for a bad
        // one, so three bad bytes give three U+FFFD.
        for (std::size_t at = 0; at < c.text.size();) {
            points.push_back(next_code_point(c.text, at));
        }
        EXPECT_EQ(points, c.points) << c.what;
    }
}

} // namespace
} // namespace quillmere
