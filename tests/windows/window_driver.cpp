// The core's headers, through the window's, before <windows.h>: its macros would rewrite their constants.
#include "app/win32/main_window.hpp"

#include "app/win32/keyboard.hpp"
#include "windows/window_driver.hpp"

#include <commctrl.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/win32/wide.hpp"

namespace quillmere::testing {

using platform::win32::narrow;
using platform::win32::widen;

namespace {

// Drains the calling thread's queue and returns once it is empty, without waiting. The null window
// lets messages of every window of the thread through.
void pump_once() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (msg.message == WM_QUIT) {
            continue; // a window of an earlier test ended its loop; this one has none
        }
        // A true result ends the message's way here: it brings no character message and is not
        // dispatched to its window.
        if (app::win32::translate_window_message(msg)) {
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

} // namespace

// Must run on the thread that owns the windows. `done` is asked after each drain, so it sees what
// the messages changed; the wait of at most 10 ms between rounds also lets it notice changes that
// bring no message. A timeout of zero returns false without asking it.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pump_once();
        if (done()) {
            return true;
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return false;
}

void pump_for(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    // The extra second lets the condition end the wait, not the deadline: for 60 ms it holds at
    // 60, while the deadline lies near 1060.
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, duration + std::chrono::seconds(1));
}

namespace {

INPUT key_input(WORD key, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = key;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return input;
}

// SendInput only queues the events, so `press` keeps pumping this long for them to arrive and be
// handled. Typing three characters therefore takes at least 180 ms.
constexpr auto KEY_SETTLE = std::chrono::milliseconds(60);

} // namespace

// The input goes to whichever window has the keyboard focus, so the caller must set that first.
// One SendInput call for the whole chord keeps other input from slipping in between.
void press(WORD key, std::initializer_list<WORD> modifiers) {
    std::vector<INPUT> inputs;
    for (WORD modifier : modifiers) {
        inputs.push_back(key_input(modifier, false));
    }
    inputs.push_back(key_input(key, false));
    inputs.push_back(key_input(key, true));
    // Released in reverse: Ctrl and Shift go down in that order, and Shift comes up before Ctrl.
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
        inputs.push_back(key_input(*it, true));
    }
    ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    pump_for(KEY_SETTLE);
}

void type_text(const std::string& text) {
    for (const char c : text) {
        // The low byte is the virtual key and bit 0 of the high byte is Shift, both by the current
        // layout. On a US layout 'A' gives 0x0141: key 0x41 with Shift.
        const SHORT scan = ::VkKeyScanW(static_cast<wchar_t>(c));
        const bool shifted = ((scan >> 8) & 1) != 0;
        if (shifted) {
            press(static_cast<WORD>(scan & 0xFF), {VK_SHIFT});
        } else {
            press(static_cast<WORD>(scan & 0xFF));
        }
    }
}

std::string window_text(HWND control) {
    // Asked of the control itself, also across processes: GetWindowTextW would read another process's
    // windows' captions only, and a status bar keeps its text in its parts.
    std::wstring text(static_cast<std::size_t>(::SendMessageW(control, WM_GETTEXTLENGTH, 0, 0)) + 1, L'\0');
    // The size passed counts the terminator, the result does not, so resizing to it drops the
    // trailing null.
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return narrow(text);
}

std::string caption(HWND control) {
    return app::win32::without_access_key(window_text(control));
}

// The message carries a pointer inside a structure, which Windows does not marshal, so the list
// must belong to this process. Text beyond 1023 characters is cut, as the buffer also holds the
// terminator.
std::string list_cell(HWND list, int row, int column) {
    std::wstring text(1024, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto length =
        ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<std::size_t>(length));
    return narrow(text);
}

int list_rows(HWND list) {
    return static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
}

std::vector<std::string> combo_lines(HWND combo) {
    std::vector<std::string> lines;
    // CB_ERR is -1, so a failed count skips the loop and gives an empty result.
    const auto count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring line(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
        const auto length = ::SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(line.data()));
        line.resize(static_cast<std::size_t>(length));
        lines.push_back(narrow(line));
    }
    return lines;
}

// Copies from the screen, not from the window's own drawing, so the window must be visible and
// whatever covers it lands in the picture.
void save_screenshot(HWND window, const std::string& path) {
    // The client area: under Xvfb there is no window manager to draw a title bar.
    RECT area{};
    ::GetClientRect(window, &area);
    ::MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&area), 2);
    const int width = static_cast<int>(area.right - area.left);
    const int height = static_cast<int>(area.bottom - area.top);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
    // The previous object is selected back after the copy, because GetDIBits needs the bitmap out
    // of any device context, and so does deleting it.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, static_cast<int>(area.left), static_cast<int>(area.top),
             SRCCOPY | CAPTUREBLT);
    ::SelectObject(memory, old);

    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = width;
    info.biHeight = height; // bottom-up, as BMP files store it
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 and takes 16, a width
    // of 4 stays at 12.
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
    std::vector<char> pixels(stride * static_cast<std::size_t>(height));
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42; // "BM"
    // The pixels follow both headers directly, at 14 + 40 = 54, since 24-bit images have no colour
    // table.
    file.bfOffBits = sizeof(file) + sizeof(info);
    file.bfSize = static_cast<DWORD>(file.bfOffBits + pixels.size());
    std::ofstream out(widen(path).c_str(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&info), sizeof(info));
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    // A failed open or write leaves the stream failed through the later writes, so one check
    // covers them.
    if (!out) {
        throw std::runtime_error("could not write the screenshot " + path);
    }
}

// Walks the text once, with `quoted` as its only state. A file that cannot be opened reads as
// empty and gives no rows.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote stands for one, and the second is skipped: "a ""b"", c" becomes the
            // single field a "b", c.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has no guaranteed content, so it is cleared before reuse.
            field.clear();
        } else if (c == '\n') {
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            // Dropping the carriage return makes CRLF and LF files read alike; inside quotes it is
            // kept.
            field += c;
        }
    }
    // Ends a last line that has no newline: after "a,b" the row holds a and the field b. After a
    // final newline both are empty, and no extra row appears.
    if (!row.empty() || !field.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    if (!rows.empty()) {
        rows.erase(rows.begin()); // the header
    }
    return rows;
}

} // namespace quillmere::testing
