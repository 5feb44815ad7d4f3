// The Shred tab's list and plan: paths added and removed, the plan built on a side job and filtered by
// the user's removals, the drives' guidance, the passes and the free-space-wipe box. Nothing here
// changes anything on disk.
#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "app/logic/shred_paths.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// Limits the text under the list, not the rows: 13 refused items give 12 lines and then "...".
constexpr std::size_t REFUSED_LINES_SHOWN = 12;

using GuidanceAnswers = std::vector<std::pair<std::string, std::optional<MediaInfo>>>;

} // namespace

// A file system set in ops_ takes precedence over the platform's. Plan, filter and keys all go
// through here, so that they see the same files.
platform::ShredFileSystem& QuillmereApp::files() {
    return ops_.files != nullptr ? *ops_.files : platform::system_shred_files();
}

void QuillmereApp::add_files() {
    // Without a picker nothing happens; an empty selection still ends in a rebuild, because
    // add_shred_paths refreshes in any case.
    if (services_.pick_files) {
        add_shred_paths(services_.pick_files(std::string(ADD_FILES_TITLE)));
    }
}

void QuillmereApp::add_folder() {
    if (!services_.pick_folder) {
        return;
    }
    if (const auto chosen = services_.pick_folder(std::string(ADD_FOLDER_TITLE))) {
        add_shred_paths({*chosen});
    }
}

// Keeps the order of adding and skips empty paths and repeats. Repeats are found by the normalised
// spelling, not by key, so two spellings that normal_path leaves different can both be listed.
void QuillmereApp::add_shred_paths(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::string normal = normal_path(path);
        if (!normal.empty() &&
            std::find(shred_paths_.begin(), shred_paths_.end(), normal) == shred_paths_.end()) {
            shred_paths_.push_back(std::move(normal));
        }
    }
    refresh_plan();
}

void QuillmereApp::clear_shred() {
    shred_paths_.clear();
    // Exclusions go with the list; otherwise a folder added again later would silently lack the
    // items removed from it before.
    shred_excluded_.clear();
    refresh_plan();
}

void QuillmereApp::set_passes(int passes) {
    // The number of passes is part of the plan, so a change needs a new one, while setting the
    // same value costs nothing.
    if (passes != passes_) {
        passes_ = passes;
        refresh_plan();
    }
}

void QuillmereApp::set_wipe_ticked(bool ticked) {
    // The box cannot be ticked while no drive is named beside it.
    wipe_ticked_ = ticked && !wipe_letter_.empty();
}

// Drops everything derived from the old plan at once, then has the new one built on a side job.
// Its answer arrives in tab_side_done and goes on through plan_ready to apply_plan. Until then
// plan_ is null, which keeps the shred button disabled. Call it after every change to the paths or
// passes.
void QuillmereApp::refresh_plan() {
    const std::vector<std::string> paths = shred_paths_;
    const int passes = passes_;
    plan_.reset();
    raw_plan_.reset();
    kept_folders_.clear();
    guidance_ready_ = false;
    guidance_inflight_.clear();
    // Earlier guidance questions belong to the old plan. Moving the generation on together with
    // clearing the in-flight set lets refresh_guidance ask afresh for the new one.
    runner_.advance_generation("shred_guidance");
    if (paths.empty()) {
        // No plan job starts for an empty list, so no answer would ever clear planning_. The
        // generation still moves on, since a job for the former list may be under way.
        planning_ = false;
        runner_.advance_generation("plan");
        top_keys_.clear();
        shred_rows_.clear();
        view_.shred_rows_changed();
        view_.set_plan_line("No files added.");
        view_.set_refused_lines("");
        shred_guidance_.clear();
        view_.set_shred_guidance("");
        update_shred_button();
        update_wipe_label();
        return;
    }
    planning_ = true;
    update_shred_button();
    view_.set_plan_line("Planning...");
    // The job works on copies of the paths and passes, as the list can change while it runs. The
    // file system is captured as a pointer and has to outlive the job.
    start_side_job(
        "plan", [paths, passes, plan = ops_.shred_plan, files = &files(), drive_type = services_.drive_type] {
            auto built = std::make_shared<const ShredPlan>(plan(paths, passes));
            std::map<std::string, std::string> keys;
            for (const std::string& listed : paths) {
                for (const std::string& key : path_keys(listed, *files, drive_type)) {
                    // emplace keeps the first entry: when two listed paths lead to the same key,
                    // the key belongs to the one added first. Removing that one rebuilds the plan,
                    // and the key then passes to the other.
                    keys.emplace(key, listed);
                }
            }
            return std::any(
                std::pair<PlanPtr, std::map<std::string, std::string>>(std::move(built), std::move(keys)));
        });
}

// planning_ has to be false before apply_plan runs: update_wipe_label returns early while it is
// set, and the button would stay disabled.
void QuillmereApp::plan_ready(PlanPtr plan, std::map<std::string, std::string> keys) {
    planning_ = false;
    raw_plan_ = std::move(plan);
    top_keys_ = std::move(keys);
    apply_plan();
}

// Filters the untouched raw plan by the present exclusions and derives rows, kept folders, texts
// and guidance from the result. Starting from raw_plan_ each time means a removal needs no new
// planning. Without a raw plan it does nothing; exclusions made meanwhile are applied when the
// plan arrives.
void QuillmereApp::apply_plan() {
    if (!raw_plan_) {
        return;
    }
    FilteredPlan filtered = filter_plan(raw_plan_, shred_excluded_, files());
    plan_ = filtered.plan;
    shred_rows_ = std::move(filtered.rows);
    kept_folders_.clear();
    std::string refused;
    std::size_t refused_rows = 0;
    for (const PlanRow& row : shred_rows_) {
        if (row.kept()) {
            kept_folders_.push_back(row.item.path);
        }
        if (!row.item.refused.empty()) {
            // Counting goes on past the limit, so that the check after the loop knows whether
            // lines were left out.
            if (++refused_rows <= REFUSED_LINES_SHOWN) {
                refused +=
                    (refused.empty() ? "" : "\n") + ("Refused: " + row.item.path + ": " + row.item.refused);
            }
        }
    }
    if (refused_rows > REFUSED_LINES_SHOWN) {
        refused += "\n...";
    }
    view_.shred_rows_changed();
    std::string line = plan_summary(*plan_);
    // Kept folders still have a row and so do not count as removed: 10 planned items and 7 rows,
    // one of them a kept folder, give "3 removed from the list by you".
    if (raw_plan_->items.size() > shred_rows_.size()) {
        line += " (" + group_digits(raw_plan_->items.size() - shred_rows_.size()) +
                " removed from the list by you and left alone)";
    }
    view_.set_plan_line(line);
    view_.set_refused_lines(refused);
    update_wipe_label();
    // Must come before the button update, which reads the guidance_ready_ set here.
    refresh_guidance();
    update_shred_button();
}

// Joins the key the path has now with those recorded for it when the plan was built, because
// path_keys can give one listed path several keys.
std::set<std::string> QuillmereApp::keys_of_listed(const std::string& listed) {
    std::set<std::string> keys{path_key(listed, files())};
    for (const auto& [key, path] : top_keys_) {
        if (path == listed) {
            keys.insert(key);
        }
    }
    return keys;
}

// A selected row is handled in one of two ways. A path the user listed leaves the list, which
// needs a new plan. An item that is only in the plan through a listed folder becomes an exclusion,
// for which filtering the present plan again is enough.
void QuillmereApp::remove_shred_selected() {
    const std::vector<std::size_t> selected = view_.selected_shred_rows();
    if (selected.empty()) {
        set_status("Nothing was removed: select one or more rows in the list first.");
        return;
    }
    std::vector<std::string> gone;
    std::size_t newly_excluded = 0;
    for (const std::size_t row : selected) {
        // A row number beyond the present rows, or a row without a path, is skipped rather than
        // trusted.
        if (row >= shred_rows_.size() || shred_rows_[row].item.path.empty()) {
            continue;
        }
        const std::string& cell = shred_rows_[row].item.path;
        const std::string key = path_key(cell, files());
        std::optional<std::string> listed;
        // The key is tried first, as it also finds a listed path that is spelled differently in
        // the plan; the plain spelling is the second try.
        if (const auto found = top_keys_.find(key); found != top_keys_.end()) {
            listed = found->second;
        } else if (std::find(shred_paths_.begin(), shred_paths_.end(), cell) != shred_paths_.end()) {
            listed = cell;
        }
        if (listed) {
            const auto at = std::find(shred_paths_.begin(), shred_paths_.end(), *listed);
            // Two selected rows can lead to the same listed path; the second finds it gone and is
            // not counted again.
            if (at != shred_paths_.end()) {
                shred_paths_.erase(at);
                gone.push_back(*listed);
            }
        } else if (shred_excluded_.insert(key).second) {
            ++newly_excluded;
        }
    }
    // Exclusions below a path that left the list mean nothing any more.
    for (const std::string& path : gone) {
        for (const std::string& key : keys_of_listed(path)) {
            std::erase_if(shred_excluded_, [&](const std::string& excluded) {
                return excluded == key || is_inside(excluded, key);
            });
        }
    }
    // A listed path that lies inside a folder still listed must stay out of that folder's expansion.
    for (const std::string& path : gone) {
        // Has to run after the clean-up above, which would erase the very exclusions added here.
        for (const std::string& key : keys_of_listed(path)) {
            // With a folder and a file inside it both listed, removing the file alone would let
            // the folder's expansion bring it back, so its key is excluded. top_keys_ still
            // describes the old list, hence the second test: if the folder was removed too, no
            // exclusion is needed.
            const bool inside_listed =
                std::any_of(top_keys_.begin(), top_keys_.end(), [&](const auto& entry) {
                    return is_inside(key, entry.first) && std::find(shred_paths_.begin(), shred_paths_.end(),
                                                                    entry.second) != shred_paths_.end();
                });
            if (inside_listed) {
                shred_excluded_.insert(key);
            }
        }
    }
    // Two listed paths and three newly excluded items are reported as 5.
    const std::size_t removed = gone.size() + newly_excluded;
    if (removed == 0) {
        set_status("Nothing was removed: the selected rows are not on the list any more.");
        return;
    }
    if (!gone.empty()) {
        refresh_plan();
    } else {
        apply_plan();
    }
    set_status("Removed " + group_digits(removed) + " item" + (removed == 1 ? "" : "s") +
               " from the list. Nothing on the disk was changed.");
}

// The plan's drives in cleaned form, in plan order, without blanks or repeats. The result is empty
// without a plan, and can be empty with one.
std::vector<std::string> QuillmereApp::plan_letters() const {
    std::vector<std::string> letters;
    if (!plan_) {
        return letters;
    }
    for (const std::string& letter : plan_->volume_letters) {
        std::string clean = clean_letter(letter);
        if (!clean.empty() && std::find(letters.begin(), letters.end(), clean) == letters.end()) {
            letters.push_back(std::move(clean));
        }
    }
    return letters;
}

// Shows what is known about the plan's drives and asks for the rest on a side job. The answers
// come back through shred_guidance_ready, which calls this again. The cycle ends because every
// answered drive, even a failed one, lands in info_cache_ or guidance_fallback_ and is no longer
// missing.
void QuillmereApp::refresh_guidance() {
    if (!plan_has_work(plan_)) {
        shred_guidance_.clear();
        view_.set_shred_guidance("");
        // A plan without work needs no guidance and counts as ready; the button stays disabled
        // through plan_has_work. Without a plan it is not ready.
        guidance_ready_ = plan_ != nullptr;
        return;
    }
    const std::vector<std::string> letters = plan_letters();
    std::vector<std::string> missing;
    for (const std::string& letter : letters) {
        if (!info_cache_.contains(letter) && !guidance_fallback_.contains(letter)) {
            missing.push_back(letter);
        }
    }
    show_shred_guidance(letters, missing);
    guidance_ready_ = missing.empty();
    // No second job while every missing drive has been asked about. With C in flight and C and D
    // missing, D is new, so both are asked.
    const bool all_asked = std::all_of(missing.begin(), missing.end(),
                                       [&](const std::string& l) { return guidance_inflight_.contains(l); });
    if (!missing.empty() && !all_asked) {
        guidance_inflight_ = std::set<std::string>(missing.begin(), missing.end());
        start_side_job("shred_guidance", [missing, media_info = ops_.media_info] {
            GuidanceAnswers answers;
            for (const std::string& letter : missing) {
                // Caught for each drive, so that one that fails does not cost the answers of the
                // others.
                try {
                    answers.emplace_back(letter, media_info(letter));
                } catch (const std::exception&) {
                    answers.emplace_back(letter, std::nullopt);
                }
            }
            return std::any(std::move(answers));
        });
    }
}

void QuillmereApp::show_shred_guidance(const std::vector<std::string>& letters,
                                       const std::vector<std::string>& pending) {
    std::vector<std::string> lines;
    // A plan with work may name no drive; the advice for an unknown one is then shown without a
    // letter in front.
    if (letters.empty()) {
        lines = guidance_lines(unknown_media(""), "shred");
    }
    for (const std::string& letter : letters) {
        // The unknown record is the starting point, and info_cache_ is looked up before the
        // fallback, so a real record wins as soon as there is one.
        MediaInfo record = unknown_media(letter);
        if (const auto cached = info_cache_.find(letter); cached != info_cache_.end()) {
            record = cached->second;
        } else if (const auto fallback = guidance_fallback_.find(letter);
                   fallback != guidance_fallback_.end()) {
            record = fallback->second;
        }
        if (std::find(pending.begin(), pending.end(), letter) != pending.end()) {
            lines.push_back(
                letter +
                ": reading media information. Until Windows answers, read this as an unknown drive:");
        }
        for (const std::string& sentence : guidance_lines(record, "shred")) {
            std::string line = letter;
            line += ": ";
            line += sentence;
            lines.push_back(std::move(line));
        }
    }
    std::string text;
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    // confirm_shred passes this same text to its dialog, so the tab and the dialog agree.
    shred_guidance_ = text;
    view_.set_shred_guidance(text);
}

// A drive without an answer gets the unknown record as fallback. It then no longer counts as
// missing, so it is not asked again and does not hold up the shred button.
void QuillmereApp::shred_guidance_ready(const GuidanceAnswers& found) {
    guidance_inflight_.clear();
    for (const auto& [letter, record] : found) {
        const std::string clean = clean_letter(letter);
        if (record) {
            info_cache_[clean] = *record;
        } else {
            guidance_fallback_[clean] = unknown_media(clean);
        }
    }
    refresh_guidance();
    update_shred_button();
}

// Call this after changing any of the flags read here. The wipe button depends on busy_,
// confirming_ and closing_ as well and is refreshed along with it.
void QuillmereApp::update_shred_button() {
    view_.set_shred_button_enabled(plan_has_work(plan_) && guidance_ready_ && !planning_ && !busy_ &&
                                   !confirming_ && !closing_);
    update_wipe_button();
}

void QuillmereApp::update_wipe_label() {
    // While planning there is no plan to name the drive. Falling back to the selected drive now
    // could change the letter for a moment and untick the box for nothing.
    if (planning_) {
        return;
    }
    std::string letter;
    // A plan on exactly one drive decides the letter; otherwise it is the selected drive, unless a
    // fixture is open. With C selected, a plan on D alone gives D, and one on D and E gives C.
    if (plan_ && plan_->volume_letters.size() == 1) {
        letter = clean_letter(plan_->volume_letters.front());
    } else if (volume_ && !fixture_path_) {
        letter = clean_letter(volume_->letter);
    }
    const std::string previous = wipe_letter_;
    wipe_letter_ = letter;
    // The tick was given for the drive named at that time and must not carry over to another:
    // ticked for D and now naming E, the box is cleared. The user is told only while paths are
    // listed.
    if (!previous.empty() && previous != letter && wipe_ticked_) {
        wipe_ticked_ = false;
        if (!shred_paths_.empty()) {
            set_status("The free-space wipe box was unticked: it named drive " + previous +
                       ": and would now mean " + (letter.empty() ? "no drive" : letter + ":") +
                       ". Tick it again if you want that.");
        }
    }
    if (letter.empty()) {
        wipe_ticked_ = false;
        view_.set_wipe_box("Also wipe the free space afterwards (no drive selected)", false, false);
    } else {
        view_.set_wipe_box("Also wipe the free space of drive " + letter + ": afterwards", true,
                           wipe_ticked_);
    }
}

void QuillmereApp::tab_side_done(const std::string& kind, const SideMessage& message) {
    if (kind == "plan") {
        if (message.error) {
            planning_ = false;
            // With raw_plan_ gone too, a later apply_plan does nothing instead of bringing back an
            // outdated plan.
            plan_.reset();
            raw_plan_.reset();
            view_.set_plan_line("Could not build the plan: " + side_error_text(message.error));
            update_shred_button();
            return;
        }
        auto [plan, keys] =
            std::any_cast<std::pair<PlanPtr, std::map<std::string, std::string>>>(message.result);
        plan_ready(std::move(plan), std::move(keys));
    } else if (kind == "shred_guidance") {
        if (message.error) {
            // When the whole job fails, each drive of the plan is treated as unanswered, so the
            // fallback applies and the button does not wait for good.
            GuidanceAnswers none;
            for (const std::string& letter : plan_letters()) {
                none.emplace_back(letter, std::nullopt);
            }
            shred_guidance_ready(none);
            return;
        }
        shred_guidance_ready(std::any_cast<const GuidanceAnswers&>(message.result));
    } else if (kind == "leftovers") {
        if (message.error) {
            return;
        }
        auto found = std::any_cast<std::vector<LeftoverWipe>>(message.result);
        if (!found.empty()) {
            // The list is moved into the callback, which therefore does not depend on this local
            // still existing when it runs.
            view_.defer([this, found = std::move(found)] { ask_about_leftovers(found); });
        }
    } else if (kind == "leftover_remove") {
        if (message.error) {
            set_status("The leftover wipe files could not be removed: " + side_error_text(message.error));
            return;
        }
        leftovers_removed(
            std::any_cast<const std::vector<std::pair<LeftoverWipe, LeftoverRemoval>>&>(message.result));
    }
}

} // namespace quillmere::app
