// A window that records what the logic showed, for the window logic's tests.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/logic/app_view.hpp"

namespace quillmere::app::testing {

// How long a test waits for the app's workers. What takes milliseconds on an idle machine can take
// seconds on a loaded one (the Windows tests run under Wine, often beside other builds), and a wait only
// runs out when the test fails anyway: a short limit made passing tests fail, leaving their workers
// blocked behind them.
inline constexpr std::chrono::seconds WORKER_WAIT{30};

// Stands in for the real window. Setters for single values keep the latest one, while statuses,
// infos, progress, previews and log lines are appended, so a test can check the whole sequence.
// The row notices are counted, which shows a repeated one. The two selections run the other way:
// the test fills them and the logic reads them. The fields have no lock, so calls and reads from
// different threads need an order set from outside.
class FakeView final : public AppView {
public:
    void set_status(const std::string& text) override { statuses.push_back(text); }
    void set_info(const std::string& text) override { infos.push_back(text); }
    void set_drive_lines(const std::vector<std::string>& lines, int selected_position) override {
        drive_lines = lines;
        selected = selected_position;
    }
    void set_scan_button(const std::string& text, bool enabled) override {
        scan_text = text;
        scan_enabled = enabled;
    }
    // Kept apart from `scan_enabled`, so a test can check the shield and the button's state
    // separately.
    void set_scan_shield(bool shown) override { scan_shield = shown; }
    void set_cancel_enabled(bool enabled) override { cancel_enabled = enabled; }
    void set_progress(int value) override { progress.push_back(value); }
    void set_progress_marquee(bool on) override { marquee = on; }
    void set_count_text(const std::string& text) override { count_text = text; }
    void set_warnings(const std::vector<std::string>& all) override { warnings = all; }
    void scan_rows_changed() override { ++rows_changed; }
    // Returns what the test put in `selected_rows`; no setter here changes that list, so it stays
    // empty until a test fills it.
    [[nodiscard]] std::vector<std::size_t> selected_scan_rows() const override { return selected_rows; }
    void lock_controls() override { locked = true; }
    // Only notes the call. The object stays usable, so a test can still read what was shown
    // before. Like `locked`, the flag is not cleared again by this class.
    void destroy_window() override { destroyed = true; }

    void recover_rows_changed() override { ++recover_rows; }
    void show_recover_tab() override { recover_tab_shown = true; }
    void set_destination_text(const std::string& text) override { destination = text; }
    void set_refusal_text(const std::string& text) override { refusal = text; }
    void set_recover_start_enabled(bool enabled) override { start_enabled = enabled; }
    void set_keep_folders_box(bool checked) override { keep_folders_box = checked; }
    void set_recover_total(const std::string& text) override { recover_total = text; }
    void set_open_folder_enabled(bool enabled) override { open_folder_enabled = enabled; }
    void open_preview(const std::string& name) override { preview_names.push_back(name); }
    void show_preview(const Preview& preview) override { previews.push_back(preview); }
    // A job name other than "recover" lands in `shred_log`, so a misspelt one would show up there.
    void append_log(std::string_view job, const std::string& line) override {
        (job == "recover" ? recover_log : shred_log).push_back(line);
    }
    void shred_rows_changed() override { ++shred_rows; }
    [[nodiscard]] std::vector<std::size_t> selected_shred_rows() const override { return shred_selection; }
    void set_plan_line(const std::string& text) override { plan_line = text; }
    void set_refused_lines(const std::string& text) override { refused_lines = text; }
    void set_shred_guidance(const std::string& text) override { guidance = text; }
    void set_wipe_box(const std::string& text, bool enabled, bool checked) override {
        wipe_text = text;
        wipe_enabled = enabled;
        wipe_checked = checked;
    }
    void set_shred_button_enabled(bool enabled) override { shred_enabled = enabled; }
    void set_wipe_button(const std::string& caption, bool enabled) override {
        wipe_button = caption;
        wipe_button_enabled = enabled;
    }
    // Stores the task without running it; nothing happens until the test calls `run_deferred`.
    // That lets a test look at the state between the two.
    void defer(const std::function<void()>& task) override { deferred.push_back(task); }
    // Runs the deferred tasks, as the event loop would.
    void run_deferred() {
        // The queue is checked again after each task, so tasks that are deferred while others run
        // are run in the same call, in the order they were added. A task that defers itself each
        // time would keep this loop going for good.
        while (!deferred.empty()) {
            // The task is taken out of the queue before it runs, so it can defer more work, or
            // call `run_deferred` itself, without being met a second time.
            auto task = std::move(deferred.front());
            deferred.pop_front();
            task();
        }
    }

    [[nodiscard]] const std::string& status() const {
        // The function returns a reference, so the empty text has to outlive the call. Before the
        // first `set_status` a test reads an empty string instead of reaching into an empty list.
        // A later `set_status` may move the list's strings, so a kept reference should not be used
        // after it.
        static const std::string none;
        return statuses.empty() ? none : statuses.back();
    }
    [[nodiscard]] const std::string& info() const {
        static const std::string none;
        return infos.empty() ? none : infos.back();
    }

    bool marquee = false;
    bool scan_shield = false;
    std::string wipe_button;
    bool wipe_button_enabled = false;
    std::vector<std::string> statuses;
    std::vector<std::string> infos;
    std::vector<std::string> drive_lines;
    // Stays at -2 until the first `set_drive_lines` call replaces it.
    int selected = -2;
    std::string scan_text;
    bool scan_enabled = false;
    bool cancel_enabled = false;
    std::vector<int> progress;
    std::string count_text;
    std::vector<std::string> warnings;
    int rows_changed = 0;
    std::vector<std::size_t> selected_rows;
    bool locked = false;
    bool destroyed = false;

    int recover_rows = 0;
    bool recover_tab_shown = false;
    std::string destination;
    std::string refusal;
    bool start_enabled = false;
    bool keep_folders_box = false;
    std::string recover_total;
    bool open_folder_enabled = false;
    std::vector<std::string> preview_names;
    std::vector<Preview> previews;
    std::vector<std::string> recover_log;
    std::vector<std::string> shred_log;
    int shred_rows = 0;
    std::vector<std::size_t> shred_selection;
    std::string plan_line;
    std::string refused_lines;
    std::string guidance;
    std::string wipe_text;
    bool wipe_enabled = false;
    bool wipe_checked = false;
    bool shred_enabled = false;
    std::deque<std::function<void()>> deferred;
};

} // namespace quillmere::app::testing
