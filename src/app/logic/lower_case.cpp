#include "app/logic/lower_case.hpp"

#include <array>

#include "quillmere/utf16.hpp"

namespace quillmere::app {

namespace {

// A run of upper-case letters whose lower-case forms lie at a fixed distance.
struct Shift {
    char32_t first;
    char32_t last;
    int delta;
};

// A run where upper and lower case alternate, starting with an upper-case letter.
struct Alternating {
    char32_t first;
    char32_t last; // inclusive; `first` is an upper-case letter
};

constexpr std::array<Shift, 22> SHIFTS = {{
    {0x00C0, 0x00D6, 32},    // Latin-1 letters
    {0x00D8, 0x00DE, 32},    //
    {0x0388, 0x038A, 37},    // Greek with tonos
    {0x038E, 0x038F, 63},    //
    {0x0391, 0x03A1, 32},    // Greek
    {0x03A3, 0x03AB, 32},    //
    {0x0400, 0x040F, 80},    // Cyrillic
    {0x0410, 0x042F, 32},    //
    {0x0531, 0x0556, 48},    // Armenian
    {0x10A0, 0x10C5, 7264},  // Georgian
    {0x13A0, 0x13EF, 38864}, // Cherokee
    {0x1F08, 0x1F0F, -8},    // Greek extended
    {0x1F18, 0x1F1D, -8},    //
    {0x1F28, 0x1F2F, -8},    //
    {0x1F38, 0x1F3F, -8},    //
    {0x1F48, 0x1F4D, -8},    //
    {0x1F68, 0x1F6F, -8},    //
    {0x2160, 0x216F, 16},    // Roman numerals
    {0x24B6, 0x24CF, 26},    // circled letters
    {0x2C00, 0x2C2F, 48},    // Glagolitic
    {0xFF21, 0xFF3A, 32},    // full-width Latin
    {0x10400, 0x10427, 40},  // Deseret
}};

constexpr std::array<Alternating, 16> ALTERNATING = {{
    {0x0100, 0x012F}, // Latin Extended-A
    {0x0132, 0x0137},
    {0x0139, 0x0148},
    {0x014A, 0x0177},
    {0x0179, 0x017E},
    {0x0182, 0x0185},
    {0x01CD, 0x01DC}, // Latin Extended-B
    {0x01DE, 0x01EF},
    {0x01F8, 0x021F},
    {0x0222, 0x0233},
    {0x03D8, 0x03EF}, // Greek archaic letters
    {0x0460, 0x0481}, // Cyrillic extended
    {0x048A, 0x04BF},
    {0x04C1, 0x04CE},
    {0x04D0, 0x052F},
    {0x1E00, 0x1EFF}, // Latin Extended Additional
}};

struct Single {
    char32_t upper;
    char32_t lower;
};

constexpr std::array<Single, 14> SINGLES = {{
    {0x0130, 0x0069}, // İ
    {0x0178, 0x00FF}, // Ÿ
    {0x0181, 0x0253},
    {0x0186, 0x0254},
    {0x0189, 0x0256},
    {0x018A, 0x0257},
    {0x018E, 0x01DD},
    {0x018F, 0x0259},
    {0x0190, 0x025B},
    {0x0193, 0x0260},
    {0x0386, 0x03AC}, // Ά
    {0x038C, 0x03CC}, // Ό
    {0x1E9E, 0x00DF}, // capital sharp s
    {0x2126, 0x03C9}, // Ohm sign
}};

// Decodes one code point at `text[at]`; `length` becomes its byte count, 0 for an invalid sequence.
char32_t decode(std::string_view text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    std::size_t count = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 3;
        value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 4;
        value = lead & 0x07u;
    } else {
        length = 0;
        return 0;
    }
    if (at + count > text.size()) {
        length = 0;
        return 0;
    }
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(i) & 0xC0u) != 0x80u) {
            length = 0;
            return 0;
        }
        value = (value << 6) | (byte(i) & 0x3Fu);
    }
    const bool overlong = (count == 3 && value < 0x800) || (count == 4 && value < 0x10000);
    if (overlong || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        length = 0;
        return 0;
    }
    length = count;
    return value;
}

} // namespace

char32_t lower_code_point(char32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    }
    for (const Shift& run : SHIFTS) {
        if (c >= run.first && c <= run.last) {
            return static_cast<char32_t>(static_cast<long>(c) + run.delta);
        }
    }
    for (const Alternating& run : ALTERNATING) {
        if (c >= run.first && c <= run.last) {
            return (c - run.first) % 2 == 0 ? c + 1 : c;
        }
    }
    for (const Single& pair : SINGLES) {
        if (c == pair.upper) {
            return pair.lower;
        }
    }
    return c;
}

void append_lower_text(std::string_view utf8, std::string& out) {
    for (std::size_t at = 0; at < utf8.size();) {
        // Runs of ASCII, the bulk of most names, are copied a byte at a time without decoding.
        const std::size_t run_start = at;
        while (at < utf8.size() && static_cast<unsigned char>(utf8[at]) < 0x80) {
            ++at;
        }
        if (at > run_start) {
            const std::size_t base = out.size();
            out.append(utf8.data() + run_start, at - run_start);
            for (std::size_t i = base; i < out.size(); ++i) {
                if (out[i] >= 'A' && out[i] <= 'Z') {
                    out[i] = static_cast<char>(out[i] + ('a' - 'A'));
                }
            }
            continue;
        }
        std::size_t length = 0;
        const char32_t c = decode(utf8, at, length);
        if (length == 0) {
            out += utf8[at];
            ++at;
            continue;
        }
        append_utf8(out, lower_code_point(c));
        at += length;
    }
}

std::string lower_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    append_lower_text(utf8, out);
    return out;
}

} // namespace quillmere::app
