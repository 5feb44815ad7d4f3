// The title of a PDF file: the /Title of the Info dictionary its newest trailer names, read where the
// newest cross-reference entry for it points, or from the object stream that holds it.
#include "quillmere/deep/carvers/pdf.hpp"

namespace quillmere::deep::pdf {

namespace {

constexpr std::size_t MAX_OBJECT_STREAM_BYTES = std::size_t{1} << 20;
constexpr std::int64_t MAX_STREAM_OBJECTS = std::int64_t{1} << 20;
constexpr std::string_view STREAM_KEYWORD = "stream";

// The newest entry of the sections of `chain` for object `number`.
std::optional<XrefEntry> entry_of(const std::map<std::uint64_t, Section>& sections,
                                  const std::vector<std::uint64_t>& chain, std::uint64_t number) {
    for (const std::uint64_t section : chain) {
        for (const XrefEntry& entry : sections.at(section).entries) {
            if (entry.number == number) {
                return entry;
            }
        }
    }
    return std::nullopt;
}

// The value of the object "N G obj" at the lexer's position.
Value object_value(Lexer& lexer) {
    for (int skip = 0; skip < 3; ++skip) {
        (void)lexer.next();
    }
    return parse_value(lexer);
}

std::string title_of(const Value& info) {
    const Value* title = info.find("Title");
    return title != nullptr && title->kind == Value::Kind::string ? text_string(title->text) : std::string{};
}

// The title of the Info dictionary `number` kept in the object stream at `offset`: the stream's data
// begins with pairs of an object number and its offset from /First.
std::string title_in_stream(CarveReader& reader, std::uint64_t offset, std::uint64_t number) {
    Lexer lexer(reader, offset);
    const Value dict = object_value(lexer);
    (void)lexer.skip_space(true);
    const Value* count = dict.find("N");
    const Value* first = dict.find("First");
    std::string decoded;
    std::string why;
    if (count == nullptr || first == nullptr || count->kind != Value::Kind::integer ||
        first->kind != Value::Kind::integer || first->number < 0 || !is_flate(dict) ||
        !lexer.at_word(STREAM_KEYWORD) ||
        !zlib_end(reader, stream_data(reader, lexer.at() + STREAM_KEYWORD.size()), MAX_OBJECT_STREAM_BYTES,
                  decoded, why)) {
        return {};
    }
    const auto* raw = reinterpret_cast<const std::byte*>(decoded.data());
    BytesSource source(std::vector<std::byte>(raw, raw + decoded.size()));
    CarveReader inner(source, 0, decoded.size());
    Lexer objects(inner, 0);
    for (std::int64_t index = 0; index < std::min(count->number, MAX_STREAM_OBJECTS); ++index) {
        const Token object = objects.next();
        const Token at = objects.next();
        if (object.kind != Token::Kind::integer || at.kind != Token::Kind::integer || at.number < 0) {
            return {};
        }
        if (static_cast<std::uint64_t>(object.number) == number) {
            const auto start =
                checked_add(static_cast<std::uint64_t>(first->number), static_cast<std::uint64_t>(at.number));
            if (!start) {
                return {};
            }
            objects.seek(*start);
            return title_of(parse_value(objects));
        }
    }
    return {};
}

} // namespace

std::string info_title(CarveReader& reader, const std::map<std::uint64_t, Section>& sections,
                       const std::vector<std::uint64_t>& chain) {
    std::optional<std::uint64_t> info;
    for (const std::uint64_t section : chain) {
        info = info ? info : sections.at(section).info;
    }
    const auto entry = info ? entry_of(sections, chain, *info) : std::nullopt;
    if (!entry) {
        return {};
    }
    if (!entry->compressed) {
        Lexer lexer(reader, entry->offset);
        return title_of(object_value(lexer));
    }
    const auto stream = entry_of(sections, chain, entry->offset);
    return stream && !stream->compressed ? title_in_stream(reader, stream->offset, *info) : std::string{};
}

} // namespace quillmere::deep::pdf
