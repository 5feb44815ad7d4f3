// Paths on the Shred tab: the normal form of a listed path, and the keys by which two spellings of one
// file are recognised as the same (the shred plan lists allowed items under their real paths).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "platform/shred_files.hpp"

namespace quillmere::app {

// `path` with redundant separators, "." and up-level references removed and backslashes as separators,
// by its text alone ("C:\a\..\b" gives "C:\b", "a//b/" gives "a\b"). A blank path gives "".
std::string normal_path(std::string_view path);

// The path made absolute against the current folder, normalised, with backslashes and every letter
// lower-cased as Windows compares names: two spellings of one path give the same key.
std::string path_key(const std::string& path, platform::ShredFileSystem& files);

// The key of the path as written, plus the key of its real path (links, junctions, subst drives and
// short names resolved). Nothing is resolved for a path on a network share (a "\\" drive part, or a
// letter whose drive type is remote), so nothing waits on the network; a failure leaves the first key.
std::set<std::string> path_keys(const std::string& path, platform::ShredFileSystem& files,
                                const std::function<unsigned(const std::string& letter)>& drive_type);

// True when `key` lies below `folder_key` (trailing separators of the folder ignored); a key is not
// inside itself.
bool is_inside(std::string_view key, std::string_view folder_key);

// A drive letter as the Shred tab keeps it: upper case, without the colon ("d:" gives "D").
std::string clean_letter(std::string_view letter);

} // namespace quillmere::app
