/*
 * Shows a text in a modal window by running its own message loop until a flag turns false. The
 * window procedure and the loop share that flag through a DialogState on the stack of
 * show_text_dialog(), and the procedure only clears it. Destroying the window is left to the
 * function, after the loop.
 */
#include "app/win32/text_dialog.hpp"

#include "app/logic/formatters.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/tab_controls.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

namespace {

// Sizes at 96 dpi.
constexpr int DIALOG_W = 640;
constexpr int DIALOG_H = 360;
constexpr int PADDING = 10;
constexpr int BUTTON_W = 90;
constexpr int BUTTON_H = 26;
constexpr int ID_TEXT = 100; // not IDOK: the field's own notifications must not read as a press
// IsDialogMessageW reports Escape as a press of IDCANCEL, so sharing that id lets the button and
// the key take one path.
constexpr int ID_CLOSE = IDCANCEL;

struct DialogState {
    bool open = true;
};

LRESULT CALLBACK dialog_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // The state pointer given to CreateWindowExW arrives with this message. Some messages come
    // earlier, and for them the stored pointer is still null.
    if (message == WM_NCCREATE) {
        ::SetWindowLongPtrW(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* state = reinterpret_cast<DialogState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const bool pressed = message == WM_COMMAND && HIWORD(wparam) == BN_CLICKED &&
                         (LOWORD(wparam) == ID_CLOSE || LOWORD(wparam) == IDOK);
    const bool close = message == WM_CLOSE || pressed;
    // Returning here keeps WM_CLOSE from DefWindowProcW, which would destroy the window while the
    // loop still uses it.
    if (close && state != nullptr) {
        state->open = false;
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

} // namespace

// Blocks until the dialog is closed. The owner is disabled meanwhile, and enabled again before the
// dialog is destroyed, since Windows would otherwise activate some other window.
void show_text_dialog(HWND owner, const std::string& title, const std::string& text, unsigned dpi) {
    register_dialog_class(TEXT_DIALOG_CLASS, dialog_proc);
    const double scale = ui_scale(dpi);
    DialogState state;
    const std::wstring wide_title = platform::win32::widen(title);
    HWND dialog = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, TEXT_DIALOG_CLASS,
                                    wide_title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT,
                                    CW_USEDEFAULT, px(DIALOG_W, scale), px(DIALOG_H, scale), owner, nullptr,
                                    ::GetModuleHandleW(nullptr), &state);
    // Leaves before the owner is disabled, so a failed creation cannot lock the main window.
    if (dialog == nullptr) {
        return;
    }
    // Must live as long as the controls that draw with it; the dialog is destroyed before this
    // goes out of scope.
    const Font font = message_font(dpi);
    ScrollingText shown;
    shown.create({dialog, ID_TEXT, "", WS_BORDER, 0, font.get()});
    shown.set_lines(text);
    Button close;
    close.create({dialog, ID_CLOSE, "Close", BS_DEFPUSHBUTTON, 0, font.get()});
    RECT client{};
    ::GetClientRect(dialog, &client);
    const int pad = px(PADDING, scale);
    const int button_w = px(BUTTON_W, scale);
    const int button_h = px(BUTTON_H, scale);
    // Three paddings in the height: above the field, between field and button, and below the
    // button.
    shown.move(pad, pad, client.right - 2 * pad, client.bottom - 3 * pad - button_h);
    close.move(client.right - pad - button_w, client.bottom - pad - button_h, button_w, button_h);

    ::EnableWindow(owner, FALSE);
    ::ShowWindow(dialog, SW_SHOW);
    ::SetFocus(shown.hwnd());
    MSG msg;
    while (state.open) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // GetMessageW gives 0 for WM_QUIT and -1 for an error. Both end the loop although the flag
        // is still true.
        if (got <= 0) {
            if (got == 0) {
                ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the main loop to see
            }
            break;
        }
        // Caught before IsDialogMessageW because a multi-line edit field asks for Enter itself,
        // which would keep it from the default button.
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_ESCAPE || msg.wParam == VK_RETURN) &&
            (msg.hwnd == dialog || ::IsChild(dialog, msg.hwnd) != 0)) {
            state.open = false;
            continue;
        }
        if (::IsDialogMessageW(dialog, &msg) == 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    ::EnableWindow(owner, TRUE);
    ::DestroyWindow(dialog);
    ::SetActiveWindow(owner);
}

} // namespace quillmere::app::win32
