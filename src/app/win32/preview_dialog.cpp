/*
 * Shows a file's content in a window owned by the main window: a note on top, a picture or text
 * below it, and a Close button. Opening creates the window or reuses it and puts it in a reading
 * state; the result is filled in later by a separate call, which is ignored if the window has gone
 * by then. Closing runs the caller's callback once, while destruction together with the owner
 * drops it. A null window handle means that nothing is open, and a file-wide pointer leads the
 * message loop's keys to the open window.
 */
#include "app/win32/preview_dialog.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

namespace {

// Sizes at 96 dpi.
constexpr int DIALOG_W = 760;
constexpr int DIALOG_H = 560;
constexpr int PADDING = 10;
constexpr int NOTE_H = 36;
constexpr int BUTTON_W = 90;
constexpr int BUTTON_H = 26;
// A transparent part of a picture shows on white, as image viewers show it.
constexpr unsigned BACKDROP = 0xFF;
constexpr unsigned ALPHA_FULL = 0xFF;
constexpr std::size_t BYTES_PER_PIXEL = 4;

// The open preview window, for the message loop's keys: there is at most one.
PreviewDialog* open_preview = nullptr;

// A bitmap of the picture, its transparency laid over the backdrop.
HBITMAP bitmap_of(const platform::DecodedImage& picture) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = static_cast<LONG>(picture.width);
    info.bmiHeader.biHeight = -static_cast<LONG>(picture.height); // rows top to bottom
    info.bmiHeader.biPlanes = 1;
    // At 32 bits per pixel the rows need no padding, so source and bitmap bytes share the same
    // index in the loop below.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        return bitmap;
    }
    auto* out = static_cast<unsigned char*>(bits);
    // The smaller of the two sizes counts, so a pixel buffer shorter than its dimensions promise
    // is not read past its end. A 2 by 3 picture needs 2 * 3 * 4 = 24 bytes. Starting with a
    // size_t keeps the product from being computed in a narrower type.
    const std::size_t count =
        std::min(picture.pixels.size(), std::size_t{picture.width} * picture.height * BYTES_PER_PIXEL);
    for (std::size_t i = 0; i + BYTES_PER_PIXEL <= count; i += BYTES_PER_PIXEL) {
        const unsigned alpha = std::to_integer<unsigned>(picture.pixels[i + 3]);
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned premultiplied = std::to_integer<unsigned>(picture.pixels[i + c]);
            // The colours are already multiplied by alpha, so only the backdrop's share is added.
            // With alpha 128 and a colour value of 64: 64 + 127 * 255 / 255 = 191. The limit
            // catches a colour larger than its alpha allows: 200 with alpha 128 would give 327,
            // which does not fit a byte.
            out[i + c] = static_cast<unsigned char>(
                std::min(ALPHA_FULL, premultiplied + (ALPHA_FULL - alpha) * BACKDROP / ALPHA_FULL));
        }
        out[i + 3] = static_cast<unsigned char>(ALPHA_FULL);
    }
    return bitmap;
}

} // namespace

PreviewDialog::~PreviewDialog() {
    // Cleared first so that close does not call back into an owner that may itself be on its way
    // out.
    on_close_ = nullptr;
    close();
}

void PreviewDialog::open(HWND owner, const std::string& name, unsigned dpi, std::function<void()> on_close) {
    // When the window is reused, the callback of the previous preview is replaced without being
    // called.
    on_close_ = std::move(on_close);
    scale_ = ui_scale(dpi);
    const std::wstring title = platform::win32::widen("Preview of " + name);
    if (hwnd_ == nullptr) {
        register_dialog_class(PREVIEW_CLASS, window_proc);
        // The `this` passed last reaches window_proc with WM_NCCREATE, which stores it in the
        // window's user data.
        hwnd_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, PREVIEW_CLASS, title.c_str(),
                                  WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, CW_USEDEFAULT,
                                  CW_USEDEFAULT, px(DIALOG_W, scale_), px(DIALOG_H, scale_), owner, nullptr,
                                  ::GetModuleHandleW(nullptr), this);
        if (hwnd_ == nullptr) {
            return;
        }
        // The fonts come before the controls because each control is given a font handle when it
        // is created.
        font_ = message_font(dpi);
        mono_font_ = monospace_font(dpi);
        note_.create({hwnd_, ID_PREVIEW_NOTE, "", 0, 0, font_.get()});
        text_.create(
            {hwnd_, ID_PREVIEW_TEXT, "", WS_BORDER | WS_HSCROLL | ES_AUTOHSCROLL, 0, mono_font_.get()});
        close_.create({hwnd_, ID_PREVIEW_CLOSE, "Close", BS_DEFPUSHBUTTON, 0, font_.get()});
        open_preview = this;
    } else {
        ::SetWindowTextW(hwnd_, title.c_str());
    }
    // Removes what the previous file left, so that its picture or text does not show under the new
    // title while the new file is being read.
    picture_.reset();
    note_.set_text(PREVIEW_READING);
    text_.set_lines("");
    text_.set_visible(false);
    // Needed even for a new window: size messages sent during creation arrive before hwnd_ is set
    // and so do not reach handle.
    layout();
    ::ShowWindow(hwnd_, SW_SHOW);
    ::SetForegroundWindow(hwnd_);
    ::SetFocus(close_.hwnd());
}

void PreviewDialog::show(const Preview& preview) {
    // The result can arrive after the user has closed the window; it is then dropped.
    if (hwnd_ == nullptr) {
        return;
    }
    std::string note = preview.note;
    // A note that comes with the preview takes precedence; the standard sentences only fill an
    // empty one, and only for text and hex.
    if (preview.kind == PreviewKind::text && note.empty()) {
        note = "The first page of the file's text; nothing is written anywhere.";
    } else if (preview.kind == PreviewKind::hex && note.empty()) {
        note = "The file's first bytes, as hex: it is neither a picture nor text.";
    }
    note_.set_text(note);
    picture_.reset();
    // Reset together with the picture, because paint scales by this size and it must belong to the
    // bitmap being held.
    picture_size_ = {};
    if (preview.picture) {
        picture_.reset(bitmap_of(*preview.picture));
        picture_size_ = {static_cast<LONG>(preview.picture->width),
                         static_cast<LONG>(preview.picture->height)};
    }
    // The text field covers the same area as the picture, so it has to be hidden for the picture
    // to be seen.
    const bool has_text = preview.kind == PreviewKind::text || preview.kind == PreviewKind::hex;
    text_.set_lines(preview.text);
    text_.set_visible(has_text);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void PreviewDialog::close() {
    if (hwnd_ == nullptr) {
        return;
    }
    // hwnd_ is cleared before DestroyWindow so that window_proc no longer passes this window's
    // messages to handle. Its WM_DESTROY branch would otherwise drop on_close_ before it is called
    // below. It also makes a nested close return at once.
    const HWND window = std::exchange(hwnd_, nullptr);
    if (open_preview == this) {
        open_preview = nullptr;
    }
    picture_.reset();
    // The owner is activated while this window still exists; otherwise Windows might bring another
    // program's window to the front.
    if (HWND owner = ::GetWindow(window, GW_OWNER)) {
        ::SetActiveWindow(owner);
    }
    ::DestroyWindow(window);
    // Taken out of the member before the call, so it runs once at most, even if the callback
    // closes or opens a preview again.
    if (auto closed = std::exchange(on_close_, nullptr)) {
        closed();
    }
}

bool PreviewDialog::translate(MSG& msg) {
    if (hwnd_ == nullptr || (msg.hwnd != hwnd_ && ::IsChild(hwnd_, msg.hwnd) == 0)) {
        return false;
    }
    // Caught before IsDialogMessageW, so both keys close the window whichever of its controls has
    // the focus.
    if (msg.message == WM_KEYDOWN && (msg.wParam == VK_ESCAPE || msg.wParam == VK_RETURN)) {
        close();
        return true;
    }
    return ::IsDialogMessageW(hwnd_, &msg) != 0;
}

RECT PreviewDialog::picture_area() const {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int pad = px(PADDING, scale_);
    // What remains between the note and the button. With a client area of 740 by 520 at 96 dpi:
    // left 10, top 10 + 36 = 46, right 730, bottom 520 - 20 - 26 = 474.
    return RECT{pad, pad + px(NOTE_H, scale_), client.right - pad,
                client.bottom - 2 * pad - px(BUTTON_H, scale_)};
}

void PreviewDialog::layout() {
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int pad = px(PADDING, scale_);
    const RECT area = picture_area();
    // Half a padding less than the height reserved, which leaves a gap between the note and the
    // area below.
    note_.move(pad, pad, client.right - 2 * pad, px(NOTE_H, scale_) - pad / 2);
    text_.move(area.left, area.top, area.right - area.left, area.bottom - area.top);
    const int button_w = px(BUTTON_W, scale_);
    const int button_h = px(BUTTON_H, scale_);
    close_.move(client.right - pad - button_w, client.bottom - pad - button_h, button_w, button_h);
}

// The picture, scaled down (never up) to the area with its shape kept, in the middle of it.
void PreviewDialog::paint() {
    PAINTSTRUCT ps{};
    HDC dc = ::BeginPaint(hwnd_, &ps);
    if (picture_.get() != nullptr && picture_size_.cx > 0 && picture_size_.cy > 0) {
        const RECT area = picture_area();
        // The tighter side decides, and the 1.0 prevents enlarging. For an area of 720 by 428 and
        // a picture of 1440 by 428 the factors are 0.5 and 1, so it is drawn 720 by 214, with 107
        // pixels free above and below.
        const double fit = std::min({1.0, static_cast<double>(area.right - area.left) / picture_size_.cx,
                                     static_cast<double>(area.bottom - area.top) / picture_size_.cy});
        // A very long, thin picture could otherwise shrink to nothing: 5000 by 1 in a width of 720
        // gives a height of 0.144, which truncates to 0.
        const int width = std::max(1, static_cast<int>(picture_size_.cx * fit));
        const int height = std::max(1, static_cast<int>(picture_size_.cy * fit));
        const int x = static_cast<int>(area.left) + (static_cast<int>(area.right - area.left) - width) / 2;
        const int y = static_cast<int>(area.top) + (static_cast<int>(area.bottom - area.top) - height) / 2;
        HDC source = ::CreateCompatibleDC(dc);
        // The previous object is kept and selected back before the context is deleted, so that the
        // bitmap is free to be deleted later.
        HGDIOBJ old = ::SelectObject(source, picture_.get());
        ::SetStretchBltMode(dc, HALFTONE);
        ::StretchBlt(dc, x, y, width, height, source, 0, 0, picture_size_.cx, picture_size_.cy, SRCCOPY);
        ::SelectObject(source, old);
        ::DeleteDC(source);
    }
    ::EndPaint(hwnd_, &ps);
}

LRESULT CALLBACK PreviewDialog::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        ::SetWindowLongPtrW(
            hwnd, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
    }
    auto* dialog = reinterpret_cast<PreviewDialog*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // hwnd_ differs from `hwnd` while the window is still being created and once close has begun;
    // in both phases the default procedure answers.
    if (dialog == nullptr || dialog->hwnd_ != hwnd) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return dialog->handle(message, wparam, lparam);
}

LRESULT PreviewDialog::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_CLOSE:
        close();
        return 0;
    case WM_DESTROY:
        // Destroyed with the main window that owns it: nothing is left to close.
        hwnd_ = nullptr;
        // The pointer must not outlive the window, or the message loop would go on offering it
        // messages.
        if (open_preview == this) {
            open_preview = nullptr;
        }
        on_close_ = nullptr;
        return 0;
    case WM_SIZE:
        // The picture's scale and place depend on the window's size, so the whole area is redrawn
        // and not just the newly uncovered part.
        layout();
        ::InvalidateRect(hwnd_, nullptr, TRUE);
        return 0;
    case WM_PAINT:
        paint();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wparam) == ID_PREVIEW_CLOSE && HIWORD(wparam) == BN_CLICKED) {
            close();
            return 0;
        }
        break;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

// Without an open preview this returns false at once, and the message goes on to the main window.
bool translate_preview_message(MSG& msg) {
    return open_preview != nullptr && open_preview->translate(msg);
}

} // namespace quillmere::app::win32
