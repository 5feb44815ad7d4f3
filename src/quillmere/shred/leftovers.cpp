// Leftovers of a free-space wipe that did not finish, recognised by metadata alone and removed file by
// file; the window offers this at start, quillmere-cli wipe --remove-leftovers does it when asked.
#include <algorithm>

#include "quillmere/contracts.hpp"
#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"

namespace quillmere {

namespace {

// Recognises an unfinished wipe by names and metadata, then deletes it only if a second look gives
// the same names. inspect_wipe_folder builds the LeftoverWipe and gives up at the first entry that
// does not fit; remove_leftover_wipe calls it again and compares before deleting. Deletion runs
// from the inside out, records folder first, because a folder can be removed only once it is
// empty. An exception during inspection means "no leftover", while one during deletion becomes a
// problem in the result and the rest goes on. No state is kept between the calls: the caller
// carries the LeftoverWipe.
std::string name_of(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string join(const std::string& folder, const std::string& name) {
    // A drive root such as "D:\" already ends in a backslash and gets no second one.
    return folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

bool is_records_folder_name(std::string_view name) {
    return shred_detail::normalised(name) == shred_detail::normalised(WIPE_RECORDS_FOLDER_NAME);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& folder, platform::ShredFileSystem& files) {
    std::vector<std::string> names;
    for (const std::string& path : files.list_folder(folder)) {
        names.push_back(name_of(path));
    }
    // The lists of two inspections are compared with ==, so they need one fixed order whatever
    // order the folder listing gives.
    std::sort(names.begin(), names.end());
    return names;
}

// Adds the small files of the file-table step in `records`; false when anything else is there.
bool add_record_files(const std::string& records, platform::ShredFileSystem& files, LeftoverWipe& leftover) {
    for (const std::string& name : names_in(records, files)) {
        const platform::FileFacts facts = files.path_facts(join(records, name));
        // One foreign name, subfolder or link rejects the whole wipe folder: the caller then
        // returns nothing, and the names and sizes added so far are dropped with it.
        if (!is_record_file_name(name) || !is_plain(facts, false)) {
            return false;
        }
        leftover.record_files.push_back(name);
        leftover.size_bytes += facts.size;
    }
    return true;
}

// Deletes the named files of `folder` that are still what they were offered as, then the folder itself,
// with the operation that removes only an empty folder. Adds what went wrong to the problems.
void remove_offered(const std::string& folder, const std::vector<std::string>& names,
                    bool (*qualifies)(std::string_view), platform::ShredFileSystem& files,
                    LeftoverRemoval& removal) {
    for (const std::string& name : names) {
        const std::string path = join(folder, name);
        try {
            // Read again right before the deletion, because the entry may have changed since the
            // inspection; the size is also needed now, as the file is gone afterwards.
            const platform::FileFacts facts = files.path_facts(path);
            if (!qualifies(name) || !is_plain(facts, false)) {
                removal.problems.push_back(name + " is not a wipe file any more and was left alone");
                continue;
            }
            files.delete_file(path);
            // Counted only once delete_file has returned, so a failed deletion adds nothing.
            removal.bytes_freed += facts.size;
        } catch (const std::exception& error) {
            removal.problems.push_back(name + " could not be removed (" + describe_error(error) + ")");
        }
    }
    try {
        // Tried even when a file above stayed behind; the folder is then not empty, and its
        // failure is reported as a further problem.
        files.remove_folder(folder);
    } catch (const std::exception& error) {
        removal.problems.push_back("the folder " + folder + " could not be removed (" +
                                   describe_error(error) + ")");
    }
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
        LeftoverWipe leftover{.folder = folder};
        std::vector<std::string> names = names_in(folder, files);
        if (names.empty()) {
            return std::nullopt;
        }
        for (const std::string& name : names) {
            const std::string path = join(folder, name);
            const platform::FileFacts facts = files.path_facts(path);
            if (is_fill_file_name(name) && is_plain(facts, false)) {
                leftover.files.push_back(name);
                leftover.size_bytes += facts.size;
            } else if (is_records_folder_name(name) && is_plain(facts, true) &&
                       !leftover.has_records_folder) {
                // An empty records folder is accepted too, so a wipe folder holding nothing else
                // still qualifies, with a size of 0. A second entry whose name differs only in
                // case fails the condition above and rejects the folder.
                leftover.has_records_folder = true;
                if (!add_record_files(path, files, leftover)) {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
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
    const auto sorted = [](std::vector<std::string> names) {
        // Works on a copy, so the caller's lists may come in any order and stay as they are.
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> offered = sorted(leftover.files);
    const std::vector<std::string> offered_records = sorted(leftover.record_files);
    // Names are compared, sizes are not: a fill file that has grown since the offer still matches,
    // and bytes_freed counts its size at deletion.
    if (!now || now->files != offered || now->has_records_folder != leftover.has_records_folder ||
        now->record_files != offered_records) {
        removal.problems.push_back(leftover.folder +
                                   " changed after it was checked, so nothing in it was removed");
        return removal;
    }
    if (leftover.has_records_folder) {
        // Has to come before the wipe folder, which cannot be removed while this folder is still
        // in it.
        remove_offered(join(leftover.folder, std::string(WIPE_RECORDS_FOLDER_NAME)), offered_records,
                       is_record_file_name, files, removal);
    }
    remove_offered(leftover.folder, offered, is_fill_file_name, files, removal);
    return removal;
}

} // namespace quillmere
