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
