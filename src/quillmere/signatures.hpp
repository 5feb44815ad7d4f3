// File types told by their first bytes: a small table from a file-name extension to the bytes files of
// that type begin with. Used where a name says what a file should be and the bytes on the volume must
// agree (a FAT32 start cluster that only its file's first bytes can settle).
#pragma once

#include <cstddef>
#include <string_view>

#include "quillmere/bytes.hpp"

namespace quillmere {

// How many first bytes of a file the type test looks at: enough for a second transport-stream packet.
inline constexpr std::size_t FILE_TYPE_HEAD_BYTES = 200;

// True when the table knows how files with this extension key begin. The key is what an 8.3 name keeps
// of the extension: its first three characters, upper case ("JPE" for .jpeg, "HEI" for .heic).
bool knows_file_type(std::string_view extension_key);

// True when `head`, a file's first bytes (at most FILE_TYPE_HEAD_BYTES are looked at), begins the way a
// file with this extension key begins; false for a key the table does not know.
bool begins_as_file_type(std::string_view extension_key, ByteView head);

} // namespace quillmere
