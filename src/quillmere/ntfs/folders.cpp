// Folder paths from the chain of parent references. NTFS reuses freed records, so a parent reference
// counts only while the record still carries the sequence number that the child expects (or one more,
// since deleting a folder raises its sequence once).
#include <algorithm>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::uint16_t LAST_SEQUENCE = 0xFFFF;
constexpr std::string_view LOST_FOLDER = "\\?";

bool matches(const DirEntry& entry, std::uint16_t expected) {
    if (entry.sequence == expected) {
        return true;
    }
    // No wrap-around: an expected 65535 is matched by 65535 only.
    return !entry.in_use && expected != LAST_SEQUENCE && entry.sequence == expected + 1;
}

std::string join_from_top(std::string_view prefix, const std::vector<const std::string*>& names) {
    std::string path(prefix);
    for (std::size_t i = names.size(); i-- > 0;) { // collected from the bottom up
        path += '\\';
        path += *names[i];
    }
    return path;
}

// The path above (parent, parent_seq); `lost_folder` names the folder where the chain breaks.
template <typename LostFolder>
std::string folder_path(const FolderMap& dirs, std::uint64_t parent, std::uint16_t parent_seq,
                        const LostFolder& lost_folder) {
    std::vector<const std::string*> names; // from the lowest folder up
    std::vector<std::uint64_t> visited;
    std::uint64_t current = parent;
    std::uint16_t expected = parent_seq;
    while (current != RECORD_ROOT) {
        const auto found = dirs.find(current);
        if (found == dirs.end() || std::find(visited.begin(), visited.end(), current) != visited.end() ||
            names.size() >= MAX_FOLDER_DEPTH || !matches(found->second, expected)) {
            return join_from_top(lost_folder(current), names);
        }
        visited.push_back(current);
        names.push_back(&found->second.name);
        current = found->second.parent;
        expected = found->second.parent_seq;
    }
    return names.empty() ? std::string("\\") : join_from_top("", names);
}

} // namespace

std::string rebuild_folder(const FolderMap& dirs, std::uint64_t parent, std::uint16_t parent_seq) {
    return folder_path(dirs, parent, parent_seq, [](std::uint64_t) { return std::string(LOST_FOLDER); });
}

std::string rebuild_folder_keeping_lost(const FolderMap& dirs, std::uint64_t parent,
                                        std::uint16_t parent_seq) {
    return folder_path(dirs, parent, parent_seq, [](std::uint64_t record) {
        return std::string(LOST_FOLDER) + "\\(folder record " + std::to_string(record) + ")";
    });
}

} // namespace quillmere::ntfs
