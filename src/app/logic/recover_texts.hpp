// What the Recover tab shows of a run and of its list, free of any window.
#pragma once

#include <string>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::app {

// The Outcome cell of one row: "recovered", "partly: {why}" or "failed: {why}".
std::string outcome_cell(const RecoverResult& result);
// The Outcome cell of a row that a stopped run did not reach.
inline constexpr std::string_view NOT_REACHED_CELL = "not recovered: the run stopped before it";

// "3 files, 1.5 MB in all" for the files of the Recover list ("1 file"); "" for an empty list. A folder
// with nothing below it counts for nothing.
std::string recover_total_text(const std::vector<DeletedEntry>& entries);

// The items of `folder` to select in the file manager so that every written file is in view: each file
// that lies directly in it, and for a file in a kept folder, that folder's topmost one below `folder`.
// In the order first met, each once; a path outside `folder` is left out.
std::vector<std::string> items_to_select(const std::string& folder, const std::vector<std::string>& files);

} // namespace quillmere::app
