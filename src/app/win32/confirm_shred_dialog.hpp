// ConfirmShredDialog: the modal dialog that shows what a shred will do and enables "Shred now" only once
// SHRED is typed. Its state and rules are ConfirmShredState's; this is the window around them.
#pragma once

#include <string>

#include "app/logic/shred_plan_text.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/tab_controls.hpp"

namespace quillmere::app::win32 {

class ConfirmShredDialog {
public:
    ConfirmShredDialog() = default;
    ConfirmShredDialog(const ConfirmShredDialog&) = delete;
    ConfirmShredDialog& operator=(const ConfirmShredDialog&) = delete;
    ~ConfirmShredDialog();

    // Shows the dialog over `owner`, which cannot be used meanwhile, and returns once it closed: true when
    // the user confirmed with the word SHRED.
    bool run(HWND owner, const std::string& summary, const std::string& guidance, unsigned dpi);
    // Follows the Shred tab's live guidance while open.
    void set_guidance(const std::string& text);

    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls(const std::string& summary, const std::string& guidance);
    void layout();
    void on_change();
    void confirm();
    void cancel();

    HWND hwnd_ = nullptr;
    HWND owner_ = nullptr;
    unsigned dpi_ = 96;
    double scale_ = 1.0;
    bool open_ = false;
    bool has_guidance_ = false;
    ConfirmShredState state_;
    Font font_;
    Font title_font_;
    Label title_;
    WrappedLabel summary_;
    WrappedLabel guidance_;
    Label word_label_;
    Edit word_;
    Label hint_;
    Button ok_;
    Button cancel_;
};

} // namespace quillmere::app::win32
