// Helpers of the window tests: pump messages until something holds, read controls as a user sees them,
// save a screenshot, and read the command-line program's CSV listing.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <windows.h>

namespace quillmere::testing {

// Handles window messages until `done` holds; false after `timeout`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Handles window messages for `duration`.
void pump_for(std::chrono::milliseconds duration);

// Presses `key` while holding `modifiers` (VK_SHIFT, VK_CONTROL, VK_MENU), as the keyboard does, and
// handles the messages it brings.
void press(WORD key, std::initializer_list<WORD> modifiers = {});
// Types `text` (ASCII) key by key.
void type_text(const std::string& text);

// A control's text, in UTF-8.
std::string window_text(HWND control);
// A button's or label's caption as the user reads it, without its access-key mark.
std::string caption(HWND control);
// The text of one cell of a report list view.
std::string list_cell(HWND list, int row, int column);
int list_rows(HWND list);
// The drive picker's lines.
std::vector<std::string> combo_lines(HWND combo);

// Saves what the screen shows of `window` as a 24-bit BMP file.
void save_screenshot(HWND window, const std::string& path);

// The rows of a CSV text with a header row: each row as its fields, quotes removed.
std::vector<std::vector<std::string>> read_csv(const std::string& path);

} // namespace quillmere::testing
