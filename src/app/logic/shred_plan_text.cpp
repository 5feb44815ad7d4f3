/*
 * Fits a shred plan to what the user removed from the list and words it for the confirmation.
 * filter_plan yields the plan to run along with the rows to show, which can differ: a folder that
 * must stay has a row but no place in the plan. The summaries count from the plan they are given,
 * and ConfirmShredState accepts only the exact confirmation word.
 */
#include "app/logic/shred_plan_text.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/shred_paths.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

constexpr std::size_t LISTED_FILES = 6;

// "C" of "C:\a", or "".
std::string drive_letter_of(std::string_view path) {
    // Upper case, to compare equal with what clean_letter makes of the plan's volume letters.
    if (path.size() >= 2 && path[1] == ':') {
        return to_upper_ascii(path.substr(0, 1));
    }
    return {};
}

// The reason for a refusal takes precedence over the "folder" note.
std::string row_note(const ShredItem& item) {
    if (!item.refused.empty()) {
        return item.refused;
    }
    return item.is_dir ? "folder" : "";
}

bool at_or_below(const std::string& key, const std::set<std::string>& folders) {
    return std::any_of(folders.begin(), folders.end(),
                       [&](const std::string& folder) { return key == folder || is_inside(key, folder); });
}

} // namespace

// A null plan gives an empty result. The given plan is never altered: it is passed on as it is
// when nothing is excluded, and otherwise a new one is filled.
FilteredPlan filter_plan(const PlanPtr& plan, const std::set<std::string>& excluded,
                         platform::ShredFileSystem& files) {
    FilteredPlan filtered;
    if (!plan) {
        return filtered;
    }
    std::set<std::string> keys;
    for (const std::string& entry : excluded) {
        keys.insert(path_key(entry, files));
    }
    if (keys.empty()) {
        filtered.plan = plan;
        for (const ShredItem& item : plan->items) {
            filtered.rows.push_back({item, row_note(item)});
        }
        return filtered;
    }
    auto kept = std::make_shared<ShredPlan>();
    kept->passes = plan->passes;
    std::set<std::string> drives;
    bool any_allowed = false;
    for (const ShredItem& item : plan->items) {
        const std::string key = path_key(item.path, files);
        // Excluding a folder also drops everything listed beneath it, without leaving a row.
        if (at_or_below(key, keys)) {
            continue;
        }
        const bool allowed = item.refused.empty();
        // An allowed folder that still holds something excluded can't be removed. With
        // "c:\a\x.txt" excluded, folder "c:\a" gets a row with the kept note but stays out of the
        // plan, while "c:\a\y.txt" remains in it.
        if (allowed && item.is_dir &&
            std::any_of(keys.begin(), keys.end(), [&](const std::string& k) { return is_inside(k, key); })) {
            filtered.rows.push_back({item, std::string(KEPT_NOTE)});
            continue;
        }
        filtered.rows.push_back({item, row_note(item)});
        kept->items.push_back(item);
        if (allowed) {
            any_allowed = true;
            drives.insert(drive_letter_of(item.path));
            // Folders add nothing to the total, only files do.
            if (!item.is_dir) {
                kept->total_bytes += item.size_bytes;
            }
        } else {
            ++kept->refused_count;
        }
    }
    // A volume stays listed only while an allowed item on it remains, and keeps the spelling and
    // order it had.
    for (const std::string& letter : plan->volume_letters) {
        if (drives.contains(clean_letter(letter))) {
            kept->volume_letters.push_back(letter);
        }
    }
    // Allowed items whose paths match none of the listed letters, such as those on a share, would
    // leave no volume at all; the full list then stands in.
    if (any_allowed && kept->volume_letters.empty()) {
        kept->volume_letters = plan->volume_letters;
    }
    filtered.plan = std::move(kept);
    return filtered;
}

// Allowed folders count as work too, so a plan without files can still be run; a null plan or one
// with refusals alone cannot.
bool plan_has_work(const PlanPtr& plan) {
    return plan && std::any_of(plan->items.begin(), plan->items.end(),
                               [](const ShredItem& item) { return item.refused.empty(); });
}

std::string plan_summary(const ShredPlan& plan) {
    // Counts allowed files only, so folders appear in neither number unless they were refused.
    const auto files = std::count_if(plan.items.begin(), plan.items.end(), [](const ShredItem& item) {
        return item.refused.empty() && !item.is_dir;
    });
    std::string text = group_digits(static_cast<std::uint64_t>(files)) + " files, ";
    text += group_digits(plan.refused_count);
    text += " refused, ";
    text += human_size(plan.total_bytes);
    text += " total, ";
    text += std::to_string(plan.passes);
    text += plan.passes == 1 ? " pass" : " passes";
    return text;
}

std::string shred_summary(const ShredPlan& plan, std::string_view wipe_letter,
                          const std::vector<std::string>& kept_folders) {
    std::vector<std::string> sentences{plan_summary(plan)};
    if (kept_folders.size() == 1) {
        sentences.emplace_back(
            "1 folder will be kept because it contains something you removed from the list");
    } else if (kept_folders.size() > 1) {
        sentences.push_back(group_digits(kept_folders.size()) +
                            " folders will be kept because they contain something you removed from the list");
    }
    if (!wipe_letter.empty()) {
        sentences.push_back("Then the free space of drive " + std::string(wipe_letter) + ": is wiped");
    }
    std::string text;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        text += (i > 0 ? ". " : "") + sentences[i];
    }
    // A lone summary stays without a full stop; several sentences are joined by ". " and closed
    // with one.
    if (sentences.size() > 1) {
        text += '.';
    }
    std::vector<std::string> listing;
    std::size_t files = 0;
    for (const ShredItem& item : plan.items) {
        if (!item.refused.empty() || item.is_dir) {
            continue;
        }
        // Counting goes on past the limit to give the remainder: 8 files list 6 paths and "... and
        // 2 more".
        if (++files <= LISTED_FILES) {
            listing.push_back(item.path);
        }
    }
    if (files > LISTED_FILES) {
        listing.push_back("... and " + group_digits(files - LISTED_FILES) + " more");
    }
    if (listing.empty()) {
        return text;
    }
    text += "\n\n";
    for (std::size_t i = 0; i < listing.size(); ++i) {
        text += (i > 0 ? "\n" : "") + listing[i];
    }
    return text;
}

// Spaces around the word are forgiven, but its letters must match exactly, case included.
bool shred_word_accepted(std::string_view text) {
    return trim(text) == SHRED_WORD;
}

void ConfirmShredState::on_change(std::string text) {
    word_ = std::move(text);
    ok_enabled_ = shred_word_accepted(word_);
    hint_ = ok_enabled_ ? READY_HINT : TYPE_HINT;
}

// Tests the word itself and not ok_enabled_, so the answer holds even if confirm is reached while
// the button is disabled. A wrong word also resets result_ to false.
bool ConfirmShredState::confirm() {
    if (!shred_word_accepted(word_)) {
        result_ = false;
        hint_ = WRONG_HINT;
        return false;
    }
    result_ = true;
    return true;
}

} // namespace quillmere::app
