// The Shred tab's controls: the list buttons and passes, the plan list with its refused and kept rows,
// the plan line, the refused lines, the guidance, the free-space-wipe box, Shred... and Cancel, and the
// log. It draws what QuillmereApp holds and forwards the user's input to it.
#pragma once

#include <functional>
#include <optional>

#include "app/logic/quillmere_app.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/tab_controls.hpp"

namespace quillmere::app::win32 {

class ShredTabView {
public:
    void create(HWND parent, HFONT font, HFONT bold_font, HFONT log_font, std::function<QuillmereApp*()> app);
    void set_fonts(HFONT font, HFONT bold_font, HFONT log_font);
    void layout(const RECT& area, double scale);
    void set_visible(bool visible);

    void rows_changed();
    [[nodiscard]] std::vector<std::size_t> selected_rows() const { return list_.selected_rows(); }
    void set_plan_line(const std::string& text) { plan_line_.set_text(text); }
    void set_refused_lines(const std::string& text) { refused_.set_text(text); }
    void set_guidance(const std::string& text) { guidance_.set_lines(text); }
    void set_wipe_box(const std::string& text, bool enabled, bool checked);
    void set_shred_enabled(bool enabled) { shred_.set_enabled(enabled); }
    void set_wipe_button(const std::string& caption, bool enabled);
    void set_cancel_enabled(bool enabled) { cancel_.set_enabled(enabled); }
    void append_log(const std::string& line) { log_.append_line(line); }
    void lock();

    [[nodiscard]] Control* control(int id);
    [[nodiscard]] VirtualListView& list() { return list_; }
    [[nodiscard]] std::vector<HWND> tab_stops() const;
    [[nodiscard]] HWND first_field() const { return add_files_.hwnd(); }
    [[nodiscard]] HWND default_button() const { return shred_.hwnd(); }
    [[nodiscard]] std::optional<COLORREF> text_color(HWND label) const;

private:
    std::function<QuillmereApp*()> app_;
    Button add_files_;
    Button add_folder_;
    Button remove_;
    Button clear_;
    Label passes_label_;
    RadioButton one_pass_;
    RadioButton three_passes_;
    VirtualListView list_;
    Label plan_line_;
    WrappedLabel refused_;
    ScrollingText guidance_;
    CheckBox wipe_;
    Button wipe_alone_;
    Button shred_;
    Button cancel_;
    Label note_;
    LogView log_;
    double scale_ = 0.0;
};

} // namespace quillmere::app::win32
