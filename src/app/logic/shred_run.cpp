// The shred confirmation and the job "shred": the dialog is shown for one captured plan and wipe drive,
// and exactly those run after the user typed SHRED, whatever the tab recomputes meanwhile.
#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "app/logic/shred_paths.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// What the job "shred" hands back.
struct ShredRun {
    std::vector<ShredResult> results;
    // Empty when no wipe was asked for or a cancel came before it could start; shred_done then
    // leaves the wipe out of its summary.
    std::optional<WipeFreeResult> wipe;
};

// The files the shred overwrites, in plan order, each with its bytes for one pass.
std::vector<std::pair<std::string, std::uint64_t>> bytes_per_pass(const ShredPlan& plan) {
    std::vector<std::pair<std::string, std::uint64_t>> files;
    for (const ShredItem& item : plan.items) {
        if (!item.refused.empty() || item.is_dir) {
            continue;
        }
        // The main content plus each extra stream: a file of 1,000 bytes with streams of 200 and
        // 50 counts as 1,250.
        std::uint64_t bytes = item.size_bytes;
        for (const ShredStream& stream : item.streams) {
            // A sum too large for 64 bits stays at UINT64_MAX instead of wrapping round to a small
            // number.
            bytes = checked_add(bytes, stream.size_bytes).value_or(UINT64_MAX);
        }
        files.emplace_back(item.path, bytes);
    }
    return files;
}

// The search resumes behind the inserted text, so a replacement that contains `from` again is not
// replaced a second time. `from` must not be empty: an empty one matches everywhere and the loop
// would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

// Shared by the shred job, which calls it after the files, and by the job that only wipes. It
// works through its arguments alone and touches no state of the app. If `wipe` throws, the
// exception passes through to the job and no result line is logged.
WipeFreeResult wipe_and_log(const WipeFn& wipe, const std::string& letter, const ProgressFn& progress,
                            const CancelFn& cancel, const LogFn& log) {
    log("Wiping the free space of " + letter +
        ": (this fills the drive with temporary files, on NTFS also its file table's free records, then "
        "deletes them)...");
    WipeFreeResult result = wipe(letter, progress, cancel);
    std::string line = result_line(to_text(result.outcome), "free space of " + letter + ":", result.message,
                                   "(" + human_size(result.bytes_written) + " written)");
    // The subject already ends in the drive's own colon, so another one behind it would read "C::
    // "; this brings it back to "C: ".
    replace_all(line, ":: ", ": ");
    log(line);
    return result;
}

void QuillmereApp::confirm_shred() {
    // Holding the plan here keeps it alive while the dialog is open, even when refresh_plan resets
    // plan_ or a newer plan takes its place.
    const PlanPtr plan = plan_;
    if (!plan_has_work(plan)) {
        set_status("Nothing to shred: add files first, or every item was refused.");
        return;
    }
    // Returns without a message: a job is running, one of the two confirmation dialogs is already
    // open, or the app is closing.
    if (busy_ || runner_.job_alive() || confirming_ || closing_) {
        return;
    }
    // The dialog shows shred_guidance_, so it has to wait until no drive of the plan is still
    // pending there.
    if (!guidance_ready_) {
        set_status("One moment: the information about the drive is still being read.");
        return;
    }
    // These copies are what the user gets to see and what start_shred receives later; reading the
    // members again after the dialog could pick up another drive or list.
    const std::string wipe_letter = wipe_ticked_ && !wipe_letter_.empty() ? wipe_letter_ : std::string();
    const std::vector<std::string> kept = kept_folders_;
    const std::vector<std::string> listed = shred_paths_;
    const std::string summary = shred_summary(*plan, wipe_letter, kept);
    // Set before the dialog opens, so that a second call stops at the check above and both the
    // shred and the wipe button are disabled meanwhile.
    confirming_ = true;
    update_shred_button();
    bool confirmed = false;
    try {
        // Without a dialog service the answer is no, so nothing is shredded unconfirmed.
        confirmed = services_.confirm_shred && services_.confirm_shred(summary, shred_guidance_);
    } catch (...) {
        // Left set, the flag would make every later confirm_shred and confirm_wipe return
        // silently.
        confirming_ = false;
        throw;
    }
    confirming_ = false;
    // The app may have closed while the dialog was open; then neither a job is started nor the
    // view touched.
    if (confirmed && !closed_) {
        start_shred(plan, wipe_letter, listed, kept);
    } else if (!closed_) {
        update_shred_button();
    }
}

// With a plan given, an omitted letter means no wipe and omitted kept folders mean none are
// logged. With a null plan, all three come from the tab's present state. Omitted listed paths are
// the present list in both cases.
void QuillmereApp::start_shred(PlanPtr plan, std::optional<std::string> wipe_letter,
                               std::optional<std::vector<std::string>> listed_paths,
                               std::optional<std::vector<std::string>> kept_folders) {
    if (!plan) {
        plan = plan_;
        if (!wipe_letter) {
            wipe_letter = wipe_ticked_ ? wipe_letter_ : std::string();
        }
        if (!kept_folders) {
            kept_folders = kept_folders_;
        }
    }
    if (!plan) {
        return;
    }
    const std::string letter = clean_letter(wipe_letter.value_or(""));
    std::vector<std::string> executing = listed_paths ? std::move(*listed_paths) : shred_paths_;
    // The work holds its own copies and a share of the plan, not `this`, so changes on the tab
    // cannot reach a running shred.
    JobWork work =
        [plan, letter, kept = kept_folders.value_or(std::vector<std::string>{}), shred = ops_.shred_files,
         wipe = ops_.wipe_free_space](const ProgressFn& progress, const CancelFn& cancel, const LogFn& log) {
            for (const std::string& folder : kept) {
                log("[kept] " + folder + ": it contains something you removed from the list, so it stays.");
            }
            ShredRun run;
            run.results = shred(*plan, progress, cancel);
            for (const ShredResult& result : run.results) {
                log(result_line(to_text(result.outcome), result.path, result.message,
                                "(" + human_size(result.bytes_overwritten) + " overwritten)"));
            }
            // A cancel during the shred also skips the wipe that was to follow.
            if (!letter.empty() && !cancel()) {
                run.wipe = wipe_and_log(wipe, letter, progress, cancel, log);
            }
            // shred_done must cast to exactly this type, a shared_ptr<ShredRun>; another one makes
            // any_cast throw.
            return std::any(std::make_shared<ShredRun>(std::move(run)));
        };
    const int passes = plan->passes;
    if (start_job("shred", std::move(work), [this](std::any result, std::optional<std::string> error) {
            shred_done(std::move(result), std::move(error));
        })) {
        // Recorded only once the job has started: a refused start must not overwrite the paths of
        // the shred that may be running.
        executing_paths_ = std::move(executing);
        narrator_.set_shred_files(passes, bytes_per_pass(*plan));
        view_.append_log("shred", "Shredding with " + std::to_string(passes) + " pass(es)...");
    }
}

void QuillmereApp::shred_done(std::any result, std::optional<std::string> error) {
    if (error) {
        view_.append_log("shred", "Error: " + *error);
        set_status("Shred stopped: " + *error);
        // After an error the list and the exclusions stay as they are, and the plan is built anew
        // because some files may already be gone.
        executing_paths_.clear();
        refresh_plan();
        return;
    }
    const auto run = std::any_cast<std::shared_ptr<ShredRun>>(std::move(result));
    std::string summary = shred_outcome_summary(run->results);
    if (run->wipe) {
        summary += "; free space wipe " + std::string(to_text(run->wipe->outcome));
    }
    // Exclusions at or below the paths that ran go with them; those the user made meanwhile under paths
    // added during the run stay, so nothing removed from the list comes back into the next plan.
    std::set<std::string> ran_keys;
    for (const std::string& path : executing_paths_) {
        const auto keys = keys_of_listed(path);
        ran_keys.insert(keys.begin(), keys.end());
    }
    std::erase_if(shred_excluded_, [&](const std::string& excluded) {
        return std::any_of(ran_keys.begin(), ran_keys.end(), [&](const std::string& key) {
            return excluded == key || is_inside(excluded, key);
        });
    });
    // Only paths that ran leave the list. If a and b ran and c was added meanwhile, c stays and
    // the note below speaks of processed items, not of a cleared list.
    std::erase_if(shred_paths_, [&](const std::string& path) {
        return std::find(executing_paths_.begin(), executing_paths_.end(), path) != executing_paths_.end();
    });
    executing_paths_.clear();
    const std::string note =
        shred_paths_.empty() ? "The list was cleared" : "The processed items were taken off the list";
    view_.append_log("shred", "Done: " + summary + ". " + note + "; details are above.");
    // Comes after both lists were trimmed, since refresh_plan plans from what shred_paths_ holds
    // at this moment.
    refresh_plan();
    set_status("Shred finished: " + summary + ".");
}

} // namespace quillmere::app
