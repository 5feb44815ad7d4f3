/*
 * Implements radio buttons, a log and text fields as thin layers over the standard Windows
 * controls, along with layout helpers for tabs that run a job. The controls keep their state in
 * the window itself and read or change it by messages, so they need create() before anything else.
 * The layout helpers take sizes at 96 dpi and scale them on use.
 */
#include "app/win32/tab_controls.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::widen;

void RadioButton::create(const CreateArgs& args, bool first) {
    // A group runs from one WS_GROUP control to the next, and Windows unchecks the other buttons
    // in it by itself. Only the first button may carry the style, or each would be a group of its
    // own.
    Control::create(L"BUTTON", args, WS_TABSTOP | BS_AUTORADIOBUTTON | (first ? WS_GROUP : 0));
}

bool RadioButton::checked() const {
    return ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void RadioButton::set_checked(bool checked) {
    ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void RadioButton::on_command(WORD code) {
    // An automatic radio button has already moved its mark when this notification arrives, so
    // checked() reads the new state.
    if (code == BN_CLICKED && on_choose && checked()) {
        on_choose();
    }
}

void LogView::create(const CreateArgs& args) {
    Control::create(L"EDIT", args,
                    WS_TABSTOP | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL);
}

void LogView::append_line(const std::string& line) {
    const std::wstring text = widen(line) + L"\r\n";
    // An empty selection at the very end turns the replace message into an append. It also drops
    // whatever the user had selected. FALSE keeps the insertion out of the undo buffer.
    const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(hwnd()));
    ::SendMessageW(hwnd(), EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(hwnd(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(hwnd(), EM_SCROLLCARET, 0, 0);
}

void WrappedLabel::create(const CreateArgs& args) {
    Control::create(L"STATIC", args, SS_LEFT | SS_NOPREFIX);
}

void ScrollingText::create(const CreateArgs& args) {
    Control::create(L"EDIT", args, WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL);
}

void ScrollingText::set_lines(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Adds "\r" only where it is lacking, so mixed input works: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            shown += '\r';
        }
        shown += text[i];
    }
    set_text(shown);
}

Font monospace_font(unsigned dpi) {
    LOGFONTW face{};
    ::lstrcpynW(face.lfFaceName, L"Consolas", LF_FACESIZE);
    // A negative height asks for the character height rather than the cell height. Nine points are
    // 9 * 96 / 72 = 12 pixels at 96 dpi and 18 at 144.
    face.lfHeight = -::MulDiv(9, static_cast<int>(dpi), 72);
    face.lfWeight = FW_NORMAL;
    face.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    face.lfQuality = CLEARTYPE_QUALITY;
    return Font(::CreateFontIndirectW(&face));
}

void rescale_list(VirtualListView& list, double scale, double& applied, std::span<const int> widths) {
    if (scale == applied || list.hwnd() == nullptr) {
        return; // a list not made yet takes the scale when it is first placed
    }
    // Recorded only once the list exists; otherwise the early return would later skip a list that
    // never got its widths.
    applied = scale;
    list.set_row_height(px(TAB_LIST_ROW_HEIGHT, scale));
    for (std::size_t i = 0; i < widths.size(); ++i) {
        list.set_column_width(static_cast<int>(i), px(widths[i], scale));
    }
}

void place_job_foot(const JobFoot& foot, const RECT& area, int y, double scale,
                    const std::string& widest_caption, int min_log_height) {
    const int left = static_cast<int>(area.left) + px(10, scale);
    const int right = static_cast<int>(area.right) - px(10, scale);
    const int text_height = px(18, scale);
    const int row = px(26, scale);
    // One width serves both buttons, so the start button's caption can change up to the widest one
    // without a new layout.
    const int button_width = text_width(foot.cancel.hwnd(), widest_caption) + px(36, scale);
    foot.start.move(left, y, button_width, row);
    foot.cancel.move(left + button_width + TAB_GAP, y, button_width, row);
    const int note_width = text_width(foot.note.hwnd(), foot.note.text()) + 4;
    foot.note.move(right - note_width, y + (row - text_height) / 2, note_width, text_height);
    y += row + TAB_GAP;
    // The log takes the rest of the area but keeps its minimum height, even if it then reaches
    // past the bottom.
    foot.log.move(left, y, right - left,
                  std::max(min_log_height, static_cast<int>(area.bottom) - y - px(8, scale)));
}

} // namespace quillmere::app::win32
