#pragma once

#include "quillmere/scan.hpp"

namespace quillmere {

// The reader registered for `file_system`, or nullptr when this version has none.
const FileSystemParser* registered_reader(FileSystem file_system);

} // namespace quillmere
