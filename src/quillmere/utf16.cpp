/*
 * Converts UTF-16 to UTF-8 and reads UTF-8 back one code point at a time, replacing malformed
 * input instead of failing. Both UTF-16 entry points give decode a unit count and an accessor; it
 * joins surrogate pairs and passes each code point to append_utf8. next_code_point goes the other
 * way and shares the surrogate bounds.
 */
#include "quillmere/utf16.hpp"

namespace quillmere {

namespace {

constexpr char32_t REPLACEMENT = REPLACEMENT_CHARACTER;
constexpr char32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr char32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr char32_t SURROGATE_END = 0xE000;
constexpr char32_t FIRST_SUPPLEMENTARY = 0x10000;

bool is_high_surrogate(char32_t unit) {
    return unit >= HIGH_SURROGATE_FIRST && unit < LOW_SURROGATE_FIRST;
}

bool is_low_surrogate(char32_t unit) {
    return unit >= LOW_SURROGATE_FIRST && unit < SURROGATE_END;
}

// Decodes `count` units, the i-th given by `unit_at(i)`, so that bytes and char16_t share one loop
// without a copy.
template <typename UnitAt> std::string decode(std::size_t count, UnitAt unit_at) {
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const char32_t unit = unit_at(i);
        // The bound is tested before the next unit is fetched, so a high surrogate at the very end
        // is replaced.
        if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
            const char32_t low = unit_at(i + 1);
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            append_utf8(out, FIRST_SUPPLEMENTARY + ((unit - HIGH_SURROGATE_FIRST) << 10U) +
                                 (low - LOW_SURROGATE_FIRST));
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

} // namespace

void append_utf8(std::string& out, char32_t code) {
    // The lead byte's top bits tell the length and each later byte carries six bits: U+20AC
    // becomes E2 82 AC. Surrogates are not refused here; decode replaces them beforehand.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string utf16_to_utf8(std::span<const char16_t> units) {
    return decode(units.size(), [units](std::size_t i) { return char32_t{units[i]}; });
}

std::string utf16le_to_utf8(ByteView bytes) {
    return decode(bytes.size() / 2, [bytes](std::size_t i) { return char32_t{u16(bytes, 2 * i)}; });
}

char32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length = 0;
    char32_t point = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes; these leave
    // `length` at 0, which marks the sequence invalid.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07U;
    }
    // Checked before the loop so that a sequence cut off by the end of the text is not read past
    // it.
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        valid = (next & 0xC0U) == 0x80;
        point = (point << 6U) | (next & 0x3FU);
    }
    // E0 80 AF passes the continuation test but yields 0x2F, which has a one-byte form.
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < FIRST_SUPPLEMENTARY);
    if (!valid || overlong || point > 0x10FFFF || (point >= HIGH_SURROGATE_FIRST && point < SURROGATE_END)) {
        // Moving one byte lets the next call try the following byte as a start.
        ++at;
        return REPLACEMENT;
    }
    at += length;
    return point;
}

} // namespace quillmere
