// Helpers shared by the files of the recover unit; not part of its interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace quillmere::recover_detail {

// The letter that names no drive of this PC, and the mark of a share on this PC that is not an
// administrative drive share (the bytes land on some drive of this PC that the path does not name).
inline constexpr std::string_view NO_LETTER;
inline constexpr std::string_view THIS_PC_NO_LETTER = "?";

// Every "/" as "\" and every device prefix ("\\?\", "\\.\", "\??\", and their UNC forms) removed.
std::string strip_device_prefix(std::string_view path);

// The drive part: "C:" of "C:\x", "\\server\share" of "\\server\share\x", else "".
std::string drive_part(std::string_view path);

// The path without its last component; a root is its own parent; "" for a path without a root.
std::string parent_folder(std::string_view path);

// True when the host name means this PC; a test on the text alone.
bool is_this_pc(std::string_view host, platform::PathFacts& paths);

// The drive letter a path is on: one upper-case letter, NO_LETTER or THIS_PC_NO_LETTER.
std::string letter_of(std::string_view path, platform::PathFacts& paths);

// The volume identity of the path or of its nearest existing ancestor.
std::optional<std::uint64_t> volume_id_of(const std::string& path, platform::PathFacts& paths);

// `path` joined with one component, with exactly one separator between them.
std::string join_path(const std::string& folder, std::string_view name);

} // namespace quillmere::recover_detail
