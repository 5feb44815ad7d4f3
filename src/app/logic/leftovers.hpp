// The window's offer to remove the leftovers of a free-space wipe that did not finish (recognised and
// removed by the unit `shred`, after the user said yes).
#pragma once

#include <string>

#include "quillmere/shred.hpp"

namespace quillmere::app {

using quillmere::find_leftover_wipes;
using quillmere::inspect_wipe_folder;
using quillmere::is_plain;
using quillmere::LeftoverRemoval;
using quillmere::LeftoverWipe;
using quillmere::remove_leftover_wipe;

// The question that offers the removal.
std::string leftover_question(const LeftoverWipe& leftover);

} // namespace quillmere::app
