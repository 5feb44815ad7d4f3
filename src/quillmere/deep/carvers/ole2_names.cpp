// The names a compound file carries: what kind of document it is, from the root entry's class and the
// streams' names, and its title from the SummaryInformation property set.
#include <array>

#include "quillmere/deep/carvers/ole2.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::deep::ole2 {

namespace {

// A rule that ties a stream's name to a kind. With prefix set, the name need only begin with the
// text, for names that go on with a varying part.
struct Named {
    std::string_view stream;
    std::string_view kind;
    bool prefix;
};
// The order is the priority, since kind_of tries each rule against all entries before the next: a
// file holding both "Workbook" and "WordDocument" is a "doc", whichever the directory lists first.
constexpr std::array<Named, 5> BY_STREAM{{{"WordDocument", "doc", false},
                                          {"Workbook", "xls", false},
                                          {"Book", "xls", false},
                                          {"PowerPoint Document", "ppt", false},
                                          {"__substg1.0_", "msg", true}}};

// The first field of the Office applications' class ids (the rest is the common 0000-0000-C000-...46).
struct Classed {
    std::uint32_t first;
    std::string_view kind;
};
constexpr std::array<Classed, 3> BY_CLASS{{{0x00020906, "doc"}, {0x00020820, "xls"}, {0x00020810, "xls"}}};
constexpr std::string_view OFFICE_CLASS_TAIL = "\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46";
constexpr std::size_t CLASS_TAIL_AT = 4;

constexpr std::uint8_t ROOT = 5;
constexpr std::uint16_t ORDER_MARK = 0xFFFE;
constexpr std::size_t SETS_AT = 24;
constexpr std::size_t FIRST_SET_OFFSET_AT = 44;
constexpr std::size_t PAIR_BYTES = 8;
// Caps the property count the set claims, and with it the rounds of the search.
constexpr std::uint32_t MAX_PROPERTIES = 1024;
constexpr std::uint32_t PID_CODE_PAGE = 1;
constexpr std::uint32_t PID_TITLE = 2;
constexpr std::uint32_t VT_LPSTR = 0x1E;
constexpr std::uint32_t VT_LPWSTR = 0x1F;
constexpr std::uint16_t CODE_PAGE_UTF16 = 1200;
constexpr std::uint16_t CODE_PAGE_UTF8 = 65001;
constexpr std::uint32_t UTF8_CONTINUATION = 0x80;
constexpr std::uint32_t UTF8_SIX_BITS = 0x3F;

// UTF-16LE up to its first NUL; surrogates become U+FFFD (titles rarely leave the basic plane).
std::string from_utf16(ByteView bytes) {
    constexpr std::uint32_t SURROGATE_FIRST = 0xD800;
    constexpr std::uint32_t SURROGATE_END = 0xE000;
    constexpr std::uint32_t REPLACEMENT = 0xFFFD;
    std::string out;
    // An odd last byte is left out, as a unit needs two.
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        const std::uint32_t unit = u16(bytes, at);
        if (unit == 0) {
            break;
        }
        // Units are converted one by one, so a surrogate pair yields two replacement characters.
        append_utf8(out, unit >= SURROGATE_FIRST && unit < SURROGATE_END ? REPLACEMENT : unit);
    }
    return out;
}

} // namespace

// Stream names decide first; the root's class is consulted only when no name matches.
std::string kind_of(const std::vector<DirectoryEntry>& entries) {
    for (const Named& named : BY_STREAM) {
        for (const DirectoryEntry& entry : entries) {
            if (named.prefix ? entry.name.starts_with(named.stream) : entry.name == named.stream) {
                return std::string(named.kind);
            }
        }
    }
    // The test for an empty list must come first, as front() needs an entry.
    if (!entries.empty() && entries.front().type == ROOT &&
        bytes_equal(entries.front().clsid, CLASS_TAIL_AT, OFFICE_CLASS_TAIL)) {
        for (const Classed& classed : BY_CLASS) {
            if (u32(entries.front().clsid, 0) == classed.first) {
                return std::string(classed.kind);
            }
        }
    }
    return {};
}

// Finds the title in the first section of the set: a table of id and offset pairs leads to typed
// values. Any field that does not fit inside the set ends the search with an empty title.
std::string summary_title(ByteView set) {
    if (!fits(set, FIRST_SET_OFFSET_AT, 4) || u16(set, 0) != ORDER_MARK || u32(set, SETS_AT) == 0) {
        return {};
    }
    const std::size_t section = u32(set, FIRST_SET_OFFSET_AT);
    if (!fits(set, section, PAIR_BYTES)) {
        return {};
    }
    const std::uint32_t count = std::min(u32(set, section + 4), MAX_PROPERTIES);
    std::uint16_t code_page = 0;
    std::optional<std::size_t> title_at;
    for (std::uint32_t index = 0; index < count; ++index) {
        // The pairs follow the section's 8-byte head. In a section at 48, pair 0 is at 56 and pair
        // 1 at 64.
        const std::size_t pair = section + PAIR_BYTES + index * PAIR_BYTES;
        if (!fits(set, pair, PAIR_BYTES)) {
            return {};
        }
        // Offsets in the table count from the section's start, not the set's.
        const std::size_t value = section + u32(set, pair + 4);
        if (u32(set, pair) == PID_CODE_PAGE && fits(set, value, PAIR_BYTES)) {
            code_page = u16(set, value + 4);
        } else if (u32(set, pair) == PID_TITLE) {
            // Only the place is noted here, because the code page that governs the decoding may
            // come later in the table.
            title_at = value;
        }
    }
    if (!title_at || !fits(set, *title_at, PAIR_BYTES)) {
        return {};
    }
    const std::uint32_t type = u32(set, *title_at);
    const std::size_t length = u32(set, *title_at + 4);
    // The length counts 16-bit units for VT_LPWSTR but bytes for VT_LPSTR: a length of 6 means 12
    // bytes in the first case and 6 in the second.
    const std::size_t bytes = type == VT_LPWSTR ? length * 2 : length;
    if ((type != VT_LPSTR && type != VT_LPWSTR) || !fits(set, *title_at + PAIR_BYTES, bytes)) {
        return {};
    }
    const ByteView text = set.subspan(*title_at + PAIR_BYTES, bytes);
    // VT_LPWSTR is UTF-16 whatever the code page says; a VT_LPSTR is so only under code page 1200.
    if (type == VT_LPWSTR || code_page == CODE_PAGE_UTF16) {
        return from_utf16(text);
    }
    if (code_page == CODE_PAGE_UTF8) {
        const auto* raw = reinterpret_cast<const char*>(text.data());
        // Ends at the first NUL, so a terminator or padding counted in the length stays out of the
        // title; without one, the whole text is taken.
        return {raw, std::find(raw, raw + text.size(), '\0')};
    }
    // Every other code page, and a set that names none, is read as Latin-1.
    return latin1_text(text);
}

} // namespace quillmere::deep::ole2
