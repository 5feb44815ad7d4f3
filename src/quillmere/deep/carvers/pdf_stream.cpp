// A PDF stream's data: where it begins after the "stream" keyword, whether it is Flate-compressed, and the
// check of Flate data (a zlib stream: its header, its deflate data, its Adler-32).
#include "quillmere/deep/carvers/inflate.hpp"
#include "quillmere/deep/carvers/pdf.hpp"

namespace quillmere::deep::pdf {

namespace {

constexpr std::uint64_t MAX_DECODED = std::uint64_t{1} << 32;
constexpr std::uint8_t ZLIB_DEFLATE = 8;
constexpr std::uint8_t ZLIB_MAX_WINDOW = 7;
constexpr std::uint8_t ZLIB_PRESET_DICTIONARY = 0x20;
constexpr unsigned ZLIB_CHECK_MODULUS = 31;
constexpr std::uint64_t ZLIB_HEADER = 2;
constexpr std::uint64_t ADLER_BYTES = 4;

} // namespace

// At most one line end is stepped over: CR LF, a lone LF or a lone CR. Any later newline stays
// part of the data, and with no line end `at` comes back unchanged.
std::uint64_t stream_data(CarveReader& reader, std::uint64_t at) {
    if (reader.byte(at) == '\r') {
        ++at;
    }
    if (reader.byte(at) == '\n') {
        ++at;
    }
    return at;
}

// A one-element array counts the same as a bare name. A missing filter, a reference or a chain of
// two or more gives false, because inflating once would not check such data.
bool is_flate(const Value& dict) {
    const Value* filter = dict.find("Filter");
    if (filter != nullptr && filter->kind == Value::Kind::array && filter->members.size() == 1) {
        filter = &filter->members.front();
    }
    return filter != nullptr && filter->is_name("FlateDecode");
}

// For example 0x78 0x9C passes: method 8, window 7, 0x789C = 30876 = 31 * 996, and the preset
// dictionary bit is clear. Bytes beyond the limit give false.
bool starts_as_zlib(CarveReader& reader, std::uint64_t data) {
    const auto method = reader.byte(data);
    const auto flags = reader.byte(data + 1);
    return method && flags && (*method & 0x0FU) == ZLIB_DEFLATE && (*method >> 4U) <= ZLIB_MAX_WINDOW &&
           ((unsigned{*method} << 8U) | *flags) % ZLIB_CHECK_MODULUS == 0 &&
           (*flags & ZLIB_PRESET_DICTIONARY) == 0;
}

std::optional<std::uint64_t> zlib_end(CarveReader& reader, std::uint64_t data, std::size_t keep,
                                      std::string& decoded, std::string& why) {
    // The walk calls this without testing the header first when a stream's /Length is a reference,
    // so the test has to be made here too.
    if (!starts_as_zlib(reader, data)) {
        why = "a compressed stream does not begin with a zlib header";
        return std::nullopt;
    }
    const auto inflated = inflate_check(reader, data + ZLIB_HEADER, MAX_DECODED, keep);
    if (!inflated) {
        why = "a compressed stream's data does not decode";
        return std::nullopt;
    }
    if (reader.be32(inflated->end) != inflated->adler) {
        why = "a compressed stream's Adler-32 does not match its data";
        return std::nullopt;
    }
    // Larger output leaves `decoded` untouched, though its checksum was still compared. The walk
    // passes a `keep` of 0 for streams other than cross-reference ones.
    if (inflated->size <= keep) {
        decoded = inflated->head;
    }
    return inflated->end + ADLER_BYTES;
}

} // namespace quillmere::deep::pdf
