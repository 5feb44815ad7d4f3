// What the PDF carver's parts share: the syntax of the file's text (tokens and the values built of them),
// the cross-reference sections its walk met, and the decoding of its text strings.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep::pdf {

// Names, keywords and strings keep at most this many bytes: enough for a title or a key, never the length
// a damaged file claims.
inline constexpr std::size_t MAX_KEPT_TEXT = 4096;

struct Token {
    enum class Kind {
        none,
        integer,
        real,
        name,
        string,
        keyword,
        dict_open,
        dict_close,
        array_open,
        array_close
    };
    Kind kind = Kind::none; // none: the bytes are not PDF syntax, or the limit was reached
    std::int64_t number = 0;
    std::string text; // a name without its slash, a keyword, a string's decoded bytes (at most MAX_KEPT_TEXT)
    std::uint64_t start = 0;
};

// Reads tokens from the file's text, skipping white space and comments.
class Lexer {
public:
    Lexer(CarveReader& reader, std::uint64_t at) : reader_(reader), at_(at) {}

    [[nodiscard]] std::uint64_t at() const { return at_; }
    void seek(std::uint64_t at) { at_ = at; }
    // Skips white space (and comments when asked); the byte there, absent at the limit.
    std::optional<std::uint8_t> skip_space(bool comments);
    Token next();
    // True when the bytes at the position are `word` and a delimiter or white space follows.
    bool at_word(std::string_view word);

private:
    bool literal_string(Token& token);
    bool hex_string(Token& token);
    void regular(Token& token);

    CarveReader& reader_;
    std::uint64_t at_;
};

// A value of the file's text. Containers keep a bounded number of their members; a dictionary's members
// carry their key.
struct Value {
    enum class Kind { none, null, boolean, integer, real, name, string, ref, array, dict };
    Kind kind = Kind::none;  // none: not a value
    std::int64_t number = 0; // an integer, or the object number of a reference
    std::uint32_t generation = 0;
    std::string text; // a name, a string
    std::string key;  // the key of a dictionary member
    std::vector<Value> members;

    [[nodiscard]] const Value* find(std::string_view name) const;
    [[nodiscard]] bool is_name(std::string_view name) const { return kind == Kind::name && text == name; }
};

// Parses one value from the lexer's position; Kind::none when the text is not one.
Value parse_value(Lexer& lexer);

struct XrefEntry {
    std::uint64_t number = 0;
    std::uint64_t offset = 0; // in-use entries: of the object; compressed entries: the object stream's number
    std::uint32_t generation = 0; // in-use entries
    bool compressed = false;
};

// One cross-reference section: a table with its trailer, or a cross-reference stream with its dictionary.
struct Section {
    std::vector<XrefEntry> entries; // in use or compressed; free ones are left out
    std::optional<std::uint64_t> previous;
    std::optional<std::uint64_t> stream; // a hybrid file's /XRefStm
    std::optional<std::uint64_t> info;   // the object number of the Info dictionary
    bool checked = true;                 // false: a stream whose entries could not be decoded
};

// The trailer (or cross-reference stream dictionary) fields a section keeps.
void read_trailer(const Value& trailer, Section& section);

// The entries of a cross-reference stream, from its decoded data and its dictionary; absent when they are
// not decodable (an unknown predictor, sizes that do not add up).
std::optional<std::vector<XrefEntry>> stream_entries(const Value& dict, std::string_view data);

// The first byte of a stream's data, after the end of line that follows the "stream" keyword ending at `at`.
std::uint64_t stream_data(CarveReader& reader, std::uint64_t at);

// The stream's only filter is FlateDecode.
bool is_flate(const Value& dict);

// The end of the zlib stream at `data`, its deflate data decoded and its Adler-32 checked; its decoded bytes
// in `decoded` when there are at most `keep` of them. Absent with `why` set when it does not check.
// Whether the data at `data` begins with a zlib header (Flate data as PDF writes it, unencrypted).
bool starts_as_zlib(CarveReader& reader, std::uint64_t data);

std::optional<std::uint64_t> zlib_end(CarveReader& reader, std::uint64_t data, std::size_t keep,
                                      std::string& decoded, std::string& why);

// The /Title of the Info dictionary named by the newest of the sections of `chain` (offsets of `sections`,
// newest first) that names one; empty when there is none.
std::string info_title(CarveReader& reader, const std::map<std::uint64_t, Section>& sections,
                       const std::vector<std::uint64_t>& chain);

// A text string (UTF-16BE with its byte-order mark, else PDFDocEncoding) as UTF-8.
std::string text_string(std::string_view bytes);

} // namespace quillmere::deep::pdf
