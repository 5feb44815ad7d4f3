/*
 * Words the yes-or-no question about one leftover folder, giving its file count and total size.
 */
#include "app/logic/leftovers.hpp"

#include "app/logic/formatters.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

std::string leftover_question(const LeftoverWipe& leftover) {
    // Record files count as well, so 2 files and 1 record file read "3 temporary wipe files"; only
    // a sum of 1 drops the plural.
    const std::size_t count = leftover.files.size() + leftover.record_files.size();
    return "An earlier free-space wipe did not finish cleaning up (the program was closed or the PC lost "
           "power).\n\n" +
           leftover.folder + " holds " + group_digits(count) + " temporary wipe file" +
           (count == 1 ? "" : "s") + ", " + human_size(leftover.size_bytes) +
           " in total, and nothing else.\n\nRemove them now to get the space back? Answer No if another "
           "Quillmere window is wiping that drive right now.";
}

} // namespace quillmere::app
