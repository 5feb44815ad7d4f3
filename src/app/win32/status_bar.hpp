// The status bar at the foot of the window: the status line, the scan's counts, and how many warnings the
// scan gave (a click on that part shows them all).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/win32/controls.hpp"

namespace quillmere::app::win32 {

class StatusBar final : public Control {
public:
    enum Part : int { STATUS_PART = 0, COUNT_PART = 1, WARNINGS_PART = 2 };

    void create(const CreateArgs& args);
    // Lays the parts out again for the bar's new width: the counts and the warnings as wide as their
    // texts, the status line in the rest.
    void fit(int window_width, double scale);
    [[nodiscard]] int height() const;
    void set_part(Part part, const std::string& text);
    void set_warnings(const std::vector<std::string>& warnings);
    [[nodiscard]] const std::vector<std::string>& warnings() const { return warnings_; }
    LRESULT on_notify(NMHDR* header) override;

    // A click on the warnings part while there are warnings.
    std::function<void()> on_warnings_click;

private:
    [[nodiscard]] int part_width(Part part, double scale) const;

    std::vector<std::string> warnings_;
    std::vector<std::string> texts_ = std::vector<std::string>(3);
    int window_width_ = 0;
    double scale_ = 1.0;
};

// "1 warning", "3 warnings"; empty for none.
std::string warnings_label(std::size_t count);

} // namespace quillmere::app::win32
