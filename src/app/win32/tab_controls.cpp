#include "app/win32/tab_controls.hpp"

#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::widen;

void RadioButton::create(const CreateArgs& args, bool first) {
    Control::create(L"BUTTON", args, WS_TABSTOP | BS_AUTORADIOBUTTON | (first ? WS_GROUP : 0));
}

bool RadioButton::checked() const {
    return ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void RadioButton::set_checked(bool checked) {
    ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void RadioButton::on_command(WORD code) {
    if (code == BN_CLICKED && on_choose && checked()) {
        on_choose();
    }
}

void LogView::create(const CreateArgs& args) {
    Control::create(L"EDIT", args, WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL);
}

void LogView::append_line(const std::string& line) {
    const std::wstring text = widen(line) + L"\r\n";
    const auto end = static_cast<WPARAM>(::GetWindowTextLengthW(hwnd()));
    ::SendMessageW(hwnd(), EM_SETSEL, end, static_cast<LPARAM>(end));
    ::SendMessageW(hwnd(), EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    ::SendMessageW(hwnd(), EM_SCROLLCARET, 0, 0);
}

void WrappedLabel::create(const CreateArgs& args) {
    Control::create(L"STATIC", args, SS_LEFT | SS_NOPREFIX);
}

void ScrollingText::create(const CreateArgs& args) {
    Control::create(L"EDIT", args, WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL);
}

void ScrollingText::set_lines(std::string_view text) {
    std::string shown;
    shown.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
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
    face.lfHeight = -::MulDiv(9, static_cast<int>(dpi), 72);
    face.lfWeight = FW_NORMAL;
    face.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
    face.lfQuality = CLEARTYPE_QUALITY;
    return Font(::CreateFontIndirectW(&face));
}

} // namespace quillmere::app::win32
