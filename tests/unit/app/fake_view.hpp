// A window that records what the logic showed, for the window logic's tests.
#pragma once

#include <string>
#include <vector>

#include "app/logic/app_view.hpp"

namespace quillmere::app::testing {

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
    void set_cancel_enabled(bool enabled) override { cancel_enabled = enabled; }
    void set_progress(int value) override { progress.push_back(value); }
    void set_count_text(const std::string& text) override { count_text = text; }
    void scan_rows_changed() override { ++rows_changed; }
    [[nodiscard]] std::vector<std::size_t> selected_scan_rows() const override { return selected_rows; }
    void lock_controls() override { locked = true; }
    void destroy_window() override { destroyed = true; }

    [[nodiscard]] const std::string& status() const {
        static const std::string none;
        return statuses.empty() ? none : statuses.back();
    }
    [[nodiscard]] const std::string& info() const {
        static const std::string none;
        return infos.empty() ? none : infos.back();
    }

    std::vector<std::string> statuses;
    std::vector<std::string> infos;
    std::vector<std::string> drive_lines;
    int selected = -2;
    std::string scan_text;
    bool scan_enabled = false;
    bool cancel_enabled = false;
    std::vector<int> progress;
    std::string count_text;
    int rows_changed = 0;
    std::vector<std::size_t> selected_rows;
    bool locked = false;
    bool destroyed = false;
};

} // namespace quillmere::app::testing
