// Windows path syntax worked out from the text alone, for the systems that do not have Windows' own
// path functions (the POSIX stand-in and the test doubles).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmere::platform {

inline bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// `path` made absolute against `current` (itself absolute, such as "C:\work") and normalised as
// GetFullPathNameW does it: "/" becomes "\", "." and ".." segments are resolved and never climb above
// the root, repeated separators collapse. Paths with the "\\?\" or "\??\" prefix are taken literally;
// a "\\.\" device path is normalised after its prefix.
inline std::string windows_full_path(std::string path, const std::string& current) {
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (path.starts_with("\\\\?\\") || path.starts_with("\\??\\")) {
        return path;
    }
    std::string root;
    std::string rest;
    if (path.starts_with("\\\\.\\")) {
        const std::size_t end = path.find('\\', 4);
        root = path.substr(0, end);
        rest = end == std::string::npos ? "" : path.substr(end);
    } else if (path.starts_with("\\\\")) {
        const std::size_t server_end = path.find('\\', 2);
        const std::size_t share_end =
            server_end == std::string::npos ? std::string::npos : path.find('\\', server_end + 1);
        root = path.substr(0, share_end);
        rest = share_end == std::string::npos ? "" : path.substr(share_end);
    } else if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        root = path.substr(0, 2);
        rest = path.substr(2);
        if (!rest.starts_with('\\')) {
            // "D:x" is relative to the current folder of that drive; only the current drive's is known.
            const bool same_drive = current.size() >= 2 && (current[0] | 0x20) == (path[0] | 0x20);
            rest = (same_drive ? current.substr(2) : std::string()) + "\\" + rest;
        }
    } else if (path.starts_with('\\')) {
        root = current.substr(0, 2);
        rest = path;
    } else {
        return windows_full_path(current + "\\" + path, current);
    }
    std::vector<std::string_view> segments;
    const std::string_view text = rest;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\\', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view segment = text.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string full = root;
    for (const auto segment : segments) {
        full += '\\';
        full += segment;
    }
    if (segments.empty() && !root.starts_with("\\\\")) {
        full += '\\';
    }
    return full;
}

} // namespace quillmere::platform
