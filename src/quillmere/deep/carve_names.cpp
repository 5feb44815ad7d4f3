// The names and the list entries of carved files: a name from the file's own metadata where it carries
// one, else its type and where it lay, in a folder of its type under "\(carved)".
#include <array>
#include <chrono>
#include <iomanip>
#include <sstream>

#include "quillmere/deep/carvers/carvers.hpp"
#include "quillmere/text.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::deep {

namespace {

// Turns what a carver reports about a file into the entry that a list shows, and finds carvers by
// type. The parts meet in carved_entry: it cleans the title with name_worthy, falls back to kind
// and offset when nothing is left, and has make_carve_ref write the reference by which the file is
// read again. read_stamp and stamp_text spell times without colons, which name_worthy would turn
// into blanks, and latin1_text produces the UTF-8 that name_worthy insists on. carver_for searches
// the fixed table in carvers(), which is how the type in a reference leads back to its carver.
constexpr std::size_t MAX_NAME_BYTES = 120;
constexpr std::string_view REFUSED_IN_NAMES = "\\/:*?\"<>|";
constexpr std::string_view NOTE_SEPARATOR = "; ";
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;
constexpr unsigned char CONTINUATION_MASK = 0xC0;
constexpr unsigned char CONTINUATION_BITS = 0x80;

// Lengths and leading-byte patterns of UTF-8 sequences of two to four bytes.
struct Lead {
    unsigned char mask;
    unsigned char bits;
    std::size_t length;
};
// A leading byte fits one row at most, since the rows differ in how many top bits are set: 0xC3 &
// 0xE0 is 0xC0, so 0xC3 opens a sequence of two bytes.
constexpr std::array<Lead, 3> UTF8_LEADS{{{0xE0, 0xC0, 2}, {0xF0, 0xE0, 3}, {0xF8, 0xF0, 4}}};

bool valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // A length still 0 after the patterns means a stray continuation byte or a value of 0xF8
        // and up; returning there also keeps the loop from standing still.
        std::size_t length = lead < CONTINUATION_BITS ? 1 : 0;
        for (const Lead& pattern : UTF8_LEADS) {
            if ((lead & pattern.mask) == pattern.bits) {
                length = pattern.length;
            }
        }
        if (length == 0 || at + length > text.size()) {
            return false;
        }
        for (std::size_t next = 1; next < length; ++next) {
            if ((static_cast<unsigned char>(text[at + next]) & CONTINUATION_MASK) != CONTINUATION_BITS) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
void cut_utf8(std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return;
    }
    // text[end] is the first byte to be dropped. If it continues a sequence, the cut moves back to
    // that sequence's leading byte: with a two-byte letter at 119 and 120 and a limit of 120, the
    // text ends at 119.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & CONTINUATION_MASK) == CONTINUATION_BITS) {
        --end;
    }
    text.resize(end);
}

bool refused(unsigned char character) {
    return character < FIRST_PRINTABLE || character == DELETE_CHARACTER ||
           REFUSED_IN_NAMES.find(static_cast<char>(character)) != std::string_view::npos;
}

} // namespace

// Each run of refused characters and spaces becomes one space, and none is put at the front: "a:b
// c." gives "a b c". An empty result means that the text was not UTF-8 or that nothing usable was
// left, so the caller needs another name.
std::string name_worthy(std::string_view text) {
    if (!valid_utf8(text)) {
        return {};
    }
    std::string name;
    for (const char character : text) {
        const bool blank = refused(static_cast<unsigned char>(character)) || character == ' ';
        if (!blank) {
            name.push_back(character);
        } else if (!name.empty() && name.back() != ' ') {
            name.push_back(' ');
        }
    }
    // The cut comes before the trimming because it can leave a space or a dot at the new end,
    // which Windows does not keep in a file name.
    cut_utf8(name, MAX_NAME_BYTES);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    while (!name.empty() && name.front() == '.') {
        name.erase(0, 1);
    }
    return name;
}

std::optional<Stamp> read_stamp(std::string_view text) {
    // "YYYY:MM:DD HH:MM:SS"
    constexpr std::size_t STAMP_LENGTH = 19;
    constexpr std::array<std::size_t, 6> FIELD_AT{0, 5, 8, 11, 14, 17};
    constexpr std::array<std::size_t, 6> FIELD_WIDTH{4, 2, 2, 2, 2, 2};
    constexpr std::array<std::uint64_t, 6> FIELD_MAX{9999, 12, 31, 23, 59, 60};
    if (text.size() < STAMP_LENGTH) {
        return std::nullopt;
    }
    std::array<std::uint64_t, 6> fields{};
    for (std::size_t index = 0; index < fields.size(); ++index) {
        const auto value = parse_decimal(text.substr(FIELD_AT[index], FIELD_WIDTH[index]));
        // Month and day, fields 1 and 2, may not be zero, while hours, minutes and seconds may.
        if (!value || *value > FIELD_MAX[index] || (index > 0 && index < 3 && *value == 0)) {
            return std::nullopt;
        }
        fields[index] = *value;
    }
    using namespace std::chrono;
    const year_month_day date{year{static_cast<int>(fields[0])}, month{static_cast<unsigned>(fields[1])},
                              day{static_cast<unsigned>(fields[2])}};
    // The table's limits allow 31 days in every month; date.ok() turns down days such as 30
    // February.
    if (!date.ok() || fields[0] == 0) {
        return std::nullopt;
    }
    std::string shown(text.substr(0, STAMP_LENGTH));
    shown[4] = '-';
    shown[7] = '-';
    shown[13] = '-';
    shown[16] = '-';
    // A second of 60 is accepted and carries over: 23:59:60 becomes midnight of the next day in
    // `when`, while the text keeps the 60.
    const DateTime when = sys_days{date} + hours{fields[3]} + minutes{fields[4]} + seconds{fields[5]};
    return Stamp{.text = shown, .when = when};
}

std::string stamp_text(DateTime when) {
    using namespace std::chrono;
    constexpr int TWO_DIGITS = 2;
    constexpr int FOUR_DIGITS = 4;
    // Rounding down, not towards zero, keeps the time of day from going negative for moments
    // before 1970.
    const auto days = floor<std::chrono::days>(when);
    const year_month_day date{days};
    const hh_mm_ss time{floor<seconds>(when - days)};
    std::ostringstream text;
    text << std::setfill('0') << std::setw(FOUR_DIGITS) << static_cast<int>(date.year()) << '-'
         << std::setw(TWO_DIGITS) << static_cast<unsigned>(date.month()) << '-' << std::setw(TWO_DIGITS)
         << static_cast<unsigned>(date.day()) << ' ' << std::setw(TWO_DIGITS) << time.hours().count() << '-'
         << std::setw(TWO_DIGITS) << time.minutes().count() << '-' << std::setw(TWO_DIGITS)
         << time.seconds().count();
    return text.str();
}

DeletedEntry carved_entry(FileSystem file_system, const Carver& carver, std::uint64_t offset,
                          const Carved& carved) {
    std::string stem = name_worthy(carved.title);
    std::string notes(NOTE_CARVED);
    if (!carved.note.empty()) {
        notes += std::string(NOTE_SEPARATOR) + carved.note;
    }
    // A gap of 0 stands for a file in one piece; make_carve_ref applies the same test.
    if (carved.gap != 0) {
        notes += std::string(NOTE_SEPARATOR) + "found in two pieces: its bytes from byte " +
                 group_digits(carved.second_at) + " on lie " + group_digits(carved.gap) +
                 " bytes further on, where its structure goes on";
    }
    // A walk may name a narrower kind or extension than its carver's own. The kind chosen here
    // also names the folder and, without a title, the file.
    const std::string kind = carved.kind.empty() ? std::string(carver.type()) : carved.kind;
    const std::string extension =
        carved.extension.empty() ? std::string(carver.extension()) : carved.extension;
    if (stem.empty()) {
        stem = kind + " at " + std::to_string(offset);
    }
    // The reference takes carver.type(), not `kind`, because parse_carve_ref hands that field to
    // carver_for, which knows carvers by their type only.
    return DeletedEntry{.name = stem + "." + extension,
                        .folder = std::string(CARVED_FOLDER) + "\\" + kind,
                        .size_bytes = carved.length,
                        .modified = carved.modified,
                        .status = carved.status,
                        .file_system = file_system,
                        .ref = make_carve_ref(offset, carver.type(), carved),
                        .is_dir = false,
                        .notes = std::move(notes)};
}

// Latin-1 values equal their Unicode code points, so each byte is appended as the character of
// that number: 0xE9 becomes U+00E9. The text ends at the first zero byte, or at the end of the
// view if there is none.
std::string latin1_text(ByteView text) {
    std::string out;
    for (const std::byte value : text) {
        if (value == std::byte{0}) {
            break;
        }
        append_utf8(out, std::to_integer<char32_t>(value));
    }
    return out;
}

// The table is static, so the span stays valid after the return. A new carver must be added here,
// or neither a search by type nor a reference can reach it.
std::span<const Carver* const> carvers() {
    static const std::array ALL{
        &jpeg_carver(), &png_carver(),     &zip_carver(),       &gif_carver(),
        &bmp_carver(),  &isobmff_carver(), &riff_carver(),      &pdf_carver(),
        &tiff_carver(), &ole2_carver(),    &sqlite_carver(),    &ogg_carver(),
        &flac_carver(), &mp3_carver(),     &seven_zip_carver(), &rar_carver(),
    };
    return ALL;
}

const Carver* carver_for(std::string_view type) {
    for (const Carver* carver : carvers()) {
        if (carver->type() == type) {
            return carver;
        }
    }
    return nullptr;
}

} // namespace quillmere::deep
