// The Scan tab's controls: the filter bar, the virtual entry list and the bottom row (recovery, and the
// deep scan's two boxes). It draws the
// window logic's ScanList and forwards the user's input to QuillmereApp.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "app/logic/quillmere_app.hpp"
#include "app/win32/controls.hpp"

namespace quillmere::app::win32 {

class ScanTabView {
public:
    // Creates the controls as children of `parent`; `app` is asked for rows once it exists.
    void create(HWND parent, HFONT font, std::function<QuillmereApp*()> app);
    void set_font(HFONT font);
    // Places the controls inside `area` (parent coordinates) at the display scale `scale`.
    void layout(const RECT& area, double scale);
    void set_visible(bool visible);

    void set_count_text(const std::string& text) { count_.set_text(text); }
    // Applies the text typed into the filter now, when it has not been applied yet. Typing only restarts a
    // short timer, so that a long list is filtered once the typing pauses and the field never lags.
    void flush_filter();
    // Empties the filter and shows every row again at once (Esc).
    void clear_filter();
    // Redraws the rows from the model.
    void rows_changed();
    [[nodiscard]] std::vector<std::size_t> selected_rows() const { return list_.selected_rows(); }
    void lock() { recover_.set_enabled(false); }

    [[nodiscard]] Control* control(int id);
    [[nodiscard]] VirtualListView& list() { return list_; }
    // The controls in the order Tab visits them, the one that takes the focus when the page is shown, and
    // the button Enter presses.
    [[nodiscard]] std::vector<HWND> tab_stops() const;
    [[nodiscard]] HWND first_field() const { return filter_.hwnd(); }
    [[nodiscard]] HWND default_button() const { return recover_.hwnd(); }
    [[nodiscard]] HWND read_only_note() const { return note_.hwnd(); }

private:
    // Every control of the tab.
    [[nodiscard]] std::vector<Control*> controls();

    std::function<QuillmereApp*()> app_;
    HWND parent_ = nullptr;
    bool filter_pending_ = false;
    Label filter_label_;
    Edit filter_;
    Label show_label_;
    std::array<CheckBox, 4> show_{};
    Label count_;
    VirtualListView list_;
    Button recover_;
    CheckBox deep_scan_;
    CheckBox show_deep_finds_;
    Label note_;
    double scale_ = 1.0;
    // The column widths the layout gave last (0: none yet), to tell them from widths the user dragged.
    std::array<int, SCAN_COLUMN_COUNT> placed_widths_{};
};

} // namespace quillmere::app::win32
