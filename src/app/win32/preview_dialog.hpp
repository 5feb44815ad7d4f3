// The preview of a deleted file: a window of its own over the main window, with a line that says what
// is shown, the picture or the text (or hex) of the file's first bytes, and Close. Escape and Close end
// it; the read behind it stops when it closes.
#pragma once

#include <functional>
#include <string>

// Before <windows.h>, whose macros would rewrite the core's constants.
#include "app/logic/preview.hpp"

#include <windows.h>

#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/tab_controls.hpp"

namespace quillmere::app::win32 {

inline constexpr wchar_t PREVIEW_CLASS[] = L"QuillmerePreview";
// The controls the window tests read.
inline constexpr int ID_PREVIEW_NOTE = 100;
inline constexpr int ID_PREVIEW_TEXT = 101;
inline constexpr int ID_PREVIEW_CLOSE = IDCANCEL;
inline constexpr std::string_view PREVIEW_READING = "Reading the first bytes of the file...";

class PreviewDialog {
public:
    PreviewDialog() = default;
    PreviewDialog(const PreviewDialog&) = delete;
    PreviewDialog& operator=(const PreviewDialog&) = delete;
    ~PreviewDialog();

    // Shows the window over `owner` (a new one, or the open one brought forward) for the entry `name`,
    // saying that its bytes are being read; `on_close` runs when the user closes it.
    void open(HWND owner, const std::string& name, unsigned dpi, std::function<void()> on_close);
    // What the open window shows once the bytes are read.
    void show(const Preview& preview);
    void close();
    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    // Escape, Enter and Tab for the open window; true when `msg` was handled.
    bool translate(MSG& msg);

private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void layout();
    void paint();
    [[nodiscard]] RECT picture_area() const;

    HWND hwnd_ = nullptr;
    double scale_ = 1.0;
    Font font_;
    Font mono_font_;
    WrappedLabel note_;
    ScrollingText text_;
    Button close_;
    GdiObject<HBITMAP> picture_;
    SIZE picture_size_{};
    std::function<void()> on_close_;
};

// Hands `msg` to the open preview window it belongs to, if any; true when that handled it.
bool translate_preview_message(MSG& msg);

} // namespace quillmere::app::win32
