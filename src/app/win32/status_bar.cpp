/*
 * Keeps the text of three status bar parts and derives the part widths from them. texts_ is the
 * master copy: set_part() stores a text there, and fit() measures the texts, sets the edges and
 * sends them to the bar. The last width and scale are remembered so that a changed count or
 * warning can trigger the same layout without a resize.
 */
#include "app/win32/status_bar.hpp"

#include <array>

#include "app/logic/formatters.hpp"
#include "platform/win32/wide.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app::win32 {

namespace {

// Room around a part's text, and for the size grip, at 96 dpi.
constexpr int PART_PADDING = 24;
constexpr int GRIP_ROOM = 20;
constexpr wchar_t WARNINGS_TIP[] = L"Click here or press F8 to read every warning in full.";

} // namespace

std::string warnings_label(std::size_t count) {
    if (count == 0) {
        return {};
    }
    return group_digits(count) + (count == 1 ? " warning" : " warnings");
}

void StatusBar::create(const CreateArgs& args) {
    Control::create(STATUSCLASSNAMEW, args, SBARS_SIZEGRIP | SBARS_TOOLTIPS);
    ::SendMessageW(hwnd(), SB_SETTIPTEXTW, WARNINGS_PART, reinterpret_cast<LPARAM>(WARNINGS_TIP));
}

int StatusBar::height() const {
    RECT bar{};
    ::GetWindowRect(hwnd(), &bar);
    return static_cast<int>(bar.bottom - bar.top);
}

// An empty text gives width 0 without padding, so a part with nothing to say takes no room.
int StatusBar::part_width(Part part, double scale) const {
    const std::string& text = texts_[static_cast<std::size_t>(part)];
    return text.empty() ? 0 : text_width(hwnd(), text) + px(PART_PADDING, scale);
}

// The WM_SIZE message makes the bar move itself to the foot of its parent before its parts are
// divided.
void StatusBar::fit(int window_width, double scale) {
    window_width_ = window_width;
    scale_ = scale;
    ::SendMessageW(hwnd(), WM_SIZE, 0, 0);
    const int warnings = part_width(WARNINGS_PART, scale) + px(GRIP_ROOM, scale);
    const int counts = part_width(COUNT_PART, scale);
    // These are right edges, not widths, and -1 runs the last part to the end of the bar. A window
    // of 1000 with warnings of 140 and counts of 200 gives 660, 860 and -1.
    std::array<int, 3> edges{window_width - warnings - counts, window_width - warnings, -1};
    ::SendMessageW(hwnd(), SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
    // The counts and warnings reach the bar only through this loop, since set_part() merely stores
    // them before calling fit().
    for (int part = STATUS_PART; part <= WARNINGS_PART; ++part) {
        const std::wstring text = platform::win32::widen(texts_[static_cast<std::size_t>(part)]);
        ::SendMessageW(hwnd(), SB_SETTEXTW, static_cast<WPARAM>(part),
                       reinterpret_cast<LPARAM>(text.c_str()));
    }
}

void StatusBar::set_part(Part part, const std::string& text) {
    texts_[static_cast<std::size_t>(part)] = text;
    // The status line fills the remaining room whatever its length, so its text is sent directly
    // and the edges stay put.
    if (part == STATUS_PART) {
        const std::wstring wide = platform::win32::widen(text);
        ::SendMessageW(hwnd(), SB_SETTEXTW, STATUS_PART, reinterpret_cast<LPARAM>(wide.c_str()));
        return;
    }
    fit(window_width_, scale_); // the other parts are as wide as their texts
}

void StatusBar::set_warnings(const std::vector<std::string>& warnings) {
    warnings_ = warnings;
    set_part(WARNINGS_PART, warnings_label(warnings.size()));
}

LRESULT StatusBar::on_notify(NMHDR* header) {
    if (header->code == NM_CLICK || header->code == NM_DBLCLK) {
        const auto* mouse = reinterpret_cast<const NMMOUSE*>(header);
        // dwItemSpec is the index of the clicked part. With no warnings, or no callback set, the
        // click falls through as unhandled.
        if (mouse->dwItemSpec == WARNINGS_PART && !warnings_.empty() && on_warnings_click) {
            on_warnings_click();
            return TRUE;
        }
    }
    return 0;
}

} // namespace quillmere::app::win32
