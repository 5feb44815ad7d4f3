// The keyboard of the main window: focus order, tab switching, F5 and the default buttons.
#include "app/win32/main_window.hpp"

#include "app/win32/control_ids.hpp"
#include "app/win32/keyboard.hpp"

#include <commctrl.h>

#include <array>

namespace quillmere::app::win32 {

namespace {

// step_tab wraps with this count. tab_order and default_button pick their page by the same
// numbering: 0 for Scan, 1 for Recover, and whatever else for Shred.
constexpr int TAB_COUNT = 3;
constexpr std::size_t CLASS_NAME_CHARS = 64;

// The high bit of GetKeyState tells whether the key was down when the message being handled was
// queued, so a Ctrl released a moment later still counts.
bool key_down(int key) {
    return (::GetKeyState(key) & 0x8000) != 0;
}

// The Quillmere window that `hwnd` is, or lies in; none for every other window.
MainWindow* owning_window(HWND hwnd) {
    const HWND root = hwnd == nullptr ? nullptr : ::GetAncestor(hwnd, GA_ROOT);
    if (root == nullptr) {
        return nullptr;
    }
    std::array<wchar_t, CLASS_NAME_CHARS> name{};
    ::GetClassNameW(root, name.data(), static_cast<int>(name.size()));
    if (::lstrcmpW(name.data(), WINDOW_CLASS) != 0) {
        return nullptr;
    }
    // The object pointer is kept in the window's user data. It is null as long as nothing has been
    // stored there, so the caller tests it before use.
    return reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(root, GWLP_USERDATA));
}

// Ctrl+A in a field: its whole text.
bool select_all_text(HWND focus) {
    std::array<wchar_t, CLASS_NAME_CHARS> name{};
    ::GetClassNameW(focus, name.data(), static_cast<int>(name.size()));
    if (::lstrcmpiW(name.data(), L"Edit") == 0) {
        ::SendMessageW(focus, EM_SETSEL, 0, -1);
        return true;
    }
    return false;
}

// Shift+F10 opens a context menu; the system's own handling of it would open a second one.
bool is_menu_key(const MSG& msg) {
    const bool menu_key = (msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) && msg.wParam == VK_APPS;
    // Key-up messages count as well as key-down, so that both halves of the keystroke can be kept
    // from the system.
    const bool shift_f10 = (msg.message == WM_SYSKEYDOWN || msg.message == WM_SYSKEYUP ||
                            msg.message == WM_KEYDOWN || msg.message == WM_KEYUP) &&
                           msg.wParam == VK_F10 && key_down(VK_SHIFT);
    return menu_key || shift_f10;
}

} // namespace

bool translate_window_message(MSG& msg) {
    // The preview gets the first chance at a message, since it has its own meaning for Enter and
    // Escape.
    if (translate_preview_message(msg)) {
        return true;
    }
    MainWindow* window = owning_window(msg.hwnd);
    return window != nullptr && window->translate_message(msg);
}

bool MainWindow::translate_message(MSG& msg) {
    if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && ::IsChild(hwnd_, msg.hwnd) == 0)) {
        return false;
    }
    ListKind kind = ListKind::scan;
    // Both the press and the release are swallowed, but only the press opens the menu, so one
    // keystroke gives one menu.
    if (is_menu_key(msg) && list_at(::GetFocus(), &kind) != nullptr) {
        if (msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN) {
            open_list_menu(::GetFocus(), std::nullopt);
        }
        return true;
    }
    // The window's own keys come before IsDialogMessageW, which would otherwise move the focus on
    // Tab by its own rules.
    if (msg.message == WM_KEYDOWN && handle_window_key(msg)) {
        return true;
    }
    if (msg.message == WM_SYSCHAR && press_access_key(hwnd_, static_cast<wchar_t>(msg.wParam))) {
        return true;
    }
    // IsDialogMessageW dispatches what it handles, so a true result here means that the caller
    // must not dispatch the message again.
    return ::IsDialogMessageW(hwnd_, &msg) != 0;
}

bool MainWindow::handle_window_key(const MSG& msg) {
    const bool control = key_down(VK_CONTROL);
    const bool shift = key_down(VK_SHIFT);
    switch (msg.wParam) {
    case VK_TAB:
        if (control) {
            step_tab(shift ? -1 : 1);
        } else if (!key_down(VK_MENU)) {
            focus_control(next_in_order(tab_order(), ::GetFocus(), shift));
        }
        return true;
    case VK_NEXT:
    case VK_PRIOR:
        if (!control) {
            return false;
        }
        step_tab(msg.wParam == VK_NEXT ? 1 : -1);
        return true;
    case VK_ESCAPE:
        // Escape clears the filter only while the focus is in the Scan page's first field;
        // elsewhere it goes on to the normal dialog handling.
        if (::GetFocus() != scan_tab_.first_field()) {
            return false;
        }
        scan_tab_.clear_filter();
        return true;
    case 'A': {
        if (!control) {
            return false;
        }
        ListKind kind = ListKind::scan;
        if (VirtualListView* list = list_at(::GetFocus(), &kind)) {
            list->select_all();
            return true;
        }
        return select_all_text(::GetFocus());
    }
    case VK_DELETE: {
        ListKind kind = ListKind::scan;
        // Returning false leaves Delete to the focused control, so it still deletes characters in
        // a text field. Scan rows cannot be removed.
        if (list_at(::GetFocus(), &kind) == nullptr || kind == ListKind::scan || !app_ || app_->closing()) {
            return false;
        }
        remove_selected(kind);
        return true;
    }
    case VK_F8:
        show_warnings();
        return true;
    case VK_SPACE:
        // Ctrl+Space is left to the list, where it toggles the selection of the focused row.
        return !control && preview_focused_list();
    case VK_F5:
        if (app_ && !app_->closing()) {
            app_->refresh_volumes();
        }
        return true;
    default:
        return false;
    }
}

void MainWindow::step_tab(int step) {
    // C++ keeps the sign of the left operand in a remainder, hence the added count. From tab 0
    // with step -1: -1 % 3 is -1, plus 3 is 2, the last tab. From tab 2 with step 1: 3 % 3 is 0,
    // the first.
    const int tab = ((current_tab() + step) % TAB_COUNT + TAB_COUNT) % TAB_COUNT;
    ::SendMessageW(tabs_.hwnd(), TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
    // TCM_SETCURSEL sends no selection-change notification, so the page has to be switched here.
    show_tab(tab, true);
}

std::vector<HWND> MainWindow::tab_order() const {
    std::vector<HWND> order{picker_.hwnd(), refresh_.hwnd(), scan_.hwnd(), cancel_.hwnd(), tabs_.hwnd()};
    const int tab = current_tab();
    const std::vector<HWND> page = tab == 0   ? scan_tab_.tab_stops()
                                   : tab == 1 ? recover_tab_.tab_stops()
                                              : shred_tab_.tab_stops();
    order.insert(order.end(), page.begin(), page.end());
    return order;
}

HWND MainWindow::default_button() const {
    const HWND focus = ::GetFocus();
    for (HWND bar : {picker_.hwnd(), refresh_.hwnd(), scan_.hwnd(), cancel_.hwnd()}) {
        // The IsChild test covers a control inside one of these, such as the inner window of a
        // combo box.
        if (focus != nullptr && (focus == bar || ::IsChild(bar, focus) != 0)) {
            return scan_.hwnd();
        }
    }
    const int tab = current_tab();
    return tab == 0   ? scan_tab_.default_button()
           : tab == 1 ? recover_tab_.default_button()
                      : shred_tab_.default_button();
}

} // namespace quillmere::app::win32
