// Names and checksums of entry sets.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr char32_t HIGH_SURROGATE_FIRST = 0xD800;
constexpr char32_t LOW_SURROGATE_FIRST = 0xDC00;
constexpr char32_t SURROGATE_END = 0xE000;
constexpr std::size_t CHECKSUM_FIELD = 2;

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

} // namespace

std::string utf16le_to_utf8(ByteView bytes) {
    std::string out;
    const std::size_t units = bytes.size() / 2;
    out.reserve(units);
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = u16(bytes, 2 * i);
        if (unit >= HIGH_SURROGATE_FIRST && unit < LOW_SURROGATE_FIRST) {
            const char32_t next = i + 1 < units ? u16(bytes, 2 * (i + 1)) : 0;
            if (next >= LOW_SURROGATE_FIRST && next < SURROGATE_END) {
                append_utf8(out,
                            0x10000 + ((unit - HIGH_SURROGATE_FIRST) << 10) + (next - LOW_SURROGATE_FIRST));
                ++i;
            } else {
                append_utf8(out, REPLACEMENT);
            }
        } else if (unit >= LOW_SURROGATE_FIRST && unit < SURROGATE_END) {
            append_utf8(out, REPLACEMENT);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::uint16_t set_checksum(ByteView bytes, bool as_in_use) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == CHECKSUM_FIELD || i == CHECKSUM_FIELD + 1) {
            continue;
        }
        auto value = std::to_integer<std::uint8_t>(bytes[i]);
        if (as_in_use && i % ENTRY_SIZE == 0) {
            value |= IN_USE;
        }
        sum = static_cast<std::uint16_t>(((sum & 1U) != 0 ? 0x8000U : 0U) + (sum >> 1U) + value);
    }
    return sum;
}

} // namespace quillmere::exfat
