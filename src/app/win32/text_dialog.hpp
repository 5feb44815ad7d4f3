// A modal window that shows a long text (the scan's warnings) in full, in a read-only field whose text
// can be selected and copied, with a Close button. Enter, Escape and the title bar's close button close it.
#pragma once

#include <string>

#include <windows.h>

namespace quillmere::app::win32 {

inline constexpr wchar_t TEXT_DIALOG_CLASS[] = L"QuillmereTextDialog";

// Shows `text` ("\n" between lines) titled `title` over `owner` until the user closes it.
void show_text_dialog(HWND owner, const std::string& title, const std::string& text, unsigned dpi);

} // namespace quillmere::app::win32
