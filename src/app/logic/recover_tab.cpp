// The Recover tab: the entries picked from one scan, the destination checked while it is typed and in
// full before Start, and the job "recover" that copies one entry at a time and logs one line each.
#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "app/logic/recover_texts.hpp"
#include "app/logic/shred_paths.hpp"
#include "quillmere/recover.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// "2 complete, 1 best effort" by outcome word in order of first occurrence, or `nothing`.
template <typename Results, typename WordOf>
std::string count_outcomes(const Results& results, WordOf word_of, std::string_view nothing) {
    // A vector searched linearly keeps the words in the order they were first met, which a map
    // would sort away. For the outcomes complete, best effort, complete it ends as (complete, 2),
    // (best effort, 1).
    std::vector<std::pair<std::string, std::size_t>> counts;
    for (const auto& result : results) {
        const std::string word(word_of(result));
        auto found =
            std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == word; });
        if (found == counts.end()) {
            counts.emplace_back(word, 1);
        } else {
            ++found->second;
        }
    }
    if (counts.empty()) {
        return std::string(nothing);
    }
    std::string summary;
    for (const auto& [word, count] : counts) {
        // The separator goes in front of every part but the first, so the text never starts or
        // ends with a comma.
        summary += (summary.empty() ? "" : ", ") + std::to_string(count) + " " + word;
    }
    return summary;
}

} // namespace

std::string recover_summary(const std::vector<RecoverResult>& results) {
    return count_outcomes(
        results, [](const RecoverResult& r) { return to_text(r.outcome); }, "nothing recovered");
}

std::string shred_outcome_summary(const std::vector<ShredResult>& results) {
    return count_outcomes(
        results, [](const ShredResult& r) { return to_text(r.outcome); }, "nothing shredded");
}

// Replaces whatever the Recover list held. The entries, the volume and the folder choice are set
// first, because recover_list_changed() and on_dest_changed() read them to size the outcome column
// and to decide whether Start is enabled.
void QuillmereApp::recover_selected() {
    const auto chosen = selected_entries();
    if (chosen.empty() || !result_) {
        set_status("Select one or more entries in the list first.");
        return;
    }
    // A folder brings every deleted file below it, and its place among them is kept by default.
    recover_entries_ = with_folder_contents(chosen, scan_list_.entries());
    recover_result_ = result_;
    recover_volume_ = result_->volume;
    // Only the picked entries decide the default, not the contents that with_folder_contents()
    // added. This overwrites an earlier choice, and the box is set to match.
    keep_folders_ = std::any_of(chosen.begin(), chosen.end(), [](const DeletedEntry& e) { return e.is_dir; });
    view_.set_keep_folders_box(keep_folders_);
    recover_list_changed();
    view_.show_recover_tab();
    on_dest_changed(false);
    set_status(std::to_string(recover_entries_.size()) + " entries from " + volume_name(*recover_volume_) +
               " ready to recover. Choose a destination on another drive.");
}

// With the volume gone, on_dest_changed() shows no refusal and disables Start, whatever
// destination is still in the field.
void QuillmereApp::clear_recover_queue() {
    recover_entries_.clear();
    recover_result_.reset();
    recover_volume_.reset();
    recover_list_changed();
    on_dest_changed(false);
}

// Call this after every change to recover_entries_. It gives recover_outcomes_ one blank cell per
// entry, and recover_done() fills the cells only while both lists have the same length.
void QuillmereApp::recover_list_changed() {
    recover_outcomes_.assign(recover_entries_.size(), std::string());
    view_.set_recover_total(recover_total_text(recover_entries_));
    view_.recover_rows_changed();
}

// A job that is already running holds its own copy of this choice, so a change counts from the
// next start.
void QuillmereApp::set_keep_folders(bool keep) {
    keep_folders_ = keep;
}

// Works on the last started run: recovered_into_ was stored at its start, so editing the
// destination field since then does not change which folder opens.
void QuillmereApp::open_destination_folder() {
    if (recovered_files_.empty() || !services_.show_in_folder) {
        return;
    }
    if (!services_.show_in_folder(recovered_into_, items_to_select(recovered_into_, recovered_files_))) {
        set_status("The folder " + recovered_into_ + " could not be opened.");
    }
}

void QuillmereApp::pick_destination() {
    if (!services_.pick_folder) {
        return;
    }
    // An empty result leaves the current destination as it is.
    const auto chosen = services_.pick_folder(std::string(FOLDER_PICKER_TITLE));
    if (!chosen) {
        return;
    }
    set_destination(normal_path(*chosen));
    // set_destination() has just made the check with `examine` off; a picked folder is final
    // enough to get the one with it on as well.
    on_dest_changed(true);
}

void QuillmereApp::set_destination(const std::string& path) {
    destination_ = path;
    view_.set_destination_text(path);
    on_dest_changed(false);
}

// Unlike set_destination(), this does not send the text back to the view, which is where it came
// from.
void QuillmereApp::on_destination_typed(std::string text) {
    destination_ = std::move(text);
    on_dest_changed(false);
}

// True means the destination must be refused. A blank destination gives false and so is no
// refusal, which is why callers test for an empty destination themselves.
bool QuillmereApp::same_drive(const std::string& letter, const std::string& destination, bool examine) {
    if (trim(destination).empty()) {
        return false;
    }
    try {
        return ops_.same_drive(letter, destination, examine);
    } catch (const std::exception&) {
        return true; // what cannot be checked is not written to
    }
}

// Never returns an empty text, and on_dest_changed() depends on that: it takes an empty refusal to
// mean that the destination is allowed. When the operation throws or has nothing to say, a text is
// built here.
std::string QuillmereApp::same_drive_message(const std::string& letter, const std::string& destination,
                                             bool examine) {
    std::string message;
    try {
        message = std::string(trim(ops_.same_drive_message(letter, destination, examine)));
    } catch (const std::exception&) {
        message.clear();
    }
    if (message.empty()) {
        std::string clean = letter;
        // The sentence adds its own colon, so the letters "E" and "E:" both come out as "E:".
        if (clean.ends_with(':')) {
            clean.pop_back();
        }
        return "Refused: " + destination + " is on the scanned drive " + clean +
               ":. Writing there could overwrite the very bytes being recovered. Choose a folder on a "
               "different drive or a USB stick.";
    }
    // Only an ASCII lower-case first letter is raised; a message that starts with anything else is
    // left alone.
    if (message[0] >= 'a' && message[0] <= 'z') {
        message[0] = static_cast<char>(message[0] - 'a' + 'A');
    }
    return message;
}

// Recomputes the refusal text and the Start button from the present state. It must run after a
// change to the destination, the queue, busy_ or closing_, or the button goes stale. `examine` is
// handed on to the drive check: off while typing, on for a picked folder and at Start.
void QuillmereApp::on_dest_changed(bool examine) {
    const std::string destination(trim(destination_));
    std::string refusal;
    if (!destination.empty() && recover_volume_ &&
        same_drive(recover_volume_->letter, destination, examine)) {
        refusal = same_drive_message(recover_volume_->letter, destination, examine);
    }
    view_.set_refusal_text(refusal);
    view_.set_recover_start_enabled(!destination.empty() && refusal.empty() && recover_volume_ &&
                                    !recover_entries_.empty() && !busy_ && !closing_);
}

// Repeats the checks behind the Start button, now with `examine` on, since the last one may have
// been made without it. If the drive is refused here, on_dest_changed(true) puts the reason in the
// view and no job starts.
void QuillmereApp::start_recover() {
    if (!recover_volume_ || recover_entries_.empty()) {
        set_status("Scan a drive and pick entries first.");
        return;
    }
    const std::string destination(trim(destination_));
    if (destination.empty() || same_drive(recover_volume_->letter, destination, true)) {
        on_dest_changed(true);
        return;
    }
    const VolumeInfo volume = *recover_volume_;
    const std::size_t count = recover_entries_.size();
    // The job captures copies of the entries, volume, destination and folder choice, and not
    // `this`, so the user can change the queue or the field while it runs without affecting it.
    JobWork work = [entries = recover_entries_, volume, destination, keep = keep_folders_,
                    source = fixture_source_, read = ops_.read_entry, recover = ops_.recover](
                       const ProgressFn& progress, const CancelFn& cancel, const LogFn& log) {
        std::vector<RecoverResult> results;
        for (const DeletedEntry& entry : entries) {
            // Cancelling is looked at between entries here, and `cancel` is also passed down to
            // the read and the recovery. The results gathered so far are still returned.
            if (cancel()) {
                log("Cancelled before " + entry.name + ".");
                break;
            }
            auto chunks = read(volume, entry, progress, cancel, source);
            RecoverResult result =
                recover(entry, volume.letter, *chunks, destination, keep, progress, cancel);
            log(result_line(to_text(result.outcome), entry.name, result.message,
                            result.written_path.empty() ? "" : "(" + result.written_path + ")"));
            results.push_back(std::move(result));
        }
        // recover_done() casts to exactly std::vector<RecoverResult>; another type here would make
        // that any_cast throw.
        return std::any(std::move(results));
    };
    // The traces of the previous run are cleared only once start_job() has accepted the new one.
    // If it declines, the old outcomes and the open-folder button stay usable.
    if (start_job("recover", std::move(work), [this](std::any result, std::optional<std::string> error) {
            recover_done(std::move(result), std::move(error));
        })) {
        recover_outcomes_.assign(recover_entries_.size(), std::string());
        view_.recover_rows_changed();
        recovered_into_ = normal_path(destination);
        recovered_files_.clear();
        view_.set_open_folder_enabled(false);
        view_.append_log("recover", "Recovering " + std::to_string(count) + " entries from " +
                                        volume_name(volume) + " into " + destination);
    }
}

// Receives either an error or the results. On an error `result` is not looked at, and the outcome
// cells stay blank as start_recover() left them.
void QuillmereApp::recover_done(std::any result, std::optional<std::string> error) {
    if (error) {
        view_.append_log("recover", "Error: " + *error);
        set_status("Recover stopped: " + *error);
        return;
    }
    const auto& results = std::any_cast<const std::vector<RecoverResult>&>(result);
    // The list is the run's own until a scan empties it; a run that stopped early did not reach the rest.
    if (recover_outcomes_.size() == recover_entries_.size()) {
        // The job handles entries in list order and stops at the first one it does not reach, so
        // result n belongs to row n. With 5 entries and a cancel before the third, rows 0 and 1
        // get their outcome and rows 2 to 4 the "not reached" text.
        for (std::size_t row = 0; row < recover_outcomes_.size(); ++row) {
            recover_outcomes_[row] =
                row < results.size() ? outcome_cell(results[row]) : std::string(NOT_REACHED_CELL);
        }
        view_.recover_rows_changed();
    }
    // The written path decides, not the outcome, so a partly recovered file can be shown in its
    // folder too.
    for (const RecoverResult& r : results) {
        if (!r.written_path.empty()) {
            recovered_files_.push_back(r.written_path);
        }
    }
    view_.set_open_folder_enabled(!recovered_files_.empty());
    const auto summary = recover_summary(results);
    view_.append_log("recover", "Done: " + summary + ".");
    set_status("Recover finished: " + summary + ".");
}

// Start depends on busy_ and closing_, so this has to be called after either of them changes.
void QuillmereApp::update_tab_buttons() {
    on_dest_changed(false);
    update_shred_button();
}

} // namespace quillmere::app
