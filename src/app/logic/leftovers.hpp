// Leftovers of a free-space wipe that did not finish: the wipe folder at a drive's root still holding
// its fill files. Recognised by metadata alone, and removed only file by file, after the user said yes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/shred_files.hpp"

namespace quillmere::app {

struct LeftoverWipe {
    std::string folder;             // full path, as D:\Quillmere.wipe
    std::vector<std::string> files; // the names in it, sorted
    std::uint64_t size_bytes = 0;   // their total size
};

struct LeftoverRemoval {
    std::uint64_t bytes_freed = 0;
    std::vector<std::string> problems;
};

// For facts read without following links: false for a link or anything carrying the reparse-point
// attribute (junctions too); otherwise true exactly for a folder (want_folder) or a regular file.
bool is_plain(const platform::FileFacts& facts, bool want_folder);

// The folder as a leftover when it is a real folder holding at least one entry and nothing but regular
// files named like fill files; none otherwise (also when anything cannot be read).
std::optional<LeftoverWipe> inspect_wipe_folder(const std::string& folder, platform::ShredFileSystem& files);

// The folders that qualify, in order.
std::vector<LeftoverWipe> find_leftover_wipes(const std::vector<std::string>& folders,
                                              platform::ShredFileSystem& files);

// Deletes the offered files one by one and then the folder, only when the folder still holds exactly
// the offered names; what went wrong is said in the problems.
LeftoverRemoval remove_leftover_wipe(const LeftoverWipe& leftover, platform::ShredFileSystem& files);

// The question that offers the removal.
std::string leftover_question(const LeftoverWipe& leftover);

} // namespace quillmere::app
