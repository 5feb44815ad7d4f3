// The Recover tab's controls: the picked entries, the destination row, the refusal line, Start and
// Cancel, and the log. It draws what QuillmereApp holds and forwards the user's input to it.
#pragma once

#include <functional>
#include <optional>

#include "app/logic/quillmere_app.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/tab_controls.hpp"

namespace quillmere::app::win32 {

class RecoverTabView {
public:
    void create(HWND parent, HFONT font, HFONT log_font, std::function<QuillmereApp*()> app);
    void set_fonts(HFONT font, HFONT log_font);
    void layout(const RECT& area, double scale);
    void set_visible(bool visible);

    void rows_changed();
    void set_destination(const std::string& text) { destination_.set_text(text); }
    void set_refusal(const std::string& text) { refusal_.set_text(text); }
    void set_start_enabled(bool enabled) { start_.set_enabled(enabled); }
    void set_cancel_enabled(bool enabled) { cancel_.set_enabled(enabled); }
    void set_keep_folders(bool checked) { keep_folders_.set_checked(checked); }
    void set_total(const std::string& text) { total_.set_text(text); }
    void set_open_folder_enabled(bool enabled) { open_folder_.set_enabled(enabled); }
    void append_log(const std::string& line) { log_.append_line(line); }
    void lock();

    [[nodiscard]] Control* control(int id);
    [[nodiscard]] VirtualListView& list() { return list_; }
    [[nodiscard]] std::vector<HWND> tab_stops() const;
    [[nodiscard]] HWND first_field() const { return destination_.hwnd(); }
    [[nodiscard]] HWND default_button() const { return start_.hwnd(); }
    [[nodiscard]] std::vector<std::size_t> selected_rows() const { return list_.selected_rows(); }
    // The colour of a label's text, when it has its own.
    [[nodiscard]] std::optional<COLORREF> text_color(HWND label) const;

private:
    std::function<QuillmereApp*()> app_;
    Label list_label_;
    VirtualListView list_;
    Label destination_label_;
    Edit destination_;
    Button browse_;
    CheckBox keep_folders_;
    Label total_;
    Button open_folder_;
    WrappedLabel refusal_;
    Button start_;
    Button cancel_;
    Label note_;
    LogView log_;
    double scale_ = 0.0;
};

} // namespace quillmere::app::win32
