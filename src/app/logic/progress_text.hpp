// Progress a person can read: what step a job is at, how far it got in units ("1.5 GB of 2.2 GB"), the
// percentage, the rate and the time left, worked out from the job's raw progress reports.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/logic/job_runner.hpp"

namespace quillmere::app {

// A step must have run this long before its rate and time left are shown: earlier they jump about.
inline constexpr double RATE_AFTER_S = 1.0;
// The progress bar's range.
inline constexpr int PROGRESS_RANGE = 1000;

enum class ProgressUnit { bytes, records, files, items };

// "1 file", "3 passes": the count grouped in thousands, then the word that fits it.
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural);
// An amount in its unit: "1.5 GB", "1 record", "1,234 files".
std::string amount(std::uint64_t count, ProgressUnit unit);
// "120 MB/s", "600 records/s".
std::string rate_text(double per_second, ProgressUnit unit);
// "about 10 s left", "about 3 min left", "about 1 h 5 min left".
std::string time_left(double seconds);

struct ProgressFigures {
    std::uint64_t done = 0;
    std::uint64_t total = 0; // 0: not known
    ProgressUnit unit = ProgressUnit::items;
    // How much of the step had been done when it began to be timed, and how long ago that was.
    std::uint64_t done_at_start = 0;
    double seconds = 0;
};

// "{step}: 1.5 GB of 2.2 GB (67%), 120 MB/s, about 10 s left"; "{step}: 1,234 records" without a total.
std::string progress_line(std::string_view step, const ProgressFigures& figures);

// What one report changes on the screen.
struct ProgressShown {
    std::string text;
    int value = 0;        // the bar, 0 to PROGRESS_RANGE
    bool marquee = false; // the total is not known: the bar only shows that work goes on
};

// Turns one job's reports into lines; it remembers when each step began, to give its rate.
class ProgressNarrator {
public:
    // A new job of this kind ("scan", "recover", "shred"; any other kind shows its messages as they are).
    void start(std::string job);
    // A scan's number of steps: reading the file system, the deep scan when chosen, the check for erased
    // bytes.
    void set_scan_steps(int steps) { scan_steps_ = steps; }
    // A shred's passes and the files it overwrites in order, each with its bytes for one pass (its data
    // and its named streams): a file's passes run one after the other, so where a report falls among
    // them says which pass is being written.
    void set_shred_files(int passes, const std::vector<std::pair<std::string, std::uint64_t>>& files);
    ProgressShown describe(const ProgressMessage& message, Clock::time_point now);

private:
    // The step a report belongs to, its label and its unit.
    struct Step {
        std::string key;
        std::string label;
        ProgressUnit unit = ProgressUnit::items;
    };
    [[nodiscard]] Step step_of(const ProgressMessage& message) const;
    [[nodiscard]] Step scan_step(const std::string& text) const;
    [[nodiscard]] Step shred_step(const ProgressMessage& message) const;

    std::string job_;
    int scan_steps_ = 2;
    int passes_ = 1;
    // Per path: where its bytes begin in the shred's count, and its bytes for one pass.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> shred_files_;
    std::string step_key_;
    Clock::time_point step_started_{};
    std::uint64_t step_first_done_ = 0;
};

} // namespace quillmere::app
