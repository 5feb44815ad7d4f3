/*
 * Asks for a typed word before a destructive job and reports the answer as a bool. `run` builds
 * the window, disables the owner and pumps messages in its own loop until `open_` turns false, so
 * the caller is blocked while painting and input go on. Messages arrive through `window_proc`,
 * which finds the object from the window's user data and passes them to `handle`. Typing, buttons
 * and keys all end in `on_change`, `confirm` or `cancel`, which leave the decision to `state_` and
 * touch only controls and `open_`. Destroying the window is left to `run` or the destructor.
 */
#include "app/win32/confirm_shred_dialog.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/win32/control_ids.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::widen;

namespace {

constexpr int PADDING = 14;
constexpr int GAP = 8;
constexpr int WRAP_WIDTH = 520;
// Sets how wide the input looks, as 16 letters "n". It does not limit how much can be typed.
constexpr int WORD_CHARS = 16;
// The warning sign beside the heading, and the sentence under it, as Windows' own warnings put them.
constexpr int ICON_SIZE = 32;
constexpr WORD WARNING_ICON_ID = 32515; // the system's IDI_WARNING
constexpr const char* CANNOT_BE_UNDONE = "This cannot be undone.";

// The height that `text` takes in the control's font when wrapped at `width`.
int wrapped_height(HWND control, const std::string& text, int width) {
    if (text.empty()) {
        return 0;
    }
    HDC dc = ::GetDC(control);
    // A fresh DC holds the system font, so the control's own font has to be selected or the
    // measured height would not fit the text it draws. The old font goes back in before the DC is
    // released.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT box{0, 0, width, 0};
    const std::wstring wide = widen(text);
    ::DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box,
                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return static_cast<int>(box.bottom - box.top);
}

} // namespace

ConfirmShredDialog::~ConfirmShredDialog() {
    // Still set when `run` was left by an exception, for example from a control that could not be
    // created. The members are alive here, so the WM_NCDESTROY handler can still write to them.
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

// Returns false, like a refusal, when the window cannot be created. Nothing here resets `state_`,
// so use a new object for each question.
bool ConfirmShredDialog::run(HWND owner, const std::string& summary, const std::string& guidance,
                             unsigned dpi, const ConfirmWording& wording) {
    register_dialog_class(CONFIRM_CLASS, ConfirmShredDialog::window_proc);
    owner_ = owner;
    dpi_ = dpi;
    scale_ = ui_scale(dpi);
    // Copies pointers, not text: the strings must live as long as the dialog, as literals do.
    wording_ = wording;
    const std::wstring title = widen(wording.title);
    hwnd_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, CONFIRM_CLASS, title.c_str(),
                              WS_POPUP | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                              owner, nullptr, ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) {
        return false;
    }
    create_controls(summary, guidance);
    layout();
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetFocus(word_.hwnd());
    // Set only after the controls exist and are laid out, because `set_guidance` takes it as the
    // sign that it may touch them.
    open_ = true;
    MSG msg;
    while (open_) {
        const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        // 0 means WM_QUIT and -1 an error. Both count as a cancel. This nested loop has swallowed
        // the WM_QUIT, so without posting it again the outer loop would run on.
        if (got <= 0) {
            if (got == 0) {
                ::PostQuitMessage(static_cast<int>(msg.wParam)); // for the main loop to see
            }
            state_.cancel();
            break;
        }
        // Looked at before IsDialogMessageW, which would handle both keys in its own way. A key
        // message carries the handle of the focused control, hence the IsChild test.
        if (msg.message == WM_KEYDOWN && (msg.hwnd == hwnd_ || ::IsChild(hwnd_, msg.hwnd))) {
            if (msg.wParam == VK_RETURN) {
                confirm();
                continue;
            }
            if (msg.wParam == VK_ESCAPE) {
                cancel();
                continue;
            }
        }
        if (!::IsDialogMessageW(hwnd_, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    ::EnableWindow(owner_, TRUE);
    // The owner is enabled again before the window goes; otherwise Windows could not activate it
    // and might bring another program to the front. `hwnd_` is null here if the window was already
    // destroyed.
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
    ::SetActiveWindow(owner_);
    return state_.result();
}

void ConfirmShredDialog::create_controls(const std::string& summary, const std::string& guidance) {
    font_ = message_font(dpi_);
    LOGFONTW face{};
    ::GetObjectW(font_.get(), sizeof(face), &face);
    // Ten points in pixels: 13 at 96 dpi, 20 at 144. The minus sign asks for character height
    // instead of cell height. Controls do not own the fonts they are given, so both fonts are
    // members.
    face.lfHeight = -::MulDiv(10, static_cast<int>(dpi_), 72);
    face.lfWeight = FW_BOLD;
    title_font_ = Font(::CreateFontIndirectW(&face));
    HFONT font = font_.get();
    icon_size_ = px(ICON_SIZE, scale_);
    // A shared system icon: it is not destroyed.
    warning_icon_ = static_cast<HICON>(::LoadImageW(nullptr, MAKEINTRESOURCEW(WARNING_ICON_ID), IMAGE_ICON,
                                                    icon_size_, icon_size_, LR_SHARED));
    title_.create({hwnd_, ID_CONFIRM_TITLE, wording_.heading, 0, 0, title_font_.get()});
    undone_.create({hwnd_, ID_CONFIRM_UNDONE, CANNOT_BE_UNDONE, 0, 0, font_.get()});
    summary_.create({hwnd_, ID_CONFIRM_SUMMARY, summary, 0, 0, font});
    // The label is created even when there is no guidance, only hidden, so that `set_guidance` can
    // fill it later.
    has_guidance_ = !guidance.empty();
    guidance_.create({hwnd_, ID_CONFIRM_GUIDANCE, guidance, 0, 0, font});
    guidance_.set_visible(has_guidance_);
    word_label_.create({hwnd_, ID_CONFIRM_WORD_LABEL, "Type SHRED:", 0, 0, font});
    // Tab follows the order of creation: the word, then the committing button, then Cancel.
    word_.create({hwnd_, ID_CONFIRM_WORD, "", 0, 0, font});
    word_.on_change = [this](const std::string&) { on_change(); };
    hint_.create({hwnd_, ID_CONFIRM_HINT, std::string(ConfirmShredState::TYPE_HINT), 0, 0, font});
    ok_.create({hwnd_, ID_CONFIRM_OK, wording_.commit, 0, 0, font});
    ok_.set_enabled(false);
    ok_.on_click = [this] { confirm(); };
    cancel_.create({hwnd_, ID_CONFIRM_CANCEL, "Cancel", 0, 0, font});
    cancel_.on_click = [this] { cancel(); };
}

// Stacks the controls downwards with `y` as the running top edge, then sizes the window to fit. It
// can be run again whenever a text changes height.
void ConfirmShredDialog::layout() {
    const int wrap = static_cast<int>(WRAP_WIDTH * scale_);
    const int text_height = px(18, scale_);
    const int row = px(26, scale_);
    int y = PADDING;
    // The warning sign at the left of the heading and the sentence under it.
    const int beside = icon_size_ + GAP;
    title_.move(PADDING + beside, y, wrap - beside, px(20, scale_));
    undone_.move(PADDING + beside, y + px(20, scale_), wrap - beside, text_height);
    y += std::max(icon_size_, px(20, scale_) + text_height) + GAP;
    const int summary_height = wrapped_height(summary_.hwnd(), summary_.text(), wrap);
    summary_.move(PADDING, y, wrap, summary_height);
    y += summary_height + GAP;
    if (has_guidance_) {
        const int guidance_height = wrapped_height(guidance_.hwnd(), guidance_.text(), wrap);
        guidance_.move(PADDING, y, wrap, guidance_height);
        y += guidance_height + GAP;
    }
    const int label_width = text_width(word_label_.hwnd(), "Type SHRED:") + 4;
    word_label_.move(PADDING, y + (row - text_height) / 2, label_width, text_height);
    word_.move(PADDING + label_width + GAP, y, text_width(word_.hwnd(), std::string(WORD_CHARS, 'n')), row);
    y += row + GAP;
    hint_.move(PADDING, y, wrap, text_height);
    y += text_height + GAP;
    // Windows' order: the committing button first, Cancel last, both at the right.
    const int button_width = text_width(ok_.hwnd(), std::string(wording_.commit)) + px(32, scale_);
    // Both buttons take the width of the committing one. With a wrap of 520 and buttons 100 wide,
    // Cancel starts at 434 and the other at 326, so it ends at 426, one GAP before Cancel.
    cancel_.move(PADDING + wrap - button_width, y, button_width, row);
    ok_.move(PADDING + wrap - 2 * button_width - GAP, y, button_width, row);
    y += row + PADDING;

    // So far `y` and `wrap` describe the client area. AdjustWindowRectEx grows the box by caption
    // and borders, moving its left and top below zero, so the size has to be taken as a
    // difference.
    RECT frame{0, 0, wrap + 2 * PADDING, y};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)));
    const int width = static_cast<int>(frame.right - frame.left);
    const int height = static_cast<int>(frame.bottom - frame.top);
    RECT owner_box{};
    ::GetWindowRect(owner_, &owner_box);
    const int x = static_cast<int>(owner_box.left + (owner_box.right - owner_box.left - width) / 2);
    // A third of the spare height goes above: an owner 900 high and a dialog 300 high leave 200 on
    // top.
    const int top = static_cast<int>(owner_box.top + (owner_box.bottom - owner_box.top - height) / 3);
    ::SetWindowPos(hwnd_, nullptr, x, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void ConfirmShredDialog::set_guidance(const std::string& text) {
    // Guidance that arrives before the dialog is ready or after it was answered is dropped.
    if (hwnd_ == nullptr || !open_) {
        return;
    }
    guidance_.set_text(text);
    has_guidance_ = !text.empty();
    guidance_.set_visible(has_guidance_);
    layout();
}

void ConfirmShredDialog::on_change() {
    state_.on_change(word_.text());
    ok_.set_enabled(state_.ok_enabled());
    hint_.set_text(state_.hint());
}

void ConfirmShredDialog::confirm() {
    // Return gets here even while the button is disabled, so `state_` has to decide. If it
    // refuses, the dialog stays open and the hint shows its answer.
    if (state_.confirm()) {
        open_ = false;
    } else {
        hint_.set_text(state_.hint());
    }
}

void ConfirmShredDialog::cancel() {
    state_.cancel();
    // Only ends the loop; `run` then destroys the window.
    open_ = false;
}

LRESULT CALLBACK ConfirmShredDialog::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        // `this`, handed to CreateWindowExW, arrives here. Storing it now lets later messages,
        // including those sent during creation, find the object.
        auto* self =
            static_cast<ConfirmShredDialog*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ConfirmShredDialog*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages come before WM_NCCREATE, when no object is attached yet.
    if (self == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        // The last message of the window. Clearing the handle keeps `run` and the destructor from
        // destroying it twice.
        self->hwnd_ = nullptr;
        self->open_ = false;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT ConfirmShredDialog::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(wparam);
        // A non-zero `lparam` is the handle of the control that sent the notification.
        if (lparam != 0) {
            for (Control* c : std::initializer_list<Control*>{&word_, &ok_, &cancel_}) {
                if (c->id() == id) {
                    c->on_command(HIWORD(wparam));
                }
            }
        } else if (id == IDCANCEL) {
            // No control has the id IDCANCEL, so this is the dialog keyboard handling asking to
            // close.
            cancel();
        }
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        auto* dc = reinterpret_cast<HDC>(wparam);
        const auto child = reinterpret_cast<HWND>(lparam);
        if (child == guidance_.hwnd()) {
            ::SetTextColor(dc, rgb(KEPT_COLOR));
        } else if (child == hint_.hwnd()) {
            ::SetTextColor(dc, rgb(NOTE_GREY));
        }
        ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
        // Same colour as the text background set above, so labels blend into the dialog. System
        // brushes must not be deleted.
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(hwnd_, &paint);
        if (warning_icon_ != nullptr) {
            ::DrawIconEx(dc, PADDING, PADDING, warning_icon_, icon_size_, icon_size_, 0, nullptr, DI_NORMAL);
        }
        ::EndPaint(hwnd_, &paint);
        return 0;
    }
    case WM_CLOSE:
        // Not passed on to DefWindowProcW, which would destroy the window while the loop still
        // uses it.
        cancel();
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

} // namespace quillmere::app::win32
