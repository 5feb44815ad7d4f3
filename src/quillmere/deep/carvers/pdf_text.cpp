// A PDF text string as UTF-8: UTF-16BE when it begins with the byte-order mark FE FF, else PDFDocEncoding,
// which is Latin-1 but for a few control codes and the 0x80-0xA0 range that it gives typographic marks.
#include <array>

#include "quillmere/deep/carvers/pdf.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::deep::pdf {

namespace {

constexpr std::uint32_t REPLACEMENT = 0xFFFD;
// Surrogate ranges are half-open: high units run from D800 up to but not including DC00, low units
// from DC00 up to but not including E000, so each bound also ends the range before it.
constexpr std::uint32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr std::uint32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr std::uint32_t SURROGATE_END = 0xE000;
constexpr std::uint32_t SUPPLEMENTARY_FIRST = 0x10000;
constexpr unsigned SURROGATE_BITS = 10;
constexpr std::uint8_t BOM_HIGH = 0xFE;
constexpr std::uint8_t BOM_LOW = 0xFF;

// PDFDocEncoding's codes 0x18-0x1F and 0x80-0xA0, where it departs from Latin-1 (0: undefined).
constexpr std::uint8_t FIRST_LOW_MARK = 0x18;
constexpr std::array<std::uint16_t, 8> LOW_MARKS{0x02D8, 0x02C7, 0x02C6, 0x02D9,
                                                 0x02DD, 0x02DB, 0x02DA, 0x02DC};
constexpr std::uint8_t FIRST_HIGH_MARK = 0x80;
// Indexed by code minus 0x80, so the 33 entries reach 0xA0. The single 0 sits at index 31, which
// is code 0x9F.
constexpr std::array<std::uint16_t, 33> HIGH_MARKS{
    0x2022, 0x2020, 0x2021, 0x2026, 0x2014, 0x2013, 0x0192, 0x2044, 0x2039, 0x203A, 0x2212,
    0x2030, 0x201E, 0x201C, 0x201D, 0x2018, 0x2019, 0x201A, 0x2122, 0xFB01, 0xFB02, 0x0141,
    0x0152, 0x0160, 0x0178, 0x017D, 0x0131, 0x0142, 0x0153, 0x0161, 0x017E, 0,      0x20AC};

// Expects the byte-order mark to have been checked by the caller and starts at byte 2 to skip it.
// An odd byte left at the end is dropped.
std::string from_utf16be(std::string_view bytes) {
    std::string out;
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
        std::uint32_t unit = (std::uint32_t{static_cast<std::uint8_t>(bytes[at])} << 8U) |
                             static_cast<std::uint8_t>(bytes[at + 1]);
        // The test on at + 3 makes sure a whole second unit is there to read. A high surrogate at
        // the very end stays as it is and is replaced below.
        if (unit >= HIGH_SURROGATE_FIRST && unit < LOW_SURROGATE_FIRST && at + 3 < bytes.size()) {
            const std::uint32_t low = (std::uint32_t{static_cast<std::uint8_t>(bytes[at + 2])} << 8U) |
                                      static_cast<std::uint8_t>(bytes[at + 3]);
            if (low >= LOW_SURROGATE_FIRST && low < SURROGATE_END) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600.
                unit = SUPPLEMENTARY_FIRST + ((unit - HIGH_SURROGATE_FIRST) << SURROGATE_BITS) +
                       (low - LOW_SURROGATE_FIRST);
                // Skips the low surrogate just used; the loop's own step skips the high one.
                at += 2;
            }
        }
        // A joined pair is at least 0x10000, so a value still in the surrogate range had no
        // partner. Only that unit is replaced: the one after it is decoded on its own in the next
        // round.
        append_utf8(out, unit >= HIGH_SURROGATE_FIRST && unit < SURROGATE_END ? REPLACEMENT : unit);
    }
    return out;
}

std::uint32_t from_doc_encoding(std::uint8_t code) {
    if (code >= FIRST_LOW_MARK && code < FIRST_LOW_MARK + LOW_MARKS.size()) {
        return LOW_MARKS[code - FIRST_LOW_MARK];
    }
    if (code >= FIRST_HIGH_MARK && code < FIRST_HIGH_MARK + HIGH_MARKS.size()) {
        const std::uint16_t mark = HIGH_MARKS[code - FIRST_HIGH_MARK];
        return mark == 0 ? REPLACEMENT : mark;
    }
    // Outside the two tables a code is its own code point, control codes included.
    return code;
}

} // namespace

std::string text_string(std::string_view bytes) {
    // The casts matter where char is signed: 0xFE would otherwise compare as a negative number and
    // the mark would never match.
    if (bytes.size() >= 2 && static_cast<std::uint8_t>(bytes[0]) == BOM_HIGH &&
        static_cast<std::uint8_t>(bytes[1]) == BOM_LOW) {
        return from_utf16be(bytes);
    }
    std::string out;
    for (const char c : bytes) {
        append_utf8(out, from_doc_encoding(static_cast<std::uint8_t>(c)));
    }
    return out;
}

} // namespace quillmere::deep::pdf
