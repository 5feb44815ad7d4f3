// The end of a ZIP archive: data descriptors, the central directory and the end record, each checked against
// the entries the walk saw; and what the archive's entries say it is.
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/zip.hpp"

namespace quillmere::deep::zip {

namespace {

// Closes the check of an archive and works out what to call it. While walking, the carver uses
// apply_zip64 to widen header sizes and check_descriptor to step over what follows an entry's
// data. Once the local headers run out, check_directory takes the full entry list, matches each
// central record against it by offset, then steps over any ZIP64 records to the end record and
// returns the offset after it. name_archive is independent of those checks: it needs only the
// entry names and the text kept for the few entries that names_worth_keeping accepts, so it also
// serves broken archives.
constexpr std::uint32_t CENTRAL_MAGIC = 0x02014B50;
constexpr std::uint32_t END_MAGIC = 0x06054B50;
constexpr std::uint32_t ZIP64_END_MAGIC = 0x06064B50;
constexpr std::uint32_t ZIP64_LOCATOR_MAGIC = 0x07064B50;
constexpr std::uint32_t DESCRIPTOR_MAGIC = 0x08074B50;
constexpr std::uint64_t CENTRAL_HEADER = 46;
constexpr std::uint64_t END_RECORD = 22;
constexpr std::uint64_t ZIP64_LOCATOR = 20;
constexpr std::uint64_t ZIP64_END_FIXED = 12;
constexpr std::uint32_t IN_ZIP64 = 0xFFFFFFFFU;
constexpr std::uint16_t COUNT_IN_ZIP64 = 0xFFFF;
constexpr std::uint16_t ZIP64_FIELD = 0x0001;
constexpr std::size_t FIELD_HEADER = 4;
constexpr std::size_t WIDE = 8;
constexpr std::size_t NARROW = 4;
constexpr std::string_view CORE_PROPERTIES = "docProps/core.xml";
constexpr std::string_view OPEN_DOCUMENT_META = "meta.xml";
constexpr std::string_view MIMETYPE = "mimetype";
constexpr std::string_view TITLE_OPEN = "<dc:title>";
constexpr std::string_view MODIFIED_OPEN = "<dcterms:modified";

struct Kind {
    std::string_view evidence; // an entry's name, or the text of the mimetype entry
    bool by_mimetype = false;
    std::string_view word;
};

// The order decides, as name_archive stops at the first match: an archive holding both
// word/document.xml and META-INF/MANIFEST.MF is a docx, not a jar.
constexpr std::array<Kind, 8> KINDS{{
    {"word/document.xml", false, "docx"},
    {"xl/workbook.xml", false, "xlsx"},
    {"ppt/presentation.xml", false, "pptx"},
    {"application/vnd.oasis.opendocument.text", true, "odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", true, "ods"},
    {"application/vnd.oasis.opendocument.presentation", true, "odp"},
    {"application/epub+zip", true, "epub"},
    {"META-INF/MANIFEST.MF", false, "jar"},
}};

struct Entity {
    std::string_view escaped;
    char plain;
};
constexpr std::array<Entity, 5> ENTITIES{
    {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};

// A single pass that never looks again at what it wrote, so "&amp;lt;" becomes "&lt;" and not '<'.
// Numeric references such as "&#233;" match no entity and are copied as they stand.
std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto entity = std::ranges::find_if(
            ENTITIES, [&](const Entity& e) { return text.substr(at).starts_with(e.escaped); });
        if (entity != ENTITIES.end()) {
            out.push_back(entity->plain);
            at += entity->escaped.size();
        } else {
            out.push_back(text[at++]);
        }
    }
    return out;
}

// The text between `open` and the next '<' after it closes.
std::string element_text(std::string_view xml, std::string_view open) {
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos) {
        return {};
    }
    // The search starts on the last character of `open`. For "<dc:title>" that is the '>' itself;
    // for "<dcterms:modified", which is left open, it runs on past the attributes to the end of
    // the tag.
    const std::size_t body = xml.find('>', start + open.size() - 1);
    const std::size_t close = body == std::string_view::npos ? body : xml.find('<', body);
    if (close == std::string_view::npos) {
        return {};
    }
    return unescape(xml.substr(body + 1, close - body - 1));
}

// Reads 4 or 8 little-endian bytes, the wide form as two halves with the low one first. Absent if
// either half cannot be read, which then compares unequal to any size.
std::optional<std::uint64_t> wide_or_narrow(CarveReader& reader, std::uint64_t at, std::size_t width) {
    if (width == NARROW) {
        const auto value = reader.le32(at);
        return value ? std::optional<std::uint64_t>(*value) : std::nullopt;
    }
    const auto low = reader.le32(at);
    const auto high = reader.le32(at + NARROW);
    return low && high ? std::optional<std::uint64_t>((std::uint64_t{*high} << 32U) | *low) : std::nullopt;
}

// The central directory record at `at` matches the entry the walk saw at its local offset.
bool record_matches(ByteView fixed, ByteView name, ByteView extra, const std::vector<Entry>& entries) {
    std::uint64_t compressed = u32(fixed, 20);
    std::uint64_t size = u32(fixed, 24);
    std::uint64_t offset = u32(fixed, 42);
    apply_zip64(extra, size, compressed, &offset);
    // The binary search relies on `entries` being sorted by offset. It returns the first entry at
    // or after `offset`, so the offset itself must be compared as well.
    const auto entry = std::ranges::lower_bound(entries, offset, {}, &Entry::offset);
    return entry != entries.end() && entry->offset == offset && entry->crc == u32(fixed, 16) &&
           entry->compressed == compressed && entry->size == size &&
           std::ranges::equal(entry->name, name,
                              [](char c, std::byte b) { return static_cast<std::byte>(c) == b; });
}

} // namespace

void apply_zip64(ByteView extra, std::uint64_t& size, std::uint64_t& compressed, std::uint64_t* offset) {
    // Steps through the extra fields, each an id, a length and that many bytes. A field that
    // claims more than is left ends the search with the sizes unchanged.
    for (std::size_t at = 0; fits(extra, at, FIELD_HEADER);) {
        const std::uint16_t id = u16(extra, at);
        const std::uint16_t length = u16(extra, at + 2);
        if (!fits(extra, at + FIELD_HEADER, length)) {
            return;
        }
        if (id == ZIP64_FIELD) {
            std::size_t value = at + FIELD_HEADER;
            // The field holds values only for those header fields set to 0xFFFFFFFF, in this fixed
            // order. With size and offset marked but compressed at 500, the first 8 bytes go to
            // size, the next 8 to offset, and compressed keeps 500.
            for (std::uint64_t* field : {&size, &compressed, offset}) {
                if (field != nullptr && *field == IN_ZIP64 && value + WIDE <= at + FIELD_HEADER + length) {
                    *field = u64(extra, value);
                    value += WIDE;
                }
            }
            return;
        }
        at += FIELD_HEADER + length;
    }
}

std::optional<std::uint64_t> check_descriptor(CarveReader& reader, std::uint64_t at, const Entry& entry) {
    // The signature is optional, so it is stepped over only when present.
    if (reader.le32(at) == DESCRIPTOR_MAGIC) {
        at += NARROW;
    }
    if (reader.le32(at) != entry.crc) {
        return std::nullopt;
    }
    // Nothing states the width, so each is tried against the known sizes. For compressed 5 and
    // size 3 in wide form, the narrow try reads 5 and then the upper half of the first value, 0,
    // which is not 3; the wide try matches and the result is 20 bytes past the CRC's start.
    for (const std::size_t width : {NARROW, WIDE}) {
        if (wide_or_narrow(reader, at + NARROW, width) == entry.compressed &&
            wide_or_narrow(reader, at + NARROW + width, width) == entry.size) {
            return at + NARROW + 2 * width;
        }
    }
    return std::nullopt;
}

std::optional<std::uint64_t> check_directory(CarveReader& reader, std::uint64_t at,
                                             const std::vector<Entry>& entries, std::string& why) {
    std::uint64_t record = at;
    std::size_t seen = 0;
    // The bound lets one record too many be read, enough for the count below to differ, and stops
    // a long run of records from being followed further.
    while (reader.le32(record) == CENTRAL_MAGIC && seen <= entries.size()) {
        const std::vector<std::byte> fixed = reader.bytes(record, CENTRAL_HEADER);
        if (fixed.size() != CENTRAL_HEADER) {
            why = "the central directory runs past the end of the volume";
            return std::nullopt;
        }
        const std::uint64_t name_at = record + CENTRAL_HEADER;
        const std::vector<std::byte> name = reader.bytes(name_at, u16(fixed, 28));
        const std::vector<std::byte> extra = reader.bytes(name_at + u16(fixed, 28), u16(fixed, 30));
        if (!record_matches(fixed, name, extra, entries)) {
            why = "a central directory record does not match the entry it names";
            return std::nullopt;
        }
        ++seen;
        // The last length is the record's comment, which is skipped unread.
        record = name_at + u16(fixed, 28) + u16(fixed, 30) + u16(fixed, 32);
    }
    if (seen != entries.size()) {
        why = "the central directory does not list every entry";
        return std::nullopt;
    }
    const std::uint64_t directory_end = record;
    if (reader.le32(record) == ZIP64_END_MAGIC) {
        const auto size = wide_or_narrow(reader, record + NARROW, WIDE);
        // The stated size leaves out the 12 bytes of signature and size field, so a size of 44
        // means a record of 56 bytes. A size at or above the limit is not added, since the sum
        // could wrap round to an earlier offset.
        record = size && *size < reader.limit() ? record + ZIP64_END_FIXED + *size : reader.limit();
        if (reader.le32(record) == ZIP64_LOCATOR_MAGIC) {
            record += ZIP64_LOCATOR;
        }
    }
    const std::vector<std::byte> end = reader.bytes(record, END_RECORD);
    if (end.size() != END_RECORD || u32(end, 0) != END_MAGIC) {
        why = "the end record does not follow the central directory";
        return std::nullopt;
    }
    // A field holding its ZIP64 marker is accepted without comparison: 70000 entries, for one, do
    // not fit in 16 bits. Any other value must equal what was found, with offsets counted from the
    // reader's start.
    const bool count_ok = u16(end, 10) == COUNT_IN_ZIP64 || u16(end, 10) == entries.size();
    const bool size_ok = u32(end, 12) == IN_ZIP64 || u32(end, 12) == directory_end - at;
    const bool offset_ok = u32(end, 16) == IN_ZIP64 || u32(end, 16) == at;
    // The archive comment, whose length is at byte 20, belongs to the file and must lie inside the
    // volume too.
    const std::uint64_t after = record + END_RECORD + u16(end, 20);
    if (!count_ok || !size_ok || !offset_ok || !reader.holds(0, after)) {
        why = "the end record does not match the central directory";
        return std::nullopt;
    }
    return after;
}

bool names_worth_keeping(std::string_view name) {
    return name == CORE_PROPERTIES || name == OPEN_DOCUMENT_META || name == MIMETYPE;
}

void name_archive(const std::vector<Entry>& entries, const std::map<std::string, std::string>& kept,
                  Carved& carved) {
    // The mimetype text must equal the evidence in full, so a longer type that merely begins with
    // it, or a trailing newline, does not match.
    const auto mimetype = kept.find(std::string(MIMETYPE));
    for (const Kind& kind : KINDS) {
        const bool found =
            kind.by_mimetype
                ? mimetype != kept.end() && mimetype->second == kind.evidence
                : std::ranges::any_of(entries, [&](const Entry& e) { return e.name == kind.evidence; });
        if (found) {
            carved.kind = std::string(kind.word);
            carved.extension = std::string(kind.word);
            break;
        }
    }
    // The first source present is the only one used, even if it yields an empty title. The date is
    // set only when its text can be read as one.
    for (const std::string_view source : {CORE_PROPERTIES, OPEN_DOCUMENT_META}) {
        const auto xml = kept.find(std::string(source));
        if (xml == kept.end()) {
            continue;
        }
        carved.title = element_text(xml->second, TITLE_OPEN);
        if (const auto stamp = read_stamp(element_text(xml->second, MODIFIED_OPEN))) {
            carved.modified = stamp->when;
        }
        break;
    }
}

} // namespace quillmere::deep::zip
