// The system's file and folder pickers (the common item dialog of the shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include <shellapi.h>

namespace quillmere::app::win32 {

// A folder chosen with the system's folder picker, or none when the user cancelled.
std::optional<std::string> pick_folder(HWND owner, const std::string& title);

// The files chosen with the system's file picker (several selectable), possibly none.
std::vector<std::string> pick_files(HWND owner, const std::string& title);

// The paths of the files and folders dropped from Explorer with this drop handle (which is released).
std::vector<std::string> dropped_paths(HDROP drop);

} // namespace quillmere::app::win32
