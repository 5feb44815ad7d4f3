// The rescue map's text: heading comments, a status line ("current_pos current_status current_pass") and
// one line per block ("pos size status"). Numbers are C-style integers (decimal, 0x hexadecimal or 0
// octal); '#' at the start of a line or after white space begins a comment.
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/imaging.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// Each character accepted here is cast straight to BlockStatus, and to_text casts it back, so this
// list and the enumerator values have to change together.
constexpr std::string_view BLOCK_STATUSES = "?*/-+";
// Cast to CopyPhase in the same way. It accepts 'F' and 'G' besides the block characters, so a
// phase cannot be checked against BLOCK_STATUSES.
constexpr std::string_view PHASE_STATUSES = "?*/-FG+";
constexpr unsigned HEX_BASE = 16;
constexpr unsigned OCTAL_BASE = 8;
constexpr unsigned DECIMAL_BASE = 10;
// Far more blocks than any real map holds: a bound on the work a damaged or hostile file can cause.
constexpr std::size_t MAX_BLOCKS = 10'000'000;

// The fields are views into the text given to parse, so a MapLine must not outlive that text.
struct MapLine {
    std::size_t number = 0; // 1-based, for the sentences
    std::vector<std::string_view> fields;
};

// A '#' inside a field is kept: "a#b" stays whole, while "a #b" is cut to "a ".
std::string_view without_comment(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
            return line.substr(0, i);
        }
    }
    return line;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        // Carriage return counts as white space, so a map with CRLF line ends gives the same
        // fields as one with LF.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) {
            ++i;
        }
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            ++i;
        }
        // Trailing white space brings the scan to the end with nothing collected; without this
        // test it would add an empty field.
        if (i > start) {
            fields.push_back(line.substr(start, i - start));
        }
    }
    return fields;
}

std::vector<MapLine> lines_of(std::string_view text) {
    std::vector<MapLine> lines;
    std::size_t number = 0;
    for (const std::string_view raw : split_at(text, '\n')) {
        // Counted before blank and comment lines are dropped, so an error message gives the line's
        // place in the file itself.
        ++number;
        auto fields = fields_of(without_comment(raw));
        if (!fields.empty()) {
            lines.push_back({number, std::move(fields)});
        }
    }
    return lines;
}

// Being noreturn lets callers go on after a failed check, for example to dereference an optional,
// without a branch of their own.
[[noreturn]] void refuse(const MapLine& line, std::string_view why) {
    throw MapError("line " + std::to_string(line.number) + " of the map " + std::string(why) +
                   ": it is not a rescue map this program can trust.");
}

// Gives no value for empty text, a digit outside the base or a result past 64 bits. "0x1F" gives 1
// * 16 + 15 = 31, "010" gives 8, and "08" is refused because 8 is no octal digit.
std::optional<std::uint64_t> parse_integer(std::string_view text) {
    unsigned base = DECIMAL_BASE;
    // A bare "0x" is too short for this branch; it falls to the octal one, where 'x' is refused as
    // a digit.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = HEX_BASE;
        text.remove_prefix(2);
    } else if (text.size() > 1 && text[0] == '0') {
        base = OCTAL_BASE;
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> value = 0;
    for (const char c : text) {
        // Starting at the base marks the character as invalid until a branch below gives it a
        // value, so one comparison catches both foreign characters and digits too large for the
        // base.
        unsigned digit = base;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a') + DECIMAL_BASE;
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A') + DECIMAL_BASE;
        }
        if (digit >= base) {
            return std::nullopt;
        }
        value = checked_mul(*value, base);
        value = value ? checked_add(*value, digit) : std::nullopt;
        if (!value) {
            return std::nullopt;
        }
    }
    return value;
}

std::uint64_t number_field(const MapLine& line, std::size_t index, std::string_view what) {
    const auto value = parse_integer(line.fields[index]);
    if (!value) {
        refuse(line, "has a " + std::string(what) + " that is not a number");
    }
    return *value;
}

char status_field(const MapLine& line, std::size_t index, std::string_view allowed) {
    const std::string_view field = line.fields[index];
    if (field.size() != 1 || allowed.find(field[0]) == std::string_view::npos) {
        refuse(line,
               "has the status '" + std::string(field) + "', which is not one of " + std::string(allowed));
    }
    return field[0];
}

// The pass may be left out and then counts as 1. Unlike the position, it is read with
// parse_decimal, and it is held to 32 bits before the narrowing cast.
void read_status_line(const MapLine& line, RescueMap& map) {
    if (line.fields.size() < 2 || line.fields.size() > 3) {
        refuse(line, "should be the status line (position, status and pass)");
    }
    map.current_pos = number_field(line, 0, "position");
    map.phase = static_cast<CopyPhase>(status_field(line, 1, PHASE_STATUSES));
    map.pass = 1;
    if (line.fields.size() == 3) {
        const auto pass = parse_decimal(line.fields[2]);
        if (!pass || *pass == 0 || *pass > UINT32_MAX) {
            refuse(line, "has a pass that is not a positive decimal number");
        }
        map.pass = static_cast<unsigned>(*pass);
    }
}

// `expected_pos` is the end of the previous block, or 0 for the first. Requiring an exact match is
// what makes the parsed blocks sorted and contiguous, which the searches in RescueMap rely on.
MapBlock read_block(const MapLine& line, std::uint64_t expected_pos) {
    if (line.fields.size() != 3) {
        refuse(line, "should be a block (position, size and status)");
    }
    const MapBlock block{number_field(line, 0, "position"), number_field(line, 1, "size"),
                         static_cast<BlockStatus>(status_field(line, 2, BLOCK_STATUSES))};
    // An empty block would let two blocks begin at the same position.
    if (block.size == 0) {
        refuse(line, "has a block of size 0");
    }
    if (block.pos < expected_pos) {
        refuse(line, "has a block that overlaps the one before it");
    }
    if (block.pos > expected_pos) {
        refuse(line, "has a block that leaves a gap after the one before it");
    }
    // Written as a subtraction because pos + size could itself wrap. Once this passes, the caller
    // can add the two without overflow.
    if (block.size > UINT64_MAX - block.pos) {
        refuse(line, "has a block that ends past the largest possible position");
    }
    return block;
}

std::string hex(std::uint64_t value, int width) {
    std::ostringstream text;
    text << "0x" << std::uppercase << std::hex;
    // The width holds for the next output only, so it is set after "0x" is written. It is a
    // minimum: 0x1A00 with width 8 becomes "0x00001A00", and longer values are not cut.
    text.width(width);
    text.fill('0');
    text << value;
    return text.str();
}

constexpr int POSITION_DIGITS = 8;

} // namespace

// The first line left after comments is the status line and every later one a block. `end` carries
// the end of each block into the check of the next, so coverage is proved from 0 up to
// `source_size`.
RescueMap RescueMap::parse(std::string_view text, std::uint64_t source_size) {
    const std::vector<MapLine> lines = lines_of(text);
    if (lines.empty()) {
        throw MapError("the map is empty: it is not a rescue map this program can trust.");
    }
    RescueMap map;
    map.size_ = source_size;
    read_status_line(lines.front(), map);
    std::uint64_t end = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Counts merged blocks, not lines, and is tested before the line is read.
        if (map.blocks_.size() >= MAX_BLOCKS) {
            refuse(lines[i], "goes past " + group_digits(MAX_BLOCKS) + " blocks");
        }
        const MapBlock block = read_block(lines[i], end);
        end = block.pos + block.size;
        if (!map.blocks_.empty() && map.blocks_.back().status == block.status) {
            map.blocks_.back().size += block.size; // the format allows neighbours of one status
        } else {
            map.blocks_.push_back(block);
        }
    }
    // A map with only a status line ends at 0, so it passes only for an empty source.
    if (end != source_size) {
        throw MapError("the map covers " + group_digits(end) + " bytes but the source has " +
                       group_digits(source_size) +
                       " bytes: it belongs to another source. Give the map of this source, or a new map "
                       "file name to start over.");
    }
    // A position past the end is reset rather than refused; one equal to the source size is kept.
    if (map.current_pos > source_size) {
        map.current_pos = 0;
    }
    return map;
}

// The heading goes in unchanged. Its lines must be comments or blank, or parse would take the
// first other line as the status line.
std::string RescueMap::to_text(std::string_view heading) const {
    std::string text(heading);
    text += "# current_pos  current_status  current_pass\n";
    text += hex(current_pos, POSITION_DIGITS) + "     " + static_cast<char>(phase) + "               " +
            std::to_string(pass) + "\n";
    text += "#      pos        size  status\n";
    for (const MapBlock& block : blocks_) {
        text += hex(block.pos, POSITION_DIGITS) + "  " + hex(block.size, POSITION_DIGITS) + "  " +
                static_cast<char>(block.status) + "\n";
    }
    return text;
}

} // namespace quillmere
