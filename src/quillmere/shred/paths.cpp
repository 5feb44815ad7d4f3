#include <algorithm>

#include "quillmere/shred/internal.hpp"

namespace quillmere::shred_detail {

std::string normalised(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string_view drive_part(std::string_view path) {
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        return path.substr(0, 2);
    }
    return {};
}

std::vector<std::string_view> components(std::string_view path) {
    std::string_view rest = path.substr(drive_part(path).size());
    std::vector<std::string_view> pieces;
    while (!rest.empty()) {
        const std::size_t end = rest.find_first_of("\\/");
        const std::string_view piece = rest.substr(0, end);
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return pieces;
}

SplitPath split_path(std::string_view path) {
    while (path.size() > 1 && (path.back() == '\\' || path.back() == '/') && path != "\\\\") {
        if (path.size() == 3 && !drive_part(path).empty()) {
            break;
        }
        path.remove_suffix(1);
    }
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string_view::npos) {
        const std::string_view drive = drive_part(path);
        return {std::string(drive), std::string(path.substr(drive.size()))};
    }
    std::string folder(path.substr(0, slash));
    if (folder.size() == 2 && !drive_part(folder).empty()) {
        folder += '\\';
    }
    return {folder, std::string(path.substr(slash + 1))};
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') {
        out += '\\';
    }
    out += name;
    return out;
}

std::string without_extended_prefix(std::string path) {
    const std::string lower = normalised(path.substr(0, 8));
    if (lower == "\\\\?\\unc\\") {
        return "\\\\" + path.substr(8);
    }
    if (path.starts_with("\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

} // namespace

std::string exact_absolute(platform::ShredFileSystem& files, std::string_view path) {
    const std::string_view drive = drive_part(path);
    const bool rooted = !drive.empty() && path.size() > 2 && is_separator(path[2]);
    if (!rooted) {
        // Relative and network paths need the system's answer; only the final name is kept as given.
        const SplitPath split = split_path(path);
        if (path.starts_with("\\") || path.starts_with("//") || split.name.empty() || split.name == "." ||
            split.name == "..") {
            return files.absolute_path(std::string(path));
        }
        return join_path(files.absolute_path(split.folder.empty() ? "." : split.folder), split.name);
    }
    std::vector<std::string_view> kept;
    for (const std::string_view piece : components(path)) {
        if (piece == ".") {
            continue;
        }
        if (piece == "..") {
            if (!kept.empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(piece);
    }
    std::string out(drive);
    out += '\\';
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) {
            out += '\\';
        }
        out += kept[i];
    }
    return out;
}

std::string without_trailing_dots_and_spaces(std::string_view path) {
    const SplitPath split = split_path(path);
    std::string_view name = split.name;
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.remove_suffix(1);
    }
    if (name.empty() || name.size() == split.name.size()) {
        return std::string(path);
    }
    return join_path(split.folder, name);
}

bool inside(std::string_view norm, std::string_view base) {
    if (base.empty()) {
        return false;
    }
    return norm == base || (norm.size() > base.size() && norm.starts_with(base) && norm[base.size()] == '\\');
}

bool is_not_found(const std::error_code& error) {
    return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

FactsOrError read_facts(platform::ShredFileSystem& files, const std::string& path) {
    FactsOrError result;
    try {
        result.facts = files.path_facts(path);
    } catch (const std::system_error& error) {
        result.not_found = is_not_found(error.code());
        result.error = std::current_exception();
    } catch (const std::exception&) {
        result.error = std::current_exception();
    }
    return result;
}

bool is_reparse(const platform::FileFacts& facts) {
    return facts.kind == platform::FileKind::symlink ||
           (facts.attributes & platform::ATTRIBUTE_REPARSE_POINT) != 0;
}

} // namespace quillmere::shred_detail
