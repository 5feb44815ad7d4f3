// ID3 tags, as MP3 files carry them: version 2 before the audio (a header with a length in 7-bit bytes,
// then frames, each an identifier, a length and flags), version 1 as the last 128 bytes. Only the frames
// that name the recording are read.
#include <algorithm>

#include "quillmere/deep/carvers/sound_tags.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::deep::id3 {

namespace {

// Measures an ID3v2 tag from its header and makes one name of the artist and title in either kind
// of tag. tag_length is the gate: v2_name runs it first, so its later steps can rely on a known
// version and sound flags. v2_name then undoes whole-tag unsynchronisation, finds the first frame
// and walks from frame to frame, giving the title and artist data to frame_text. v1_name needs no
// walk, as its fields sit at fixed offsets.
constexpr std::string_view V2_MARKER = "ID3";
constexpr std::string_view V1_MARKER = "TAG";
constexpr std::size_t VERSION_AT = 3;
constexpr std::size_t REVISION_AT = 4;
constexpr std::size_t FLAGS_AT = 5;
constexpr std::size_t SIZE_AT = 6;
constexpr std::uint8_t OLDEST_VERSION = 2;
constexpr std::uint8_t NEWEST_VERSION = 4;
constexpr std::uint8_t FLAG_UNSYNCHRONISED = 0x80;
constexpr std::uint8_t FLAG_EXTENDED = 0x40;
constexpr std::uint8_t FLAG_FOOTER = 0x10;
constexpr std::uint8_t SEVEN_BITS = 0x7F;
constexpr std::uint8_t NOT_A_REVISION = 0xFF;
constexpr std::uint16_t FRAME_UNSYNCHRONISED = 0x0002;
constexpr std::uint16_t FRAME_LENGTH_INDICATED = 0x0001;
constexpr std::uint16_t FRAME_V24_UNREADABLE = 0x000C; // compressed or encrypted
constexpr std::uint16_t FRAME_V23_UNREADABLE = 0x00C0;
constexpr std::uint16_t FRAME_V24_GROUPED = 0x0040;
constexpr std::uint16_t FRAME_V23_GROUPED = 0x0020;
constexpr std::size_t MAX_FRAMES = 4096;
constexpr std::uint8_t LATIN1 = 0;
constexpr std::uint8_t UTF16_WITH_BOM = 1;
constexpr std::uint8_t UTF16_BIG_ENDIAN = 2;
constexpr std::uint8_t UTF8 = 3;
constexpr std::size_t V1_TITLE_AT = 3;
constexpr std::size_t V1_ARTIST_AT = 33;
constexpr std::size_t V1_FIELD = 30;
constexpr std::size_t V1_BYTES = 128;

// Four bytes of seven bits each, as ID3v2 writes lengths.
std::optional<std::uint32_t> syncsafe(ByteView data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        const std::uint8_t part = u8(data, at + index);
        // A set high bit means this is no such length, so the caller gets no value rather than a
        // wrong one.
        if (part > SEVEN_BITS) {
            return std::nullopt;
        }
        // The bytes 00 00 02 01 give 2 * 128 + 1 = 257. Four parts fill 28 bits, so nothing
        // overflows.
        value = (value << 7U) | part;
    }
    return value;
}

// Reads full eight-bit bytes, highest first: 00 01 2C gives 300. A width above four would shift
// the leading bytes out.
std::uint32_t big_endian(ByteView data, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        value = (value << 8U) | u8(data, at + index);
    }
    return value;
}

// Unsynchronisation undone: every 0xFF 0x00 pair back to 0xFF.
std::vector<std::byte> resynchronised(ByteView data) {
    std::vector<std::byte> out;
    out.reserve(data.size());
    for (std::size_t at = 0; at < data.size(); ++at) {
        out.push_back(data[at]);
        // Only one zero is dropped after each 0xFF, so FF 00 00 becomes FF 00.
        if (data[at] == std::byte{0xFF} && at + 1 < data.size() && data[at + 1] == std::byte{0}) {
            ++at;
        }
    }
    return out;
}

// UTF-16 text up to its first NUL unit; `little` unless a byte order mark says otherwise.
std::string utf16_text(ByteView text, bool little) {
    constexpr std::uint16_t BYTE_ORDER_MARK = 0xFEFF;
    constexpr std::uint16_t SWAPPED_MARK = 0xFFFE;
    std::vector<std::byte> units;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        const std::byte first = little ? text[at] : text[at + 1];
        const std::byte second = little ? text[at + 1] : text[at];
        const auto unit = static_cast<std::uint16_t>(std::to_integer<unsigned>(first) |
                                                     (std::to_integer<unsigned>(second) << 8U));
        if (at == 0 && (unit == BYTE_ORDER_MARK || unit == SWAPPED_MARK)) {
            // The mark is read in the order assumed so far, and reading it swapped flips that
            // order. The bytes FE FF read as little-endian give 0xFFFE, so the rest is taken as
            // big-endian.
            little = little == (unit == BYTE_ORDER_MARK);
            continue;
        }
        if (unit == 0) {
            break;
        }
        units.push_back(first);
        units.push_back(second);
    }
    return utf16le_to_utf8(units);
}

// A text frame's first value in its encoding.
std::string frame_text(ByteView data) {
    if (data.empty()) {
        return {};
    }
    const ByteView text = data.subspan(1);
    switch (u8(data, 0)) {
    case LATIN1:
        return latin1_text(text);
    case UTF16_WITH_BOM:
        return utf16_text(text, true);
    case UTF16_BIG_ENDIAN:
        return utf16_text(text, false);
    case UTF8: {
        const auto end = std::ranges::find(text, std::byte{0});
        return {reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(end - text.begin())};
    }
    default:
        return {};
    }
}

// A frame's layout in one tag version.
struct FrameLayout {
    std::size_t id_bytes;
    std::size_t size_bytes;
    std::size_t header_bytes;
    std::string_view title;
    std::string_view artist;
};

// Where the frames begin, past the header and any extended header.
std::size_t frames_start(ByteView tag, std::uint8_t version) {
    // In version 2.2 this flag bit has another meaning, so no extended header is looked for there.
    if ((u8(tag, FLAGS_AT) & FLAG_EXTENDED) == 0 || version == OLDEST_VERSION ||
        !fits(tag, HEADER_BYTES, 4)) {
        return HEADER_BYTES;
    }
    // Version 2.4 counts the extended header's own length field in its length, 2.3 does not.
    const auto length = version == NEWEST_VERSION ? syncsafe(tag, HEADER_BYTES)
                                                  : std::optional(big_endian(tag, HEADER_BYTES, 4) + 4);
    // A broken length puts the start at the end of the tag, which leaves v2_name no frame to read.
    return length ? HEADER_BYTES + *length : tag.size();
}

} // namespace

// Length of the whole version 2 tag, or absent when the header does not hold together. The size
// field counts neither header nor footer, so both are added: a field of 257 gives HEADER_BYTES +
// 257, and FOOTER_BYTES more when the footer flag is set.
std::optional<std::uint64_t> tag_length(ByteView header) {
    if (!bytes_equal(header, 0, V2_MARKER) || !fits(header, 0, HEADER_BYTES)) {
        return std::nullopt;
    }
    const std::uint8_t version = u8(header, VERSION_AT);
    const std::uint8_t flags = u8(header, FLAGS_AT);
    // The flag bits each version defines: four in 2.4, three in 2.3, two in 2.2. Another set bit
    // refuses the tag, so the footer flag passes only in 2.4.
    const std::uint8_t known = version == NEWEST_VERSION ? 0xF0 : version == 3 ? 0xE0 : 0xC0;
    const auto size = syncsafe(header, SIZE_AT);
    if (version < OLDEST_VERSION || version > NEWEST_VERSION || u8(header, REVISION_AT) == NOT_A_REVISION ||
        (flags & ~known) != 0 || !size) {
        return std::nullopt;
    }
    return HEADER_BYTES + std::uint64_t{*size} + ((flags & FLAG_FOOTER) != 0 ? FOOTER_BYTES : 0);
}

// Looks at the flag byte alone, so the answer has meaning only for a header that tag_length
// accepts.
bool has_footer(ByteView header) {
    return (u8(header, FLAGS_AT) & FLAG_FOOTER) != 0;
}

// Empty when tag_length refuses the header. A compressed or encrypted frame is stepped over, while
// a length that does not fit ends the walk and keeps what was found before it.
std::string v2_name(ByteView raw) {
    if (!tag_length(raw)) {
        return {};
    }
    const std::uint8_t version = u8(raw, VERSION_AT);
    const bool whole_unsynchronised = (u8(raw, FLAGS_AT) & FLAG_UNSYNCHRONISED) != 0;
    // Before version 2.4 the whole tag is unsynchronised as one; 2.4 marks each frame.
    const std::vector<std::byte> undone =
        whole_unsynchronised && version < NEWEST_VERSION ? resynchronised(raw) : std::vector<std::byte>{};
    // An accepted header holds no 0xFF byte, so undoing the whole tag does not shift its fields.
    // This is only a view: undone must live as long as it is used.
    const ByteView tag = undone.empty() ? raw : ByteView(undone);
    const FrameLayout layout = version == OLDEST_VERSION ? FrameLayout{3, 3, 6, "TT2", "TP1"}
                                                         : FrameLayout{4, 4, 10, "TIT2", "TPE1"};
    std::string title;
    std::string artist;
    std::size_t at = frames_start(tag, version);
    for (std::size_t count = 0; count < MAX_FRAMES && fits(tag, at, layout.header_bytes); ++count) {
        if (tag[at] == std::byte{0}) {
            break; // padding
        }
        const auto size = version == NEWEST_VERSION
                              ? syncsafe(tag, at + layout.id_bytes)
                              : std::optional(big_endian(tag, at + layout.id_bytes, layout.size_bytes));
        const std::size_t data_at = at + layout.header_bytes;
        if (!size || *size > tag.size() - data_at) {
            break;
        }
        const std::uint16_t flags =
            layout.header_bytes > 6 ? static_cast<std::uint16_t>(big_endian(tag, at + 8, 2)) : 0;
        std::vector<std::byte> data(tag.begin() + static_cast<std::ptrdiff_t>(data_at),
                                    tag.begin() + static_cast<std::ptrdiff_t>(data_at + *size));
        const bool v24 = version == NEWEST_VERSION;
        const bool readable = (flags & (v24 ? FRAME_V24_UNREADABLE : FRAME_V23_UNREADABLE)) == 0;
        // Bytes that stand before the text: one for a group and, in 2.4, four for a length
        // indicator. With both, the text starts at byte 5.
        const std::size_t skipped = ((flags & (v24 ? FRAME_V24_GROUPED : FRAME_V23_GROUPED)) != 0 ? 1 : 0) +
                                    (v24 && (flags & FRAME_LENGTH_INDICATED) != 0 ? 4 : 0);
        // Done on the frame's copy, because 2.4 lengths count the bytes as stored and the walk
        // must go on by the stored length.
        if (v24 && (whole_unsynchronised || (flags & FRAME_UNSYNCHRONISED) != 0)) {
            data = resynchronised(data);
        }
        const ByteView id = tag.subspan(at, layout.id_bytes);
        if (readable && skipped <= data.size()) {
            const ByteView text = ByteView(data).subspan(skipped);
            // The first title that is not empty wins, and likewise the first artist.
            if (bytes_equal(id, 0, layout.title) && title.empty()) {
                title = frame_text(text);
            } else if (bytes_equal(id, 0, layout.artist) && artist.empty()) {
                artist = frame_text(text);
            }
        }
        at = data_at + *size;
    }
    return artist_and_title(artist, title);
}

// Takes exactly the 128 bytes of the tag; another size or marker gives an empty name. The title is
// bytes 3 to 32, the artist bytes 33 to 62.
std::string v1_name(ByteView tag) {
    if (tag.size() != V1_BYTES || !bytes_equal(tag, 0, V1_MARKER)) {
        return {};
    }
    const auto field = [&](std::size_t at) { return latin1_text(tag.subspan(at, V1_FIELD)); };
    const auto trimmed = [](std::string text) {
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        return text;
    };
    return artist_and_title(trimmed(field(V1_ARTIST_AT)), trimmed(field(V1_TITLE_AT)));
}

} // namespace quillmere::deep::id3
