// Cross-reference sections: the fields a trailer (or a cross-reference stream's dictionary) gives, and the
// entries of a cross-reference stream decoded from its fixed-width fields, PNG row predictors undone.
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/pdf.hpp"

namespace quillmere::deep::pdf {

namespace {

constexpr std::size_t FIELD_COUNT = 3;
// Eight bytes fill the 64-bit value that field() builds; a wider field would lose its leading
// bytes.
constexpr std::int64_t MAX_FIELD_WIDTH = 8;
constexpr std::int64_t NO_PREDICTOR = 1;
constexpr std::int64_t FIRST_PNG_PREDICTOR = 10;
constexpr std::int64_t LAST_PNG_PREDICTOR = 15;
constexpr std::uint64_t MAX_SECTION_ENTRIES = std::uint64_t{1} << 22;
constexpr std::uint64_t TYPE_FREE = 0;
constexpr std::uint64_t TYPE_IN_USE = 1;
constexpr std::uint64_t TYPE_COMPRESSED = 2;

// The values are the filter bytes as stored at the head of each row, so unpredict casts the byte
// straight to this type and leaves unknown ones to its default case.
enum class RowFilter : std::uint8_t { none = 0, sub = 1, up = 2, average = 3, paeth = 4 };

// Takes a pointer so that the result of find() can be passed unchecked. A missing key, another
// kind of value and a negative number all come back absent, and where the caller uses value_or
// they all become the default.
std::optional<std::uint64_t> non_negative(const Value* value) {
    if (value == nullptr || value->kind != Value::Kind::integer || value->number < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(value->number);
}

// Picks the neighbour nearest to left + above - corner. With left 10, above 20 and corner 12 the
// estimate is 18, the distances are 8, 2 and 6, and above wins. Ties go to left, then above; the
// order is part of the PNG format, and changing it would decode wrong bytes. The sums are done in
// int because the estimate can leave the range of a byte.
std::uint8_t paeth(std::uint8_t left, std::uint8_t above, std::uint8_t corner) {
    const int estimate = int{left} + int{above} - int{corner};
    const int to_left = std::abs(estimate - left);
    const int to_above = std::abs(estimate - above);
    const int to_corner = std::abs(estimate - corner);
    if (to_left <= to_above && to_left <= to_corner) {
        return left;
    }
    return to_above <= to_corner ? above : corner;
}

// Undoes PNG row prediction over rows of `columns` bytes, each led by its filter byte (one byte per pixel,
// as cross-reference streams are written); absent when a filter byte is unknown or a row is cut short.
std::optional<std::string> unpredict(std::string_view data, std::uint64_t columns) {
    // One more than the data bytes, for the filter byte. The caller has already matched columns to
    // the entry width, at most 24, so the sum cannot wrap.
    const std::uint64_t row = columns + 1;
    if (columns == 0 || data.size() % row != 0) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(data.size() / row * columns);
    // The first row has no row above it and is predicted from zeros.
    std::string above(columns, '\0');
    for (std::size_t at = 0; at < data.size(); at += row) {
        const auto filter = static_cast<std::uint8_t>(data[at]);
        std::string line(data.substr(at + 1, columns));
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto raw = static_cast<std::uint8_t>(line[i]);
            // The line is decoded in place from left to right, so line[i - 1] is already the
            // restored byte, as the filters require, while line[i] is still the stored one.
            const auto left = i > 0 ? static_cast<std::uint8_t>(line[i - 1]) : std::uint8_t{0};
            const auto up = static_cast<std::uint8_t>(above[i]);
            const auto corner = i > 0 ? static_cast<std::uint8_t>(above[i - 1]) : std::uint8_t{0};
            std::uint8_t add = 0;
            switch (static_cast<RowFilter>(filter)) {
            case RowFilter::none:
                break;
            case RowFilter::sub:
                add = left;
                break;
            case RowFilter::up:
                add = up;
                break;
            case RowFilter::average:
                // The sum is an int and may pass 255 before it is halved: 200 and 100 give 150.
                add = static_cast<std::uint8_t>((left + up) / 2);
                break;
            case RowFilter::paeth:
                add = paeth(left, up, corner);
                break;
            default:
                return std::nullopt;
            }
            // Addition is modulo 256, as in PNG: a stored 250 with a prediction of 10 gives 4.
            line[i] = static_cast<char>(static_cast<std::uint8_t>(raw + add));
        }
        out += line;
        // The next row is predicted from restored bytes, not stored ones. The line must be
        // appended to the output before it is moved away here.
        above = std::move(line);
    }
    return out;
}

// The data with the stream's predictor undone; absent for a predictor that is not undone here.
std::optional<std::string> predicted(const Value& dict, std::string_view data, std::uint64_t row_bytes) {
    const Value* parms = dict.find("DecodeParms");
    if (parms == nullptr || parms->kind != Value::Kind::dict) {
        return std::string(data);
    }
    const auto predictor = non_negative(parms->find("Predictor")).value_or(NO_PREDICTOR);
    if (predictor == NO_PREDICTOR) {
        return std::string(data);
    }
    const auto columns = non_negative(parms->find("Columns")).value_or(1);
    const auto colors = non_negative(parms->find("Colors")).value_or(1);
    const auto bits = non_negative(parms->find("BitsPerComponent")).value_or(8);
    // Accepts one 8-bit component per pixel, which lets unpredict take the byte just before as the
    // left neighbour, and a predictor row exactly one entry wide. The number within the PNG range
    // is not used further, since each row names its own filter.
    if (predictor < FIRST_PNG_PREDICTOR || predictor > LAST_PNG_PREDICTOR || colors != 1 || bits != 8 ||
        columns != row_bytes) {
        return std::nullopt;
    }
    return unpredict(data, columns);
}

// Reads a big-endian number: bytes 01 F4 give 500. A width of 0 gives 0. The caller must have
// checked that the bytes are inside the data.
std::uint64_t field(std::string_view data, std::size_t at, std::uint64_t width) {
    std::uint64_t value = 0;
    for (std::uint64_t i = 0; i < width; ++i) {
        value = (value << 8U) | static_cast<std::uint8_t>(data[at + i]);
    }
    return value;
}

} // namespace

void read_trailer(const Value& trailer, Section& section) {
    section.previous = non_negative(trailer.find("Prev"));
    section.stream = non_negative(trailer.find("XRefStm"));
    const Value* info = trailer.find("Info");
    // An encrypted file's strings are encrypted too: its title would read as noise.
    if (info != nullptr && info->kind == Value::Kind::ref && trailer.find("Encrypt") == nullptr) {
        section.info = static_cast<std::uint64_t>(info->number);
    }
}

// Gives either the whole list or nothing: one malformed width, range, row or type drops the
// section. With W [1 2 1] a row is 4 bytes, and 01 01 F4 00 reads as an object in use at offset
// 500, generation 0.
std::optional<std::vector<XrefEntry>> stream_entries(const Value& dict, std::string_view data) {
    const Value* widths = dict.find("W");
    const auto size = non_negative(dict.find("Size"));
    if (widths == nullptr || widths->members.size() != FIELD_COUNT || !size) {
        return std::nullopt;
    }
    std::array<std::uint64_t, FIELD_COUNT> width{};
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        const auto w = non_negative(&widths->members[i]);
        if (!w || *w > MAX_FIELD_WIDTH) {
            return std::nullopt;
        }
        width[i] = *w;
    }
    const std::uint64_t row = width[0] + width[1] + width[2];
    // Pairs of a first object number and a count. Without Index there is one range from 0 to Size;
    // an Index of [0 1 5 2] covers objects 0, 5 and 6.
    std::vector<std::uint64_t> index{0, *size};
    if (const Value* ranges = dict.find("Index"); ranges != nullptr) {
        index.clear();
        for (const Value& bound : ranges->members) {
            const auto number = non_negative(&bound);
            if (!number) {
                return std::nullopt;
            }
            index.push_back(*number);
        }
    }
    const auto rows = predicted(dict, data, row);
    // A row of no bytes must be refused: the bounds check in the loop would never fail, and
    // entries would be made up without using any data.
    if (row == 0 || index.size() % 2 != 0 || !rows) {
        return std::nullopt;
    }
    std::vector<XrefEntry> entries;
    std::size_t at = 0;
    for (std::size_t range = 0; range < index.size(); range += 2) {
        const std::uint64_t first = index[range];
        const std::uint64_t count = index[range + 1];
        // Keeps first + n small. The limit applies to each range by itself; the total is held down
        // by the data, as every entry uses up at least one byte.
        if (count > MAX_SECTION_ENTRIES || first > MAX_SECTION_ENTRIES) {
            return std::nullopt;
        }
        // The position carries on from one range to the next, because rows are stored back to back
        // with no gap where the object numbers jump.
        for (std::uint64_t n = 0; n < count; ++n, at += row) {
            if (at + row > rows->size()) {
                return std::nullopt;
            }
            // A type field of width 0 means that every entry is in use, so the 0 that field()
            // would give, which means free, must not be taken.
            const std::uint64_t type = width[0] == 0 ? TYPE_IN_USE : field(*rows, at, width[0]);
            const std::uint64_t second = field(*rows, at + width[0], width[1]);
            const std::uint64_t third = field(*rows, at + width[0] + width[1], width[2]);
            // Free entries use up their row and their number but are not listed.
            if (type == TYPE_IN_USE || type == TYPE_COMPRESSED) {
                // For a compressed object the second field is the number of the object stream
                // holding it, not a file position; info_title looks that number up in turn. The
                // third field is then an index within that stream, so no generation is taken from
                // it.
                entries.push_back({.number = first + n,
                                   .offset = second,
                                   .generation = type == TYPE_IN_USE ? static_cast<std::uint32_t>(third) : 0,
                                   .compressed = type == TYPE_COMPRESSED});
            } else if (type != TYPE_FREE) {
                return std::nullopt;
            }
        }
    }
    return entries;
}

} // namespace quillmere::deep::pdf
