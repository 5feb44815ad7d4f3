#include "quillmere/utf16.hpp"

namespace quillmere {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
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
        if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
            const char32_t low = unit_at(i + 1);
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

} // namespace quillmere
