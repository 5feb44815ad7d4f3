/*
 * Rewrites Windows paths as text and derives lower-case keys from them, so that different
 * spellings of one path can be compared. normal_path works on the text alone, while path_key and
 * path_keys ask the given file system for absolute and real paths. is_inside compares finished
 * keys and expects both of its arguments in that form.
 */
#include "app/logic/shred_paths.hpp"

#include <vector>

#include "app/logic/lower_case.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// The value Win32's GetDriveType returns for a network drive.
constexpr unsigned DRIVE_REMOTE = 4;

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The drive part of a path with backslashes: "C:", "\\server\share", or "".
std::string_view drive_of(std::string_view path) {
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        return path.substr(0, 2);
    }
    // Exactly two leading backslashes begin a share; with three there is no server name.
    if (path.starts_with("\\\\") && !path.starts_with("\\\\\\")) {
        const std::size_t server_end = path.find('\\', 2);
        if (server_end == std::string_view::npos) {
            return path;
        }
        const std::size_t share_end = path.find('\\', server_end + 1);
        // When nothing follows the share, share_end is npos and substr returns the whole path.
        return path.substr(0, share_end);
    }
    return {};
}

} // namespace

std::string normal_path(std::string_view text) {
    // Trimming serves only this test; spaces around a path that isn't blank are kept.
    if (trim(text).empty()) {
        return {};
    }
    std::string path(text);
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    // Device and extended-length paths are taken literally, as Windows takes them.
    if (path.starts_with("\\\\?\\") || path.starts_with("\\\\.\\")) {
        return path;
    }
    const std::string drive(drive_of(path));
    std::string_view rest = std::string_view(path).substr(drive.size());
    const bool rooted = rest.starts_with('\\');
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view part = rest.substr(start, end - start);
        if (part == "..") {
            // ".." cancels the part before it. With none to cancel it is dropped under a root
            // ("C:\..\a" gives "C:\a") but kept in a relative path ("..\..\a" stays as it is).
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string normal = drive;
    if (rooted) {
        normal += '\\';
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            normal += '\\';
        }
        normal += parts[i];
    }
    // A relative path that cancels out, such as "a\..", means the current folder.
    return normal.empty() ? std::string(".") : normal;
}

std::string path_key(const std::string& path, platform::ShredFileSystem& files) {
    std::string full = files.absolute_path(path);
    for (char& c : full) {
        if (c == '/') {
            c = '\\';
        }
    }
    return lower_text(full);
}

std::set<std::string> path_keys(const std::string& path, platform::ShredFileSystem& files,
                                const std::function<unsigned(const std::string& letter)>& drive_type) {
    // Built outside the try: a failure here reaches the caller, while a later one still leaves
    // this key.
    std::set<std::string> keys{path_key(path, files)};
    try {
        const std::string full = files.absolute_path(path);
        if (full.starts_with("\\\\") || full.starts_with("//")) {
            return keys;
        }
        if (full.size() >= 2 && is_letter(full[0]) && full[1] == ':' &&
            drive_type(std::string(1, full[0])) == DRIVE_REMOTE) {
            return keys;
        }
        if (const auto real = files.real_path(full)) {
            keys.insert(path_key(*real, files));
        }
    } catch (const std::exception&) {
        // The written key alone.
    }
    return keys;
}

bool is_inside(std::string_view key, std::string_view folder_key) {
    // Without this a drive root "c:\" would need a second backslash after it to match "c:\a".
    while (!folder_key.empty() && (folder_key.back() == '\\' || folder_key.back() == '/')) {
        folder_key.remove_suffix(1);
    }
    // The separator test keeps "c:\ab" out of "c:\a", and the length test demands at least one
    // character after the separator.
    return key.size() > folder_key.size() + 1 && key.starts_with(folder_key) &&
           key[folder_key.size()] == '\\';
}

std::string clean_letter(std::string_view letter) {
    if (letter.ends_with(':')) {
        letter.remove_suffix(1);
    }
    return to_upper_ascii(letter);
}

} // namespace quillmere::app
