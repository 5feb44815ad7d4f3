// PDF: the header, then objects, cross-reference sections (tables with their trailers, or cross-reference
// streams), "startxref" and "%%EOF", once for the file and once more for each incremental update. The walk
// reads them in order. Each "%%EOF" is an end only when the section its "startxref" names, and the /Prev
// (and /XRefStm) sections that chain leads to, were all met, and every in-use entry of them lands on the
// "N G obj" it names: a linearized file's first-page "%%EOF" is not reached by its own "startxref", so the
// walk goes on to the last one. Every stream's /Length (direct, or an object found anywhere in the file)
// must land on "endstream", and a FlateDecode stream is decoded and its Adler-32 checked: that is the check
// of its bytes. A stream with another filter (or none) has nothing checking its data, so the file is then
// "unknown". The Info dictionary's /Title names the file; an Info dictionary kept inside a compressed object
// stream is read from the stream's decoded data.
#include <algorithm>
#include <map>
#include <set>

#include "quillmere/deep/carvers/pdf.hpp"

namespace quillmere::deep {

namespace {

using pdf::Lexer;
using pdf::Section;
using pdf::Token;
using pdf::Value;

constexpr std::string_view SIGNATURE = "%PDF-";
constexpr std::string_view END_MARK = "%%EOF";
constexpr std::string_view END_STREAM = "endstream";
constexpr std::size_t MAX_ITEMS = std::size_t{1} << 22;
constexpr std::size_t MAX_OBJECTS = std::size_t{1} << 21;
constexpr std::size_t MAX_SECTIONS = 4096;
constexpr std::size_t MAX_TABLE_ENTRIES = std::size_t{1} << 22;
constexpr std::size_t MAX_XREF_STREAM_BYTES = std::size_t{1} << 24;
// A stream whose length is an object written after it is ended by the first "endstream" this near.
constexpr std::uint64_t MAX_UNLENGTHED_STREAM = std::uint64_t{1} << 28;
constexpr std::int64_t MAX_OBJECT_NUMBER = std::int64_t{1} << 31;
constexpr std::int64_t MAX_GENERATION = 65535;

constexpr std::string_view NOT_CHECKED_STREAMS =
    "its cross-reference offsets and stream lengths check, but the format carries no check of the data "
    "of streams that are not Flate-compressed";
constexpr std::string_view NOT_CHECKED_ENCRYPTED =
    "its cross-reference offsets and stream lengths check, but some of its compressed streams are not zlib "
    "data (an encrypted file), so nothing checks their bytes";
// A foreign sector anywhere inside a file is caught only when every sector holds something checked: an
// object that a cross-reference entry lands on, compressed data, a cross-reference table.
constexpr std::uint64_t SECTOR = 512;
constexpr std::string_view NOT_CHECKED_TEXT =
    "its structure checks, but parts of its text lie where no offset or checksum reaches them";
constexpr std::string_view NOT_CHECKED_XREF =
    "its structure checks, but a cross-reference stream is encoded in a way whose offsets were not checked";

struct Stretch {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// True when some sector of [0, end) holds none of the checked stretches.
bool sector_unchecked(std::vector<Stretch> checked, std::uint64_t end) {
    std::ranges::sort(checked, {}, &Stretch::begin);
    std::uint64_t reached = 0; // every sector before this holds something checked
    for (const Stretch& stretch : checked) {
        const std::uint64_t sector = stretch.begin / SECTOR * SECTOR;
        if (sector > reached) {
            return true;
        }
        reached =
            std::max(reached, (std::max(stretch.end, stretch.begin + 1) + SECTOR - 1) / SECTOR * SECTOR);
    }
    return reached < end;
}

struct ObjectHead {
    std::uint64_t number = 0;
    std::uint32_t generation = 0;
};

// A stream whose /Length is an object: where its end must land once that object is read.
struct PendingLength {
    std::uint64_t object = 0;
    std::uint64_t data = 0;       // its first byte
    std::uint64_t blank_from = 0; // its data's end at the soonest: only white space lies from here
    std::uint64_t end_stream = 0; // to its "endstream"
};

bool is_space(std::uint8_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

enum class Outcome { not_an_item, broken, read };

class Walk {
public:
    explicit Walk(CarveReader& reader) : reader_(reader), lexer_(reader, 0) {}

    std::optional<Carved> run() {
        for (std::size_t items = 0; items < MAX_ITEMS; ++items) {
            const auto c = lexer_.skip_space(false);
            const std::uint64_t at = lexer_.at();
            if (!c) {
                return stop(at, "the file runs past the end of the volume");
            }
            Outcome outcome = Outcome::not_an_item;
            if (*c == '%') {
                outcome = lexer_.at_word(END_MARK) ? end_mark() : comment();
            } else if (*c >= '0' && *c <= '9') {
                outcome = object();
            } else if (lexer_.at_word("xref")) {
                outcome = table();
            } else if (lexer_.at_word("startxref")) {
                outcome = start_xref();
            }
            if (*c != '%' && outcome != Outcome::not_an_item) {
                after_end_ = true; // an update began after the last end
            }
            if (outcome != Outcome::read) {
                return stop(at, outcome == Outcome::broken ? why_ : "what follows is not an object");
            }
        }
        return stop(lexer_.at(), "it holds more objects than a file is taken to have");
    }

private:
    // The walk can go no further at `at`: the file ends at its last checked "%%EOF", unless more of it (an
    // update) had begun after that.
    std::optional<Carved> stop(std::uint64_t at, std::string_view why) {
        if (!end_ || after_end_) {
            if (objects_.empty()) {
                return std::nullopt; // not a PDF start
            }
            return carved_broken(at, why);
        }
        std::vector<Stretch> checked = checked_;
        for (const std::uint64_t section : chain_) {
            for (const pdf::XrefEntry& entry : sections_.at(section).entries) {
                if (!entry.compressed) {
                    checked.push_back({entry.offset, entry.offset + 1});
                }
            }
        }
        std::string unchecked = unchecked_at_end_;
        if (unchecked.empty() && sector_unchecked(std::move(checked), *end_)) {
            unchecked = NOT_CHECKED_TEXT;
        }
        Carved carved = unchecked.empty() ? carved_whole(*end_) : carved_unchecked(*end_, unchecked);
        carved.title = pdf::info_title(reader_, sections_, chain_);
        return carved;
    }

    Outcome comment() {
        (void)lexer_.skip_space(true);
        return Outcome::read;
    }

    Outcome end_mark() {
        std::uint64_t end = lexer_.at() + END_MARK.size();
        if (reader_.byte(end) == '\r') {
            ++end;
        }
        if (reader_.byte(end) == '\n') {
            ++end;
        }
        lexer_.seek(end);
        checked_.push_back({start_xref_at_, end});
        if (start_xref_ && chain_checks(*start_xref_)) {
            end_ = end;
            after_end_ = false;
            unchecked_at_end_ = unchecked_;
        }
        start_xref_.reset();
        return Outcome::read;
    }

    Outcome start_xref() {
        start_xref_at_ = lexer_.at();
        (void)lexer_.next();
        const Token offset = lexer_.next();
        if (offset.kind != Token::Kind::integer || offset.number < 0) {
            why_ = "\"startxref\" is not followed by an offset";
            return Outcome::broken;
        }
        start_xref_ = static_cast<std::uint64_t>(offset.number);
        return Outcome::read;
    }

    // "N G obj", a value, perhaps a stream, "endobj".
    Outcome object() {
        const std::uint64_t start = lexer_.at();
        const Token number = lexer_.next();
        const Token generation = lexer_.next();
        const Token keyword = lexer_.next();
        if (number.kind != Token::Kind::integer || number.number < 0 || number.number >= MAX_OBJECT_NUMBER ||
            generation.kind != Token::Kind::integer || generation.number < 0 ||
            generation.number > MAX_GENERATION || keyword.kind != Token::Kind::keyword ||
            keyword.text != "obj") {
            lexer_.seek(start);
            return Outcome::not_an_item;
        }
        if (objects_.size() >= MAX_OBJECTS) {
            why_ = "it holds more objects than a file is taken to have";
            return Outcome::broken;
        }
        const auto object_number = static_cast<std::uint64_t>(number.number);
        objects_[start] = {.number = object_number,
                           .generation = static_cast<std::uint32_t>(generation.number)};
        numbers_.insert(object_number);
        const Value value = pdf::parse_value(lexer_);
        if (value.kind == Value::Kind::none) {
            why_ = "an object's value is not valid";
            return Outcome::broken;
        }
        if (value.kind == Value::Kind::integer) {
            integers_[object_number] = value.number;
        }
        Token after = lexer_.next();
        if (after.kind == Token::Kind::keyword && after.text == "stream") {
            if (value.kind != Value::Kind::dict || !stream(start, value)) {
                return Outcome::broken;
            }
            after = lexer_.next();
        }
        if (after.kind != Token::Kind::keyword || after.text != "endobj") {
            why_ = "an object does not end with \"endobj\"";
            return Outcome::broken;
        }
        return Outcome::read;
    }

    // The stream after "stream" at the lexer's position, of the object at `object_at`.
    bool stream(std::uint64_t object_at, const Value& dict) {
        const std::uint64_t data = pdf::stream_data(reader_, lexer_.at());
        const Value* length = dict.find("Length");
        const bool direct = length != nullptr && length->kind == Value::Kind::integer && length->number >= 0;
        if (!direct && (length == nullptr || length->kind != Value::Kind::ref)) {
            why_ = "a stream has no length";
            return false;
        }
        const bool xref = dict.find("Type") != nullptr && dict.find("Type")->is_name("XRef");
        std::uint64_t earliest = data;
        std::string decoded;
        // Data that is Flate-compressed but does not begin as zlib data is encrypted (the trailer, read
        // later, says so): its stated length still places it, but nothing checks its bytes.
        const bool flate = pdf::is_flate(dict) && (!direct || pdf::starts_as_zlib(reader_, data));
        if (pdf::is_flate(dict) && !flate) {
            unchecked_ = NOT_CHECKED_ENCRYPTED;
        } else if (flate) {
            const auto end = flate_end(data, xref ? MAX_XREF_STREAM_BYTES : 0, decoded);
            if (!end) {
                return false;
            }
            earliest = *end;
            checked_.push_back({data, earliest});
        } else if (unchecked_ != NOT_CHECKED_ENCRYPTED) {
            unchecked_ = NOT_CHECKED_STREAMS;
        }
        std::optional<std::uint64_t> end_stream;
        if (flate) {
            end_stream = end_stream_after(earliest);
        } else if (direct) {
            const auto stated = checked_add(data, static_cast<std::uint64_t>(length->number));
            end_stream = stated ? end_stream_after(*stated) : std::nullopt;
        } else {
            end_stream = find_end_stream(data);
        }
        if (!end_stream) {
            why_ = "a stream's length does not land on \"endstream\"";
            return false;
        }
        std::uint64_t blank_from = *end_stream;
        while (blank_from > earliest && blank(blank_from - 1)) {
            --blank_from; // the end of line before "endstream" is not the data's
        }
        const PendingLength pending{.object = direct ? 0 : static_cast<std::uint64_t>(length->number),
                                    .data = data,
                                    .blank_from = blank_from,
                                    .end_stream = *end_stream};
        if (direct && !lands(pending, length->number)) {
            why_ = "a stream's length does not land on \"endstream\"";
            return false;
        }
        if (!direct) {
            pending_.push_back(pending);
        }
        if (xref) {
            keep_section(object_at, dict, flate, decoded);
        }
        lexer_.seek(*end_stream + END_STREAM.size());
        return true;
    }

    static bool lands(const PendingLength& stream, std::int64_t length) {
        const auto end = checked_add(stream.data, static_cast<std::uint64_t>(length));
        return length >= 0 && end && *end >= stream.blank_from && *end <= stream.end_stream;
    }

    bool blank(std::uint64_t at) {
        const auto c = reader_.byte(at);
        return c && is_space(*c);
    }

    // Where "endstream" begins, white space from `at` skipped.
    std::optional<std::uint64_t> end_stream_after(std::uint64_t at) {
        Lexer probe(reader_, at);
        if (!probe.skip_space(false) || !probe.at_word(END_STREAM)) {
            return std::nullopt;
        }
        return probe.at();
    }

    std::optional<std::uint64_t> find_end_stream(std::uint64_t from) {
        for (std::uint64_t at = from; at - from < MAX_UNLENGTHED_STREAM; ++at) {
            const auto c = reader_.byte(at);
            if (!c) {
                return std::nullopt;
            }
            if (*c == 'e') {
                Lexer probe(reader_, at);
                if (probe.at_word(END_STREAM)) {
                    return at;
                }
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> flate_end(std::uint64_t data, std::size_t keep, std::string& decoded) {
        return pdf::zlib_end(reader_, data, keep, decoded, why_);
    }

    void keep_section(std::uint64_t at, const Value& dict, bool flate, const std::string& decoded) {
        Section section;
        pdf::read_trailer(dict, section);
        const auto entries = flate ? pdf::stream_entries(dict, decoded) : std::nullopt;
        section.checked = entries.has_value();
        if (entries) {
            section.entries = *entries;
        } else {
            unchecked_ = NOT_CHECKED_XREF;
        }
        sections_[at] = std::move(section);
    }

    // "xref", subsections of entries, "trailer" and its dictionary.
    Outcome table() {
        const std::uint64_t start = lexer_.at();
        (void)lexer_.next();
        Section section;
        std::size_t count = 0;
        why_ = "a cross-reference table is not valid";
        while (true) {
            const Token first = lexer_.next();
            if (first.kind == Token::Kind::keyword && first.text == "trailer") {
                break;
            }
            const Token entries = lexer_.next();
            if (first.kind != Token::Kind::integer || entries.kind != Token::Kind::integer ||
                first.number < 0 || entries.number < 0 ||
                count + static_cast<std::uint64_t>(entries.number) > MAX_TABLE_ENTRIES) {
                return Outcome::broken;
            }
            for (std::int64_t n = 0; n < entries.number; ++n, ++count) {
                const Token offset = lexer_.next();
                const Token generation = lexer_.next();
                const Token kind = lexer_.next();
                if (offset.kind != Token::Kind::integer || generation.kind != Token::Kind::integer ||
                    offset.number < 0 || generation.number < 0 || generation.number > MAX_GENERATION ||
                    kind.kind != Token::Kind::keyword || (kind.text != "n" && kind.text != "f")) {
                    return Outcome::broken;
                }
                if (kind.text == "n") {
                    section.entries.push_back({.number = static_cast<std::uint64_t>(first.number + n),
                                               .offset = static_cast<std::uint64_t>(offset.number),
                                               .generation = static_cast<std::uint32_t>(generation.number),
                                               .compressed = false});
                }
            }
        }
        const Value trailer = pdf::parse_value(lexer_);
        if (trailer.kind != Value::Kind::dict || sections_.size() >= MAX_SECTIONS) {
            return Outcome::broken;
        }
        pdf::read_trailer(trailer, section);
        sections_[start] = std::move(section);
        checked_.push_back({start, lexer_.at()});
        return Outcome::read;
    }

    // Every entry of the section at `at` lands on the object it names.
    bool section_lands(std::uint64_t at) {
        const auto found = sections_.find(at);
        if (found == sections_.end()) {
            return false;
        }
        for (const pdf::XrefEntry& entry : found->second.entries) {
            if (entry.compressed) {
                if (!numbers_.contains(entry.offset)) {
                    return false;
                }
                continue;
            }
            const auto object = objects_.find(entry.offset);
            if (object == objects_.end() || object->second.number != entry.number ||
                object->second.generation != entry.generation) {
                return false;
            }
        }
        return true;
    }

    // The sections from the one at `start` along their /Prev chain all land, and every stream length that
    // waited for its object is now known and lands.
    bool chain_checks(std::uint64_t newest) {
        std::set<std::uint64_t> seen;
        std::vector<std::uint64_t> chain;
        std::optional<std::uint64_t> at = newest;
        while (at) {
            if (seen.size() >= MAX_SECTIONS || !seen.insert(*at).second || !section_lands(*at)) {
                return false;
            }
            const Section& section = sections_.at(*at);
            if (section.stream && !section_lands(*section.stream)) {
                return false;
            }
            chain.push_back(*at);
            at = section.previous;
        }
        for (const PendingLength& pending : pending_) {
            const auto value = integers_.find(pending.object);
            if (value == integers_.end() || !lands(pending, value->second)) {
                return false;
            }
        }
        chain_ = std::move(chain);
        return true;
    }

    CarveReader& reader_;
    Lexer lexer_;
    std::map<std::uint64_t, ObjectHead> objects_; // by offset
    std::set<std::uint64_t> numbers_;
    std::map<std::uint64_t, std::int64_t> integers_; // the objects that are an integer, by number
    std::map<std::uint64_t, Section> sections_;      // by offset
    std::vector<PendingLength> pending_;
    std::vector<std::uint64_t> chain_;
    std::vector<Stretch> checked_; // besides the objects the last end's sections land on
    std::uint64_t start_xref_at_ = 0;
    std::optional<std::uint64_t> start_xref_;
    std::optional<std::uint64_t> end_;
    bool after_end_ = false;
    std::string unchecked_;
    std::string unchecked_at_end_;
    std::string why_;
};

class PdfCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "pdf"; }
    [[nodiscard]] std::string_view extension() const override { return "pdf"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        constexpr std::size_t VERSION_AT = 5;
        return bytes_equal(head, 0, SIGNATURE) && fits(head, VERSION_AT, 1) &&
               std::to_integer<char>(head[VERSION_AT]) >= '1' &&
               std::to_integer<char>(head[VERSION_AT]) <= '9';
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        Walk walk(reader);
        return walk.run();
    }
};

} // namespace

const Carver& pdf_carver() {
    static const PdfCarver carver;
    return carver;
}

} // namespace quillmere::deep
