// "Wipe free space..." on its own: the drive selected in the drive bar, confirmed with the word SHRED as a
// shred is, and run as a job of kind "shred", so that it has the Shred tab's log and Cancel and the
// question before closing.
#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "app/logic/shred_paths.hpp"

namespace quillmere::app {

namespace {

constexpr const char* WIPE_CAPTION = "Wipe free space...";

} // namespace

// An empty text means the wipe may go ahead and also that volume_ is set, which confirm_wipe
// relies on when it reads the letter.
std::string QuillmereApp::wipe_refusal() const {
    if (!volume_) {
        return "Pick a drive first: its free space is what is wiped.";
    }
    if (fixture_path_) {
        return "Only a drive's free space can be wiped, not an image file's: pick a drive, without "
               "--fixture.";
    }
    return {};
}

// Follows the drive selected in the drive bar, not the drive of the shred plan. With D selected
// the caption reads "Wipe free space of D:..."; with a fixture or no drive the button is disabled
// and names none.
void QuillmereApp::update_wipe_button() {
    const std::string letter = volume_ && !fixture_path_ ? clean_letter(volume_->letter) : std::string();
    const std::string caption = letter.empty() ? WIPE_CAPTION : "Wipe free space of " + letter + ":...";
    view_.set_wipe_button(caption, !letter.empty() && !busy_ && !confirming_ && !closing_);
}

void QuillmereApp::confirm_wipe() {
    if (const std::string refusal = wipe_refusal(); !refusal.empty()) {
        set_status(refusal);
        return;
    }
    // The same check as in confirm_shred. Both share confirming_, so only one of the two dialogs
    // can be open at a time.
    if (busy_ || runner_.job_alive() || confirming_ || closing_) {
        return;
    }
    // A copy, so that the drive named in the dialog is the one wiped, whatever is selected while
    // it is open.
    const std::string letter = clean_letter(volume_->letter);
    const auto info = info_cache_.find(letter);
    // Without a record there is no guidance to show. The information is requested and the user has
    // to press the button again.
    if (info == info_cache_.end()) {
        set_status("One moment: the information about the drive is still being read.");
        refresh_info();
        return;
    }
    std::string guidance;
    // Every line gets the drive in front, as on the Shred tab, with line breaks only between
    // lines.
    for (const std::string& line : guidance_lines(info->second, "shred")) {
        if (!guidance.empty()) {
            guidance += '\n';
        }
        guidance += letter;
        guidance += ": ";
        guidance += line;
    }
    const std::string summary =
        "The free space of drive " + letter +
        ": is filled with temporary files of zeros, which are then deleted; on NTFS, small files of random "
        "bytes also take every free record of its file table, so the names and small files of deleted files "
        "kept there go too. Files on the drive stay as they are; deleted files whose space is free can no "
        "longer be recovered.";
    confirming_ = true;
    update_shred_button();
    update_wipe_button();
    bool confirmed = false;
    try {
        // Without a dialog service this counts as a no.
        confirmed = services_.confirm_wipe && services_.confirm_wipe(summary, guidance);
    } catch (...) {
        // Cleared here as well, or neither dialog could be opened again after an exception.
        confirming_ = false;
        throw;
    }
    confirming_ = false;
    // Once the app has closed, no job is started and the view is left alone.
    if (closed_) {
        return;
    }
    if (!confirmed) {
        update_shred_button();
        update_wipe_button();
        return;
    }
    // Holds the letter and the function but not `this`. The result is a plain WipeFreeResult,
    // unlike the shared ShredRun of a shred, so this job needs its own wipe_done although the kind
    // is "shred" too.
    JobWork work = [letter, wipe = ops_.wipe_free_space](const ProgressFn& progress, const CancelFn& cancel,
                                                         const LogFn& log) {
        return std::any(wipe_and_log(wipe, letter, progress, cancel, log));
    };
    start_job("shred", std::move(work), [this](std::any result, std::optional<std::string> error) {
        wipe_done(std::move(result), std::move(error));
    });
}

// Leaves the shred list, the exclusions and the plan as they are, since no listed file was
// processed. On an error `result` is not read.
void QuillmereApp::wipe_done(std::any result, std::optional<std::string> error) {
    if (error) {
        view_.append_log("shred", "Error: " + *error);
        set_status("Wipe stopped: " + *error);
        return;
    }
    const auto& wiped = std::any_cast<const WipeFreeResult&>(result);
    const std::string outcome(to_text(wiped.outcome));
    view_.append_log("shred", "Done: free space wipe " + outcome + ".");
    set_status("Wipe finished: free space wipe " + outcome + ", " + human_size(wiped.bytes_written) +
               " written.");
}

} // namespace quillmere::app
