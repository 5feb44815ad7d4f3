// What a user would call an untidy window: controls that overlap, reach past the window's client area,
// or are too small for their text (a clipped label, a cut-off button caption or column heading).
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace quillmere::testing {

// One sentence per fault found among the visible controls of `window`; empty when the layout is tidy.
// `page_first` and `page_last` bound the control ids that lie on the tab control `tabs` (they must lie
// inside its page area rather than beside it).
std::vector<std::string> layout_problems(HWND window, int tabs, int page_first, int page_last);

// One sentence per visible control of the tab's page (ids `page_first` to `page_last`) that the screen
// shows as one flat colour: something painted over it (a control that draws itself always shows its text,
// frame or border). Labels without text and frameless fields have nothing to show and are not judged.
std::vector<std::string> unpainted_page_controls(HWND window, int page_first, int page_last);

// Whether a band across the middle of `control` shows anything but one flat colour (text drawn there).
bool middle_shows_something(HWND control);

// The height of a font as its LOGFONT gives it (negative: character height in pixels).
int font_height(HFONT font);

} // namespace quillmere::testing
