/*
 * Wraps the common Windows controls in small classes that take and return UTF-8 and convert to
 * UTF-16 at the API calls. `create` must come first, since the other methods send messages to the
 * handle it stores. Events flow the other way: the parent window receives WM_COMMAND or WM_NOTIFY
 * and hands it to `on_command` or `on_notify`, which call the callback if one is set. The list
 * view holds no rows of its own; it asks `cell_text` and `row_color` while drawing, so those
 * callbacks must answer for each index below the count last given to `reset_rows`. Helpers for
 * dialog classes and text measuring close the file.
 */
#include "app/win32/controls.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::narrow;
using platform::win32::widen;

// The size of 10 by 10 is a placeholder until `move` is called. For a child window the menu
// argument carries the control id, which comes back in WM_COMMAND. Failure throws, so code after
// `create` can rely on a valid handle.
void Control::create(const wchar_t* window_class, const CreateArgs& args, DWORD base_style) {
    id_ = args.id;
    // Siblings overlap (the pages lie on the tab control): each paints only what no sibling above covers.
    hwnd_ = ::CreateWindowExW(args.ex_style, window_class, widen(args.text).c_str(),
                              WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | base_style | args.style, 0, 0, 10, 10,
                              args.parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(args.id)),
                              ::GetModuleHandleW(nullptr), nullptr);
    if (hwnd_ == nullptr) {
        throw std::runtime_error("could not create a control of the window");
    }
    if (args.font != nullptr) {
        set_font(args.font);
    }
}

void Control::set_text(std::string_view utf8) {
    ::SetWindowTextW(hwnd_, widen(utf8).c_str());
}

std::string Control::text() const {
    const int length = ::GetWindowTextLengthW(hwnd_);
    // One character more than the length, for the terminator that GetWindowTextW writes. It is not
    // in the returned count: for "SHRED" the buffer is 6, `copied` is 5 and the string is cut to
    // 5. Empty text and failure both give an empty string.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int copied = ::GetWindowTextW(hwnd_, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
    return narrow(text);
}

void Control::set_enabled(bool enabled) {
    ::EnableWindow(hwnd_, enabled ? TRUE : FALSE);
}

void Control::set_visible(bool visible) {
    ::ShowWindow(hwnd_, visible ? SW_SHOW : SW_HIDE);
}

void Control::set_font(HFONT font) {
    ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

void Control::move(int x, int y, int width, int height) {
    ::MoveWindow(hwnd_, x, y, width > 0 ? width : 0, height > 0 ? height : 0, TRUE);
}

// Without an access key, SS_NOPREFIX makes "&" show as itself, which matters for file names. With
// one, "&" underlines the next letter.
void Label::create(const CreateArgs& args, bool access_key) {
    Control::create(L"STATIC", args, SS_LEFT | (access_key ? 0 : SS_NOPREFIX));
}

void Button::create(const CreateArgs& args) {
    Control::create(L"BUTTON", args, WS_TABSTOP | BS_PUSHBUTTON);
}

void Button::on_command(WORD code) {
    // Calling an empty std::function throws, so the callback is tested first, here and in the
    // other handlers.
    if (code == BN_CLICKED && on_click) {
        on_click();
    }
}

void CheckBox::create(const CreateArgs& args) {
    Control::create(L"BUTTON", args, WS_TABSTOP | BS_AUTOCHECKBOX);
}

bool CheckBox::checked() const {
    return ::SendMessageW(hwnd(), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK sends no BN_CLICKED, so setting the box from code does not call `on_toggle`.
void CheckBox::set_checked(bool checked) {
    ::SendMessageW(hwnd(), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CheckBox::on_command(WORD code) {
    // An auto check box flips itself before it notifies, so `checked()` already gives the new
    // state.
    if (code == BN_CLICKED && on_toggle) {
        on_toggle(checked());
    }
}

void GroupBox::create(const CreateArgs& args) {
    Control::create(L"BUTTON", args, BS_GROUPBOX);
}

void Edit::create(const CreateArgs& args) {
    Control::create(L"EDIT", args, WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL);
}

void Edit::on_command(WORD code) {
    if (code == EN_CHANGE && on_change) {
        // EN_CHANGE comes after the text was updated, and also when `set_text` changes it from
        // code. A callback that sets the text of its own field would call itself again.
        on_change(text());
    }
}

void ComboBox::create(const CreateArgs& args) {
    Control::create(L"COMBOBOX", args, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST);
}

// Replaces all lines. The control copies each string, so `wide` may go at the end of each turn.
// Selecting by message sends no CBN_SELCHANGE, so `on_change` stays quiet; a `selected` of -1
// leaves nothing chosen.
void ComboBox::set_items(const std::vector<std::string>& lines, int selected) {
    ::SendMessageW(hwnd(), CB_RESETCONTENT, 0, 0);
    for (const std::string& line : lines) {
        const std::wstring wide = widen(line);
        ::SendMessageW(hwnd(), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
    }
    ::SendMessageW(hwnd(), CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Returns -1 (CB_ERR) when nothing is selected.
int ComboBox::selected() const {
    return static_cast<int>(::SendMessageW(hwnd(), CB_GETCURSEL, 0, 0));
}

void ComboBox::on_command(WORD code) {
    if (code == CBN_SELCHANGE && on_change) {
        on_change(selected());
    }
}

void ProgressBar::create(const CreateArgs& args, int range) {
    // The bar runs from 0 to `range`, and `set_position` counts in the same units.
    Control::create(PROGRESS_CLASSW, args, 0);
    ::SendMessageW(hwnd(), PBM_SETRANGE32, 0, range);
}

void ProgressBar::set_position(int position) {
    ::SendMessageW(hwnd(), PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void ProgressBar::set_marquee(bool on) {
    constexpr UINT MARQUEE_STEP_MS = 30;
    const LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    // Nothing to do when the style already matches, so repeated calls do not disturb a running
    // animation. The message works only with the style set, hence the style is changed first.
    if (((style & PBS_MARQUEE) != 0) == on) {
        return;
    }
    ::SetWindowLongPtrW(hwnd(), GWL_STYLE, on ? (style | PBS_MARQUEE) : (style & ~PBS_MARQUEE));
    ::SendMessageW(hwnd(), PBM_SETMARQUEE, on ? TRUE : FALSE, MARQUEE_STEP_MS);
}

void TabControl::create(const CreateArgs& args, const std::vector<std::string>& tabs) {
    Control::create(WC_TABCONTROLW, args, WS_TABSTOP);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        // A named, writable copy, because `pszText` is not const. The control copies the text
        // during the message.
        std::wstring title = widen(tabs[i]);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = title.data();
        ::SendMessageW(hwnd(), TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
    }
}

int TabControl::selected() const {
    return static_cast<int>(::SendMessageW(hwnd(), TCM_GETCURSEL, 0, 0));
}

// Gives the area inside the tabs in the parent's client coordinates, so that pages, which are
// siblings of the tab control, can be placed with it directly. The rectangle is mapped as two
// points from the screen; TCM_ADJUSTRECT with FALSE then shrinks it from the whole control to the
// page area.
RECT TabControl::page_area() const {
    RECT area{};
    ::GetWindowRect(hwnd(), &area);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(hwnd()), reinterpret_cast<POINT*>(&area), 2);
    ::SendMessageW(hwnd(), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
    return area;
}

LRESULT TabControl::on_notify(NMHDR* header) {
    if (header->code == TCN_SELCHANGE && on_change) {
        on_change(selected());
    }
    return 0;
}

void VirtualListView::create(const CreateArgs& args, const std::vector<Column>& columns) {
    // LVS_OWNERDATA makes the list virtual: it knows only a row count and the selection, and asks
    // for text through LVN_GETDISPINFOW.
    Control::create(WC_LISTVIEWW, args,
                    WS_TABSTOP | WS_GROUP | WS_BORDER | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS);
    ::SendMessageW(hwnd(), LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                   LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER | LVS_EX_LABELTIP | LVS_EX_INFOTIP);
    for (const Column& column : columns) {
        std::wstring heading = widen(column.heading);
        LVCOLUMNW item{};
        item.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        item.fmt = column.right_aligned ? LVCFMT_RIGHT : LVCFMT_LEFT;
        item.cx = column.width;
        item.pszText = heading.data();
        ::SendMessageW(hwnd(), LVM_INSERTCOLUMNW, static_cast<WPARAM>(column_count_++),
                       reinterpret_cast<LPARAM>(&item));
    }
}

// The list remembers selection by index, not by content. Item -1 means all rows, and the zero
// state under this mask clears them; otherwise new data would show the old indexes as selected.
// Call this after the data behind `cell_text` has changed.
void VirtualListView::reset_rows(std::size_t count) {
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(hwnd(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    ::SendMessageW(hwnd(), LVM_SETITEMCOUNT, count, 0);
    ::InvalidateRect(hwnd(), nullptr, TRUE);
}

void VirtualListView::set_row_height(int height) {
    // A list view's rows are as high as its small images: a one-pixel-wide image list sets the height.
    // The control owns the list it holds and destroys it with itself; a replaced one is ours to destroy.
    HIMAGELIST images = ImageList_Create(1, height, ILC_COLOR32, 1, 0);
    ::SendMessageW(hwnd(), LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
    // The control already uses the new images at this point, so the old list is no longer needed
    // by it.
    if (row_images_ != nullptr) {
        ImageList_Destroy(row_images_);
    }
    row_images_ = images;
}

void VirtualListView::set_column_width(int column, int width) {
    ::SendMessageW(hwnd(), LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), width);
}

int VirtualListView::column_width(int column) const {
    return static_cast<int>(::SendMessageW(hwnd(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column), 0));
}

// Moves the sort arrow to one column. Each heading's format is read first and only the arrow bits
// are changed, which keeps its alignment. A `column` that matches none, such as -1, removes the
// arrow everywhere.
void VirtualListView::show_sort(int column, bool descending) {
    HWND header = reinterpret_cast<HWND>(::SendMessageW(hwnd(), LVM_GETHEADER, 0, 0));
    for (int i = 0; i < column_count_; ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == column) {
            item.fmt |= descending ? HDF_SORTDOWN : HDF_SORTUP;
        }
        ::SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    }
}

std::vector<std::size_t> VirtualListView::selected_rows() const {
    std::vector<std::size_t> rows;
    // The search starts after the row it is given, so -1 includes row 0. With rows 2 and 5
    // selected it yields 2, then 5, then -1, so the result is in ascending order.
    int row = -1;
    while ((row = static_cast<int>(
                ::SendMessageW(hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) != -1) {
        rows.push_back(static_cast<std::size_t>(row));
    }
    return rows;
}

LRESULT VirtualListView::on_notify(NMHDR* header) {
    switch (header->code) {
    case LVN_GETDISPINFOW: {
        auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
        if ((info->item.mask & LVIF_TEXT) != 0 && cell_text && info->item.cchTextMax > 0) {
            cell_buffer_ = widen(cell_text(static_cast<std::size_t>(info->item.iItem), info->item.iSubItem));
            // One place is kept for the terminator. With a `cchTextMax` of 260, a text of 300
            // characters is cut to 259 and the zero goes to index 259.
            const auto room = static_cast<std::size_t>(info->item.cchTextMax - 1);
            const std::size_t length = cell_buffer_.size() < room ? cell_buffer_.size() : room;
            cell_buffer_.copy(info->item.pszText, length);
            info->item.pszText[length] = L'\0';
        }
        return 0;
    }
    case NM_CUSTOMDRAW: {
        auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
        if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
            // The later stages arrive only if asked for here: one call per row for its colour, and
            // one after painting for the empty hint.
            return CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT;
        }
        if (draw->nmcd.dwDrawStage == CDDS_POSTPAINT) {
            draw_empty_hint(draw->nmcd.hdc);
            return CDRF_DODEFAULT;
        }
        if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && row_color) {
            draw->clrText = row_color(static_cast<std::size_t>(draw->nmcd.dwItemSpec));
            // Tells the control that the drawing attributes of the row were changed.
            return CDRF_NEWFONT;
        }
        return CDRF_DODEFAULT;
    }
    case LVN_COLUMNCLICK:
        if (on_column_click) {
            on_column_click(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
        }
        return 0;
    case NM_DBLCLK:
        // `iItem` is -1 for a double click beside the rows, which must not activate anything.
        if (on_activate && reinterpret_cast<NMITEMACTIVATE*>(header)->iItem >= 0) {
            on_activate();
        }
        return 0;
    case LVN_GETINFOTIPW:
        fill_tip(reinterpret_cast<NMLVGETINFOTIPW*>(header));
        return 0;
    default:
        return 0;
    }
}

std::size_t VirtualListView::row_count() const {
    return static_cast<std::size_t>(::SendMessageW(hwnd(), LVM_GETITEMCOUNT, 0, 0));
}

void VirtualListView::select_all() {
    LVITEMW state{};
    // Only the selected bit is in the mask, so the focused row stays as it is.
    state.stateMask = LVIS_SELECTED;
    state.state = LVIS_SELECTED;
    ::SendMessageW(hwnd(), LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
}

// Returns a screen position: below the label of the row that is both focused and selected, or just
// under the headings at the left edge when there is none.
POINT VirtualListView::menu_point() const {
    POINT at{0, 0};
    const auto focused = static_cast<int>(
        ::SendMessageW(hwnd(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED | LVNI_SELECTED));
    RECT row{};
    // LVM_GETITEMRECT reads from `left` which part of the row is wanted, then overwrites the whole
    // rectangle.
    row.left = LVIR_LABEL;
    if (focused >= 0 && ::SendMessageW(hwnd(), LVM_GETITEMRECT, static_cast<WPARAM>(focused),
                                       reinterpret_cast<LPARAM>(&row))) {
        at = {row.left, row.bottom};
    } else {
        RECT heading{};
        ::GetWindowRect(reinterpret_cast<HWND>(::SendMessageW(hwnd(), LVM_GETHEADER, 0, 0)), &heading);
        at = {0, static_cast<LONG>(heading.bottom - heading.top)};
    }
    ::ClientToScreen(hwnd(), &at);
    return at;
}

void VirtualListView::fill_tip(NMLVGETINFOTIPW* tip) {
    if (!cell_text || tip->cchTextMax <= 0) {
        return;
    }
    // In report view the tip is asked for per row: the column is the one under the mouse.
    LVHITTESTINFO hit{};
    ::GetCursorPos(&hit.pt);
    ::ScreenToClient(hwnd(), &hit.pt);
    // The fallback when the mouse is not over the row that the tip is for.
    int column = tip->iSubItem;
    if (::SendMessageW(hwnd(), LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(&hit)) == tip->iItem) {
        column = hit.iSubItem;
    }
    const std::wstring text = widen(cell_text(static_cast<std::size_t>(tip->iItem), column));
    // A cell's text starts a few pixels in from its edges on both sides.
    constexpr int CELL_PADDING = 12;
    // A tip appears only for text that is cut off. In a column 100 wide, text of 88 still fits (88
    // + 12 = 100) and gets none; 89 gets one. An empty string suppresses the tip.
    if (text.empty() || text_width(hwnd(), text) + CELL_PADDING <= column_width(column)) {
        tip->pszText[0] = L'\0';
        return;
    }
    const auto length = std::min(text.size(), static_cast<std::size_t>(tip->cchTextMax - 1));
    text.copy(tip->pszText, length);
    tip->pszText[length] = L'\0';
}

void VirtualListView::draw_empty_hint(HDC dc) {
    // `row_count` asks the control itself, so the hint follows the count last set by `reset_rows`.
    if (!empty_hint || row_count() != 0) {
        return;
    }
    const std::wstring hint = widen(empty_hint());
    if (hint.empty()) {
        return;
    }
    RECT body{};
    ::GetClientRect(hwnd(), &body);
    RECT heading{};
    ::GetWindowRect(reinterpret_cast<HWND>(::SendMessageW(hwnd(), LVM_GETHEADER, 0, 0)), &heading);
    // The client area includes the headings, so their height is taken off to centre the hint in
    // the space for rows.
    body.top += heading.bottom - heading.top;
    const HGDIOBJ old =
        ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hwnd(), WM_GETFONT, 0, 0)));
    ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
    ::SetBkMode(dc, TRANSPARENT);
    ::DrawTextW(dc, hint.c_str(), static_cast<int>(hint.size()), &body,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    ::SelectObject(dc, old);
}

void register_dialog_class(const wchar_t* class_name, WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour is passed as a class brush by its index plus one.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = class_name;
    // A class stays registered after its windows are gone, so callers may register before each
    // opening. A second call changes nothing, and the first procedure remains in use.
    if (::RegisterClassExW(&wc) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw std::runtime_error("could not register the class of a dialog of the window");
    }
}

Control* control_with_id(int id, std::initializer_list<Control*> controls) {
    for (Control* c : controls) {
        if (c->id() == id) {
            return c;
        }
    }
    // Callers must be ready for null when no listed control has the id. If ids repeat, the first
    // one in the list wins.
    return nullptr;
}

// Width in pixels on a single line, in the control's current font. Set the font first, or the
// result belongs to another one.
int text_width(HWND control, const std::wstring& text) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size.cx;
}

int text_width(HWND control, const std::string& text) {
    return text_width(control, platform::win32::widen(text));
}

} // namespace quillmere::app::win32
