// The POSIX stand-in's drive Z: "Z:\tmp\x" stands for "/tmp/x", as under Wine.
#pragma once

#include <optional>
#include <string>

#include "platform/windows_path_syntax.hpp"

namespace quillmere::platform {

// True when `path` is written the Windows way: a drive letter and a colon, or two leading separators
// of a UNC or device path. A POSIX path begins with one "/" or none.
inline bool looks_like_windows_path(const std::string& path) {
    return (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') || path.starts_with("\\\\");
}

// "/tmp/x" as "Z:\tmp\x".
inline std::string to_drive_z(const std::string& native) {
    std::string path = "Z:";
    for (char c : native) {
        path += c == '/' ? '\\' : c;
    }
    while (path.size() > 3 && path.back() == '\\') {
        path.pop_back();
    }
    if (path.size() == 2) {
        path += '\\';
    }
    return path;
}

// "Z:\tmp\x" (also with the "\\?\" prefix) as "/tmp/x"; absent for every other drive or spelling.
inline std::optional<std::string> to_native(std::string path) {
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
        path.erase(0, 4);
    }
    if (path.size() < 2 || (path[0] != 'Z' && path[0] != 'z') || path[1] != ':' ||
        (path.size() > 2 && path[2] != '\\' && path[2] != '/')) {
        return std::nullopt;
    }
    std::string native = "/";
    for (std::size_t i = 3; i < path.size(); ++i) {
        native += path[i] == '\\' ? '/' : path[i];
    }
    return native;
}

} // namespace quillmere::platform
