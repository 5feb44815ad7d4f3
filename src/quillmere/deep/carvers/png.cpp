// PNG: the signature, then chunks (length, type, data, CRC-32 of type and data) up to IEND. Every chunk's
// CRC is checked, so a whole file is proven byte for byte; the first chunk whose length, type or CRC does
// not check is where the file broke. A "Title" text chunk names the file, a tIME chunk dates it.
#include <algorithm>
#include <array>
#include <chrono>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

// Holds no NUL byte, so the view built from the literal keeps all eight bytes.
constexpr std::string_view SIGNATURE = "\x89PNG\r\n\x1a\n";
constexpr std::string_view HEADER_TYPE = "IHDR";
constexpr std::string_view END_TYPE = "IEND";
constexpr std::string_view TEXT_TYPE = "tEXt";
constexpr std::string_view TIME_TYPE = "tIME";
constexpr std::string_view TITLE_KEYWORD = "Title";
constexpr std::uint32_t HEADER_LENGTH = 13;
constexpr std::uint32_t MAX_CHUNK_LENGTH = 0x7FFFFFFFU; // the format's own limit
constexpr std::uint64_t LENGTH_AND_TYPE = 8;
constexpr std::uint64_t CRC_BYTES = 4;
constexpr std::size_t TYPE_BYTES = 4;
constexpr std::size_t MAX_TEXT_READ = 1024;
constexpr std::uint32_t TIME_LENGTH = 7;
constexpr unsigned char LATIN1_HIGH = 0x80;
constexpr unsigned char UTF8_TWO_BYTE_LEAD = 0xC0;
constexpr unsigned char UTF8_CONTINUATION = 0x80;
constexpr unsigned char SIX_BITS = 0x3F;

bool is_letter(std::byte value) {
    const auto c = std::to_integer<unsigned char>(value);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Just the eight bytes that lead a chunk; its data stays in the reader and is found from the
// chunk's position, which callers pass alongside.
struct Chunk {
    std::uint32_t length = 0;
    std::array<std::byte, TYPE_BYTES> type{};

    [[nodiscard]] bool is(std::string_view word) const { return bytes_equal(type, 0, word); }
};

// The CRC of the chunk at `at` checks.
bool crc_checks(CarveReader& reader, std::uint64_t at, const Chunk& chunk) {
    // The type is already in memory, so it is fed in first and the sum is carried on through the
    // data; the length field is not covered. A failed read of the data or of the stored sum counts
    // as a mismatch.
    const auto state =
        crc32_carried(reader, at + LENGTH_AND_TYPE, chunk.length, crc32_update(CRC32_START, chunk.type));
    const auto stored = reader.be32(at + LENGTH_AND_TYPE + chunk.length);
    return state && stored && *stored == crc32_final(*state);
}

// Latin-1 codes equal the first 256 code points, so two UTF-8 bytes are enough: 0xE9 becomes 0xC0
// | 3 and 0x80 | 0x29, that is C3 A9.
std::string latin1_to_utf8(ByteView text) {
    std::string out;
    for (const std::byte value : text) {
        const auto c = std::to_integer<unsigned char>(value);
        if (c < LATIN1_HIGH) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(UTF8_TWO_BYTE_LEAD | (c >> 6U)));
            out.push_back(static_cast<char>(UTF8_CONTINUATION | (c & SIX_BITS)));
        }
    }
    return out;
}

// What the file says of itself in the chunk at `at`.
void read_names(CarveReader& reader, std::uint64_t at, const Chunk& chunk, Carved& carved) {
    const std::vector<std::byte> data =
        reader.bytes(at + LENGTH_AND_TYPE, std::min<std::size_t>(chunk.length, MAX_TEXT_READ));
    // The NUL that ends the keyword is required, so a longer keyword such as "Titles" does not
    // match; the size test comes first to keep that index in range. The first title that is not
    // empty is kept. Text beyond MAX_TEXT_READ, which counts the keyword too, is cut off.
    if (chunk.is(TEXT_TYPE) && bytes_equal(data, 0, TITLE_KEYWORD) && data.size() > TITLE_KEYWORD.size() &&
        data[TITLE_KEYWORD.size()] == std::byte{0} && carved.title.empty()) {
        carved.title = latin1_to_utf8(ByteView(data).subspan(TITLE_KEYWORD.size() + 1));
    }
    if (chunk.is(TIME_TYPE) && chunk.length == TIME_LENGTH && data.size() == TIME_LENGTH) {
        using namespace std::chrono;
        // The year is two bytes, high byte first: 07 E8 is 2024.
        const year_month_day date{year{(std::to_integer<int>(data[0]) << 8) | std::to_integer<int>(data[1])},
                                  month{std::to_integer<unsigned>(data[2])},
                                  day{std::to_integer<unsigned>(data[3])}};
        // Turns down dates such as month 0 or 30 February, leaving the time as it was. Hours,
        // minutes and seconds are simply added, so a leap second of 60 runs into the next minute.
        // A later valid tIME chunk replaces an earlier one.
        if (date.ok()) {
            carved.modified = sys_days{date} + hours{std::to_integer<int>(data[4])} +
                              minutes{std::to_integer<int>(data[5])} + seconds{std::to_integer<int>(data[6])};
        }
    }
}

// Checks only the length limit and that the type is four ASCII letters. Whether the data is
// present and its CRC matches is for the caller to test.
std::optional<Chunk> chunk_at(CarveReader& reader, std::uint64_t at) {
    Chunk chunk;
    const auto length = reader.be32(at);
    if (!length || *length > MAX_CHUNK_LENGTH || !reader.read(at + 4, chunk.type) ||
        !std::ranges::all_of(chunk.type, is_letter)) {
        return std::nullopt;
    }
    chunk.length = *length;
    return chunk;
}

class PngCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "png"; }
    [[nodiscard]] std::string_view extension() const override { return "png"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        // The 4 steps over the first chunk's length field to reach its type.
        return bytes_equal(head, 0, SIGNATURE) && bytes_equal(head, SIGNATURE.size() + 4, HEADER_TYPE);
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        std::uint64_t at = SIGNATURE.size();
        const auto header = chunk_at(reader, at);
        // Until the header chunk checks there is no file to report, so the result is absent; after
        // that, damage gives a broken file with the names found so far.
        if (!header || !header->is(HEADER_TYPE) || header->length != HEADER_LENGTH ||
            !crc_checks(reader, at, *header)) {
            return std::nullopt; // not a PNG start
        }
        Carved names;
        while (true) {
            // The first round reads the header chunk again, since the position has not moved, so
            // it takes the same path as the others.
            const auto chunk = chunk_at(reader, at);
            if (!chunk) {
                return named(carved_broken(at, "a chunk's length or type is not valid"), names);
            }
            // For the header chunk at 8 this is 8 + 8 + 13 + 4 = 33, where the next chunk begins.
            const std::uint64_t end = at + LENGTH_AND_TYPE + chunk->length + CRC_BYTES;
            // Tested before the CRC, which would also fail on a cut-off chunk and give the wrong
            // reason.
            if (!reader.holds(at, end - at)) {
                return named(carved_broken(at, "a chunk runs past the end of the volume"), names);
            }
            if (!crc_checks(reader, at, *chunk)) {
                return named(carved_broken(at, "a chunk's CRC does not match"), names);
            }
            // Comes after the CRC check so that a title or date is taken only from a chunk that
            // matched.
            read_names(reader, at, *chunk, names);
            if (chunk->is(END_TYPE)) {
                return named(carved_whole(end), names);
            }
            // Moves on only past a chunk that checked, so a broken result is always given the end
            // of the last good chunk.
            at = end;
        }
    }

private:
    // The title and date are gathered in a separate Carved because the outcome is built only when
    // the walk stops; just these two fields are copied over.
    static Carved named(Carved carved, const Carved& names) {
        carved.title = names.title;
        carved.modified = names.modified;
        return carved;
    }
};

} // namespace

const Carver& png_carver() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const PngCarver carver;
    return carver;
}

} // namespace quillmere::deep
