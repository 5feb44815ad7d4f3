// Showing the person at the computer where files went.
#pragma once

#include <string>
#include <vector>

namespace quillmere::platform {

// Opens `folder` in the system's file manager with `items` (paths that lie directly in it) selected, or
// the folder alone when the file manager cannot select. False when nothing could be opened.
bool show_in_file_manager(const std::string& folder, const std::vector<std::string>& items);

} // namespace quillmere::platform
