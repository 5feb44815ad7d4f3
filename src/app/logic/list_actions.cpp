// What the lists' keys and menus do to the window's own lists (never to a disk).
#include <algorithm>

#include "app/logic/quillmere_app.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

void QuillmereApp::remove_recover_rows(const std::vector<std::size_t>& rows) {
    std::vector<bool> drop(recover_entries_.size(), false);
    std::size_t count = 0;
    for (const std::size_t row : rows) {
        if (row < drop.size() && !drop[row]) {
            drop[row] = true;
            ++count;
        }
    }
    if (count == 0) {
        set_status("Nothing was removed: select one or more rows in the list first.");
        return;
    }
    // Each row's outcome of the last run stays beside its row.
    const bool outcomes_kept = recover_outcomes_.size() == recover_entries_.size();
    std::vector<DeletedEntry> kept;
    std::vector<std::string> kept_outcomes;
    kept.reserve(recover_entries_.size() - count);
    for (std::size_t i = 0; i < recover_entries_.size(); ++i) {
        if (!drop[i]) {
            kept.push_back(std::move(recover_entries_[i]));
            if (outcomes_kept) {
                kept_outcomes.push_back(std::move(recover_outcomes_[i]));
            }
        }
    }
    recover_entries_ = std::move(kept);
    recover_list_changed();
    if (outcomes_kept) {
        recover_outcomes_ = std::move(kept_outcomes);
        view_.recover_rows_changed();
    }
    on_dest_changed(false);
    set_status("Removed " + group_digits(count) + (count == 1 ? " entry" : " entries") +
               " from the Recover list. Nothing on the disk was changed.");
}

} // namespace quillmere::app
