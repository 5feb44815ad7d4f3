// Names: the 8.3 form with its case flags, the long-name checksum, and the long name rebuilt from its
// parts, for in-use entries (every part and the checksum must agree) and for deleted ones (whose part
// numbers the delete destroyed, so the checksum shared by the run, its fit with the 8.3 name and the
// name's own end must vouch).
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quillmere/fat32/internal.hpp"
#include "quillmere/text.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t BASE_BYTES = 8;
constexpr std::uint8_t CASE_LOWER_BASE = 0x08;
constexpr std::uint8_t CASE_LOWER_EXTENSION = 0x10;
constexpr std::size_t OFFSET_LFN_CHECKSUM = 13;
constexpr char32_t LFN_PADDING = 0xFFFF;
// Where the 13 UTF-16 units of a long-name part lie: (offset, units).
constexpr std::pair<std::size_t, std::size_t> LFN_PIECES[] = {{1, 5}, {14, 6}, {28, 2}};
// Each long-name part holds this many UTF-16 units.
constexpr std::size_t LFN_UNITS_PER_PART = 13;

// The Unicode lower case of a Latin-1 character: A-Z and the accented capitals (not the multiplication
// sign) move 32 places; nothing else in Latin-1 changes.
std::uint8_t latin1_lower(std::uint8_t c) {
    const bool ascii_capital = c >= 'A' && c <= 'Z';
    const bool accented_capital = c >= 0xC0 && c <= 0xDE && c != 0xD7;
    return ascii_capital || accented_capital ? static_cast<std::uint8_t>(c + 32) : c;
}

// Bytes decoded as Latin-1, trailing blanks removed, optionally lower-cased.
std::string latin1_text(std::span<const std::uint8_t> bytes, bool lower) {
    std::size_t length = bytes.size();
    while (length > 0 && bytes[length - 1] == ' ') {
        --length;
    }
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        append_utf8(text, lower ? latin1_lower(bytes[i]) : bytes[i]);
    }
    return text;
}

// The most parts a part number can count; a longer run of deleted parts keeps those nearest its short entry.
constexpr std::size_t MOST_JOINED_PARTS = LFN_ORDINAL_MASK;

// Copies the 13 UTF-16 units of one long-name part to `units`; returns where the copy ends.
char16_t* copy_lfn_units(ByteView entry, char16_t* units) {
    for (const auto& [offset, count] : LFN_PIECES) {
        for (std::size_t i = 0; i < count; ++i) {
            *units++ = static_cast<char16_t>(u16(entry, offset + 2 * i));
        }
    }
    return units;
}

struct JoinedName {
    std::string name;
    bool ended = false;
};

// The parts of a run in disk order (the last part first) joined from part 1 on and decoded as UTF-16, an
// unpaired surrogate as U+FFFD. The name ends at the first NUL unit; 0xFFFF units pad the last part after it.
JoinedName join_long_name(const std::vector<ByteView>& run) {
    std::array<char16_t, MOST_JOINED_PARTS * LFN_UNITS_PER_PART> buffer{};
    char16_t* end_of_units = buffer.data();
    const std::size_t parts = std::min(run.size(), MOST_JOINED_PARTS);
    for (std::size_t i = 0; i < parts; ++i) {
        end_of_units = copy_lfn_units(run[run.size() - 1 - i], end_of_units);
    }
    const std::u16string_view units(buffer.data(), static_cast<std::size_t>(end_of_units - buffer.data()));
    JoinedName joined;
    const std::size_t nul = units.find(u'\0');
    joined.ended = nul != std::u16string::npos || (!units.empty() && units.back() == LFN_PADDING);
    std::size_t end = std::min(nul, units.size());
    while (end > 0 && units[end - 1] == LFN_PADDING) {
        --end;
    }
    joined.name = utf16_to_utf8(units.substr(0, end));
    return joined;
}

std::uint8_t checksum_of(ByteView entry) {
    return u8(entry, OFFSET_LFN_CHECKSUM);
}

// Characters an 8.3 name may hold besides letters, digits and the bytes from 0x80 on.
constexpr std::string_view SHORT_NAME_PUNCTUATION = "!#$%&'()-@^_`{}~";
// What an 8.3 name puts in place of a character it cannot hold.
constexpr std::uint8_t SHORT_NAME_REPLACEMENT = '_';
constexpr std::uint8_t FIRST_NON_ASCII = 0x80;

bool may_start_short_name(std::uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte >= FIRST_NON_ASCII ||
           byte == KANJI_E5 || SHORT_NAME_PUNCTUATION.find(static_cast<char>(byte)) != std::string_view::npos;
}

// The first byte an 8.3 name made from `long_name` starts with, when the long name settles it: its first
// character that is not a blank or a dot, upper-cased, or the replacement for one an 8.3 name cannot
// hold. Absent when that character is not ASCII (which byte stands for it depends on the code page).
std::optional<std::uint8_t> short_form_of_first(const std::string& long_name) {
    const auto first = long_name.find_first_not_of(" .");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const auto c = static_cast<unsigned char>(long_name[first]);
    if (c >= FIRST_NON_ASCII) {
        return std::nullopt;
    }
    const auto upper = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return may_start_short_name(upper) ? upper : SHORT_NAME_REPLACEMENT;
}

// True when the long name's checksum belongs to the 8.3 name whose first byte the delete overwrote: with
// the first byte the long name's own first character gives, or, where that depends on the code page, with
// any byte an 8.3 name may start with.
bool checksum_fits(std::uint8_t checksum, const std::string& long_name, ShortNameBytes name) {
    if (const auto first = short_form_of_first(long_name)) {
        name[0] = *first;
        return lfn_checksum(name) == checksum;
    }
    for (unsigned byte = 0; byte <= UINT8_MAX; ++byte) {
        name[0] = static_cast<std::uint8_t>(byte);
        if (may_start_short_name(name[0]) && lfn_checksum(name) == checksum) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string short_name(const ShortNameBytes& name, bool deleted, std::uint8_t case_flags) {
    ShortNameBytes bytes = name;
    if (bytes[0] == KANJI_E5) {
        bytes[0] = DELETED_MARK;
    }
    const std::span<const std::uint8_t> all(bytes);
    std::string base = latin1_text(all.first(BASE_BYTES), (case_flags & CASE_LOWER_BASE) != 0);
    if (deleted && !base.empty()) {
        // The first character may take several UTF-8 bytes.
        std::size_t first = 1;
        while (first < base.size() && (static_cast<unsigned char>(base[first]) & 0xC0) == 0x80) {
            ++first;
        }
        base.replace(0, first, "_");
    }
    const std::string extension =
        latin1_text(all.subspan(BASE_BYTES), (case_flags & CASE_LOWER_EXTENSION) != 0);
    return extension.empty() ? base : base + "." + extension;
}

std::uint8_t lfn_checksum(const ShortNameBytes& name) {
    unsigned sum = 0;
    for (std::uint8_t byte : name) {
        sum = (((sum & 1U) << 7) + (sum >> 1) + byte) & 0xFFU;
    }
    return static_cast<std::uint8_t>(sum);
}

bool is_long_name_entry(ByteView entry) {
    return (u8(entry, 11) & ATTR_LONG_NAME_MASK) == ATTR_LONG_NAME;
}

ShortNameBytes name_bytes(ByteView entry) {
    ShortNameBytes name{};
    for (std::size_t i = 0; i < SHORT_NAME_BYTES; ++i) {
        name[i] = u8(entry, i);
    }
    return name;
}

std::optional<std::string> live_long_name(const std::vector<ByteView>& run, const ShortNameBytes& name) {
    if (run.empty() || (u8(run.front(), 0) & LFN_LAST_PART) == 0) {
        return std::nullopt;
    }
    const std::size_t parts = u8(run.front(), 0) & LFN_ORDINAL_MASK;
    if (run.size() != parts) {
        return std::nullopt;
    }
    const std::uint8_t checksum = lfn_checksum(name);
    for (std::size_t i = 0; i < run.size(); ++i) {
        if ((u8(run[i], 0) & LFN_ORDINAL_MASK) != parts - i || checksum_of(run[i]) != checksum) {
            return std::nullopt;
        }
    }
    JoinedName joined = join_long_name(run);
    if (joined.name.empty()) {
        return std::nullopt;
    }
    return std::move(joined.name);
}

bool extension_matches(const std::string& long_name, const ShortNameBytes& name) {
    const std::string extension =
        to_upper_ascii(latin1_text(std::span<const std::uint8_t>(name).subspan(BASE_BYTES), false));
    const auto dot = long_name.rfind('.');
    if (extension.empty() || dot == std::string::npos) {
        return false;
    }
    // The first three characters after the dot (a character may take several UTF-8 bytes).
    std::string tail;
    std::size_t characters = 0;
    for (std::size_t i = dot + 1; i < long_name.size(); ++i) {
        const bool starts_character = (static_cast<unsigned char>(long_name[i]) & 0xC0) != 0x80;
        if (starts_character && ++characters > 3) {
            break;
        }
        tail += long_name[i];
    }
    return to_upper_ascii(tail) == extension;
}

std::optional<std::pair<std::string, std::string>> deleted_long_name(const std::vector<ByteView>& run,
                                                                     const ShortNameBytes& name) {
    if (run.empty()) {
        return std::nullopt;
    }
    const std::uint8_t checksum = checksum_of(run.front());
    for (ByteView part : run) {
        if (checksum_of(part) != checksum) {
            return std::nullopt;
        }
    }
    JoinedName joined = join_long_name(run);
    if (joined.name.empty() || !checksum_fits(checksum, joined.name, name)) {
        return std::nullopt;
    }
    const bool complete = joined.ended || extension_matches(joined.name, name);
    return std::pair{std::move(joined.name), std::string(complete ? "" : NOTE_LONG_NAME_CUT)};
}

std::string extension_key(const ShortNameBytes& name) {
    return to_upper_ascii(
        std::string(trim(latin1_text(std::span<const std::uint8_t>(name).subspan(BASE_BYTES), false))));
}

std::string join_notes(std::initializer_list<std::string_view> notes) {
    std::size_t length = 0;
    for (std::string_view note : notes) {
        length += note.size() + 2;
    }
    std::string joined;
    joined.reserve(length);
    for (std::string_view note : notes) {
        if (!note.empty()) {
            joined.append(joined.empty() ? "" : "; ").append(note);
        }
    }
    return joined;
}

} // namespace quillmere::fat32
