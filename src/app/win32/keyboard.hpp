// Keyboard use of the window: captions with an underlined access key, and moving the focus through an
// explicit order of controls (the order a person reads them in, which the Z-order cannot give: the tab
// control must lie below its pages to stay out of their way when painting).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

namespace quillmere::app::win32 {

// `text` with an access key: '&' before the character at `at`, and every '&' of the text itself doubled
// so that it shows as typed. An `at` past the end gives the text without an access key.
std::string with_access_key(std::string_view text, std::size_t at);

// The text a control shows for a caption that may carry an access key: single '&' dropped, "&&" as '&'.
std::string without_access_key(std::string_view caption);

// Whether the control can take the focus by Tab: visible, enabled, and a tab stop.
bool can_take_focus(HWND control);

// The control after (or, `backwards`, before) the one holding `focus` in `order`, skipping those that
// cannot take the focus and wrapping round; `focus` may be a child of a listed control (the edit field
// inside a drop-down). The first that can take the focus when `focus` is none of them; none when no
// control can.
HWND next_in_order(const std::vector<HWND>& order, HWND focus, bool backwards);

// Carries out the access key `key` (the character typed with Alt) among the children of `parent`: a
// visible, enabled button whose caption marks that key is focused and pressed; a label that marks it
// sends the focus to the next control that can take it. False when no caption marks the key.
bool press_access_key(HWND parent, wchar_t key);

// Moves the focus as Tab does: an edit field's text is selected whole, so that typing replaces it.
void focus_control(HWND control);

} // namespace quillmere::app::win32
