// What the sound carvers share: the tags that name a recording.
#pragma once

#include <string>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

// "Artist - Title", or whichever of the two is there; empty with neither.
std::string artist_and_title(std::string_view artist, std::string_view title);

// The name a Vorbis comment block (as Ogg Vorbis, Opus and FLAC carry it: a vendor string, then a count of
// "FIELD=value" strings, each after its length) gives its recording, from its TITLE and ARTIST; empty when
// it names none or its lengths do not hold together. `comment` may be cut short: the fields read before the
// cut still count.
std::string vorbis_comment_name(ByteView comment);

} // namespace quillmere::deep

namespace quillmere::deep::id3 {

// The length of an ID3v2 tag (header, frames, padding and footer) whose first bytes are `header` (at
// least HEADER_BYTES); absent when they are not a tag's.
inline constexpr std::size_t HEADER_BYTES = 10;
std::optional<std::uint64_t> tag_length(ByteView header);
// Whether the tag ends with a footer ("3DI" and the header's fields again), which its length counts.
bool has_footer(ByteView header);
inline constexpr std::string_view FOOTER_MARKER = "3DI";
inline constexpr std::uint64_t FOOTER_BYTES = 10;

// "Artist - Title" from an ID3v2 tag's TIT2 and TPE1 frames (TT2 and TP1 in version 2.2); `tag` is the
// tag from its header on, and may be cut short.
std::string v2_name(ByteView tag);

// "Artist - Title" from an ID3v1 tag ("TAG" and 125 bytes).
std::string v1_name(ByteView tag);

} // namespace quillmere::deep::id3
