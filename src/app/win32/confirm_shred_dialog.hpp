// ConfirmShredDialog: the modal dialog that shows what a shred will do and enables "Shred now" only once
// SHRED is typed. Its state and rules are ConfirmShredState's; this is the window around them.
#pragma once

#include <string>

#include "app/logic/shred_plan_text.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/tab_controls.hpp"

namespace quillmere::app::win32 {

// What the dialog says about what it confirms: a shred, or a free-space wipe on its own.
struct ConfirmWording {
    const char* title = "Confirm shred";
    const char* heading = "These files will be overwritten, renamed and deleted:";
    const char* commit = "Shred now";
};

inline constexpr ConfirmWording WIPE_WORDING = {
    "Confirm free-space wipe", "The free space of this drive will be overwritten:", "Wipe now"};

class ConfirmShredDialog {
public:
    ConfirmShredDialog() = default;
    ConfirmShredDialog(const ConfirmShredDialog&) = delete;
    ConfirmShredDialog& operator=(const ConfirmShredDialog&) = delete;
    ~ConfirmShredDialog();

    // Shows the dialog over `owner`, which cannot be used meanwhile, and returns once it closed: true when
    // the user confirmed with the word SHRED.
    bool run(HWND owner, const std::string& summary, const std::string& guidance, unsigned dpi,
             const ConfirmWording& wording = {});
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
    ConfirmWording wording_;
    HICON warning_icon_ = nullptr;
    int icon_size_ = 0;
    ConfirmShredState state_;
    Font font_;
    Font title_font_;
    Label title_;
    Label undone_;
    WrappedLabel summary_;
    WrappedLabel guidance_;
    Label word_label_;
    Edit word_;
    Label hint_;
    Button ok_;
    Button cancel_;
};

} // namespace quillmere::app::win32
