// The Shred tab's plan as the user sees it: the plan minus the user's removals with one row per item,
// the one-line summary, the text of the confirmation dialog and the rule for the word typed there.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shred_files.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere::app {

inline constexpr std::string_view KEPT_NOTE = "kept: contains a file you removed from the list";
inline constexpr std::string_view SHRED_WORD = "SHRED";

using PlanPtr = std::shared_ptr<const ShredPlan>;

// One row of the plan list: the item and its note (the refusal reason, "folder", KEPT_NOTE or empty).
struct PlanRow {
    ShredItem item;
    std::string note;
    [[nodiscard]] bool kept() const { return note == KEPT_NOTE; }
};

struct FilteredPlan {
    PlanPtr plan;
    std::vector<PlanRow> rows;
};

// The plan minus the items at or below an excluded key; an allowed folder with an excluded key below it
// leaves the plan (it must survive) and gets a row noted KEPT_NOTE. With no exclusions the result is the
// very plan object given.
FilteredPlan filter_plan(const PlanPtr& plan, const std::set<std::string>& excluded,
                         platform::ShredFileSystem& files);

// True when a plan exists and one of its items is not refused.
bool plan_has_work(const PlanPtr& plan);

// "12 files, 1 refused, 48 MB total, 1 pass".
std::string plan_summary(const ShredPlan& plan);

// The confirmation dialog's text: the plan summary, the kept folders and the wipe, then the first six
// files to be shredded.
std::string shred_summary(const ShredPlan& plan, std::string_view wipe_letter = "",
                          const std::vector<std::string>& kept_folders = {});

// A run's results counted by outcome word in order of first occurrence: "2 complete, 1 best effort", or
// "nothing recovered" / "nothing shredded" when there are none.
std::string recover_summary(const std::vector<RecoverResult>& results);
std::string shred_outcome_summary(const std::vector<ShredResult>& results);

// True exactly when the text, blanks around it removed, is SHRED in capitals.
bool shred_word_accepted(std::string_view text);

// The confirmation dialog's state, apart from its window.
class ConfirmShredState {
public:
    static constexpr std::string_view TYPE_HINT = "Type SHRED in capitals to enable the button.";
    static constexpr std::string_view READY_HINT = "Ready.";
    static constexpr std::string_view WRONG_HINT = "Not confirmed: the word must be exactly SHRED.";

    // Every change of the typed text.
    void on_change(std::string text);
    // "Shred now" and Enter: true (and result true) when the word is accepted; else the hint says so.
    bool confirm();
    // Cancel, Escape and the close button.
    void cancel() { result_ = false; }

    [[nodiscard]] bool result() const { return result_; }
    [[nodiscard]] bool ok_enabled() const { return ok_enabled_; }
    [[nodiscard]] const std::string& hint() const { return hint_; }
    [[nodiscard]] const std::string& word() const { return word_; }

private:
    std::string word_;
    std::string hint_{TYPE_HINT};
    bool ok_enabled_ = false;
    bool result_ = false;
};

} // namespace quillmere::app
