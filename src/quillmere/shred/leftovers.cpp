// Leftovers of a free-space wipe that did not finish, recognised by metadata alone and removed file by
// file; the window offers this at start, quillmere-cli wipe --remove-leftovers does it when asked.
#include <algorithm>

#include "quillmere/contracts.hpp"
#include "quillmere/shred.hpp"

namespace quillmere {

namespace {

std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

} // namespace

bool is_plain(const platform::FileFacts& facts, bool want_folder) {
    if (facts.kind == platform::FileKind::symlink ||
        (facts.attributes & platform::ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    return want_folder ? facts.kind == platform::FileKind::folder : facts.kind == platform::FileKind::regular;
}

std::optional<LeftoverWipe> inspect_wipe_folder(const std::string& folder, platform::ShredFileSystem& files) {
    try {
        if (!is_plain(files.path_facts(folder), true)) {
            return std::nullopt;
        }
        LeftoverWipe leftover{folder, {}, 0};
        for (const std::string& path : files.list_folder(folder)) {
            leftover.files.push_back(name_of(path));
        }
        if (leftover.files.empty()) {
            return std::nullopt;
        }
        std::sort(leftover.files.begin(), leftover.files.end());
        for (const std::string& name : leftover.files) {
            if (!is_fill_file_name(name)) {
                return std::nullopt;
            }
            const platform::FileFacts facts = files.path_facts(join(folder, name));
            if (!is_plain(facts, false)) {
                return std::nullopt;
            }
            leftover.size_bytes += facts.size;
        }
        return leftover;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<LeftoverWipe> find_leftover_wipes(const std::vector<std::string>& folders,
                                              platform::ShredFileSystem& files) {
    std::vector<LeftoverWipe> found;
    for (const std::string& folder : folders) {
        if (auto leftover = inspect_wipe_folder(folder, files)) {
            found.push_back(std::move(*leftover));
        }
    }
    return found;
}

LeftoverRemoval remove_leftover_wipe(const LeftoverWipe& leftover, platform::ShredFileSystem& files) {
    LeftoverRemoval removal;
    const auto now = inspect_wipe_folder(leftover.folder, files);
    std::vector<std::string> offered = leftover.files;
    std::sort(offered.begin(), offered.end());
    if (!now || now->files != offered) {
        removal.problems.push_back(leftover.folder +
                                   " changed after it was checked, so nothing in it was removed");
        return removal;
    }
    for (const std::string& name : offered) {
        const std::string path = join(leftover.folder, name);
        try {
            const platform::FileFacts facts = files.path_facts(path);
            if (!is_fill_file_name(name) || !is_plain(facts, false)) {
                removal.problems.push_back(name + " is not a wipe file any more and was left alone");
                continue;
            }
            files.delete_file(path);
            removal.bytes_freed += facts.size;
        } catch (const std::exception& error) {
            removal.problems.push_back(name + " could not be removed (" + describe_error(error) + ")");
        }
    }
    try {
        files.remove_folder(leftover.folder);
    } catch (const std::exception& error) {
        removal.problems.push_back("the folder " + leftover.folder + " could not be removed (" +
                                   describe_error(error) + ")");
    }
    return removal;
}

} // namespace quillmere
