// The tags that name a recording, as the sound formats carry them.
#include "quillmere/deep/carvers/sound_tags.hpp"

#include "quillmere/text.hpp"

namespace quillmere::deep {

namespace {

constexpr std::size_t LENGTH_BYTES = 4;
// Caps the count that the block states, which may be damaged.
constexpr std::uint32_t MAX_FIELDS = 1024;
constexpr std::string_view TITLE_FIELD = "TITLE=";
constexpr std::string_view ARTIST_FIELD = "ARTIST=";
constexpr std::string_view BETWEEN = " - ";

// The value of `field` when `text` is that field ("TITLE=..."), the field's name in any case.
std::optional<std::string_view> field_value(std::string_view text, std::string_view field) {
    // Only the text is upper-cased, so `field` must be given in capitals: "Title=Blue" matches
    // "TITLE=" and gives "Blue". The result is a view into `text`, and is present but empty for
    // "title=".
    if (text.size() < field.size() || to_upper_ascii(text.substr(0, field.size())) != field) {
        return std::nullopt;
    }
    return text.substr(field.size());
}

} // namespace

std::string artist_and_title(std::string_view artist, std::string_view title) {
    if (artist.empty() || title.empty()) {
        return std::string(artist.empty() ? title : artist);
    }
    return std::string(artist) + std::string(BETWEEN) + std::string(title);
}

std::string vorbis_comment_name(ByteView comment) {
    if (!fits(comment, 0, LENGTH_BYTES)) {
        return {};
    }
    // Summed in 64 bits, so a vendor length near the 32-bit limit does not wrap round to a small
    // offset.
    std::uint64_t at = std::uint64_t{LENGTH_BYTES} + u32(comment, 0); // past the vendor string
    // An offset past the end is clamped to the end, where four bytes cannot fit, so it fails here
    // before the count is read.
    if (!fits(comment, static_cast<std::size_t>(std::min<std::uint64_t>(at, comment.size())), LENGTH_BYTES)) {
        return {};
    }
    const std::uint32_t count = std::min(u32(comment, static_cast<std::size_t>(at)), MAX_FIELDS);
    at += LENGTH_BYTES;
    std::string title;
    std::string artist;
    for (std::uint32_t index = 0; index < count && at + LENGTH_BYTES <= comment.size(); ++index) {
        const std::uint32_t length = u32(comment, static_cast<std::size_t>(at));
        at += LENGTH_BYTES;
        // The loop's condition keeps `at` within the block, so this subtraction cannot wrap. A
        // field cut short ends the loop but keeps the names already found.
        if (length > comment.size() - at) {
            break;
        }
        const std::string_view text(reinterpret_cast<const char*>(comment.data() + at), length);
        // The first title that is not empty wins; an empty one leaves room for a later one.
        if (const auto value = field_value(text, TITLE_FIELD); value && title.empty()) {
            title = *value;
        }
        if (const auto value = field_value(text, ARTIST_FIELD); value && artist.empty()) {
            artist = *value;
        }
        at += length;
    }
    return artist_and_title(artist, title);
}

} // namespace quillmere::deep
