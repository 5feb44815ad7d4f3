// Deleted folders on a recovery list: the files below them, and the folder structure rebuilt under the
// destination.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "quillmere/recover.hpp"
#include "quillmere/recover/internal.hpp"
#include "quillmere/scan.hpp"

namespace quillmere {

namespace {

// Folders deeper than this are not rebuilt further: what lies below goes into the deepest one made. Scans
// stop long before it.
constexpr std::size_t MAX_KEPT_DEPTH = 256;
// How many "(recovered N)" names are tried for a folder whose name a file holds.
constexpr std::uint64_t MAX_FOLDER_CLASHES = 1000;
constexpr char SEPARATOR = '\\';

// The scan's path of a listed folder: its parent folder and its name.
std::string path_of(const DeletedEntry& folder) {
    if (folder.folder.empty() || folder.folder.back() == SEPARATOR) {
        return folder.folder + folder.name;
    }
    return folder.folder + SEPARATOR + folder.name;
}

// The folder that holds `path`, or "" at the root.
std::string parent_of(const std::string& path) {
    const std::size_t slash = path.find_last_of(SEPARATOR);
    if (slash == std::string::npos || slash == 0) {
        return {};
    }
    return path.substr(0, slash);
}

bool wanted_below_folder(const DeletedEntry& entry) {
    return !entry.is_dir && !is_zone_identifier_stream(entry);
}

// The index in `picked` of the nearest picked folder that holds `entry`, if any.
std::optional<std::size_t> picked_holder(const DeletedEntry& entry,
                                         const std::unordered_map<std::string, std::size_t>& folders) {
    std::string folder = entry.folder;
    for (std::size_t depth = 0; !folder.empty() && depth < MAX_KEPT_DEPTH; ++depth) {
        if (const auto found = folders.find(folder); found != folders.end()) {
            return found->second;
        }
        folder = parent_of(folder);
    }
    return std::nullopt;
}

// A folder in which the files of `name` can go: `parent\name` when nothing or a folder is there, else the
// first "name (recovered N)" that is free or a folder.
std::string folder_in(platform::OutputFiles& files, const std::string& parent, const std::string& name) {
    std::string path = recover_detail::join_path(parent, name);
    for (std::uint64_t n = 1; n <= MAX_FOLDER_CLASHES; ++n) {
        if (!files.exists(path) || files.is_directory(path)) {
            return path;
        }
        path = recover_detail::join_path(parent, name + " (recovered " + std::to_string(n) + ")");
    }
    return path;
}

} // namespace

std::vector<DeletedEntry> with_folder_contents(const std::vector<DeletedEntry>& picked,
                                               const std::vector<DeletedEntry>& listed) {
    std::unordered_map<std::string, std::size_t> folders;
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (picked[i].is_dir) {
            folders.emplace(path_of(picked[i]), i);
        }
    }
    std::vector<std::vector<const DeletedEntry*>> below(picked.size());
    if (!folders.empty()) {
        for (const DeletedEntry& entry : listed) {
            if (!wanted_below_folder(entry)) {
                continue;
            }
            if (const auto holder = picked_holder(entry, folders)) {
                below[*holder].push_back(&entry);
            }
        }
    }
    std::vector<DeletedEntry> files;
    std::unordered_set<std::string> taken;
    const auto add = [&](const DeletedEntry& entry) {
        if (entry.ref.empty() || taken.insert(entry.ref).second) {
            files.push_back(entry);
        }
    };
    for (std::size_t i = 0; i < picked.size(); ++i) {
        if (!picked[i].is_dir || below[i].empty()) {
            add(picked[i]);
        }
        for (const DeletedEntry* entry : below[i]) {
            add(*entry);
        }
    }
    return files;
}

std::string kept_folder(const std::string& dest_dir, std::string_view entry_folder,
                        platform::OutputFiles& files) {
    std::string path = dest_dir;
    std::size_t depth = 0;
    std::size_t start = 0;
    while (start <= entry_folder.size() && depth < MAX_KEPT_DEPTH) {
        std::size_t end = entry_folder.find(SEPARATOR, start);
        if (end == std::string_view::npos) {
            end = entry_folder.size();
        }
        if (end > start) {
            path = folder_in(files, path,
                             sanitize_name(entry_folder.substr(start, end - start), files.max_name_bytes()));
            ++depth;
        }
        start = end + 1;
    }
    return path;
}

} // namespace quillmere
