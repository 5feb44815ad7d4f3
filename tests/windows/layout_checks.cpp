/*
 * Inspects a live window and describes in sentences what is wrong with its layout or painting. The
 * geometric checks collect the visible children with their rectangles in client coordinates, then
 * compare them with the window, the tab's page, one another and the size of their own text. The
 * painting checks copy the window's area from the screen and look for rectangles of one single
 * colour. The window must belong to the calling process, because the list, header and tab messages
 * carry pointers that Windows does not translate between processes.
 */
#include "windows/layout_checks.hpp"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>

#include "platform/win32/wide.hpp"

namespace quillmere::testing {

namespace {

using platform::win32::narrow;

struct Child {
    HWND hwnd;
    int id;
    RECT rect; // in the window's client coordinates
    std::wstring class_name;
    std::wstring text;
};

std::string describe(const Child& child) {
    return narrow(child.class_name) + " " + std::to_string(child.id) + " \"" + narrow(child.text) + "\"";
}

std::string rect_text(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) +
           "," + std::to_string(r.bottom) + ")";
}

// Right and bottom edges are exclusive, so controls that merely touch do not overlap: one that
// ends at x = 100 and one that starts there are fine.
bool intersect(const RECT& a, const RECT& b) {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside(const RECT& inner, const RECT& outer) {
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// The size of `text` in the control's own font, and that font's line height.
SIZE text_size(HWND control, const std::wstring& text, int* line_height) {
    HDC dc = ::GetDC(control);
    // A fresh device context has the system's default font, so the control's own must be selected
    // before measuring. The old one goes back in before the context is released.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    *line_height = static_cast<int>(metrics.tmHeight);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
}

// The height that `text` needs when wrapped at `width` in the control's font.
int wrapped_height(HWND control, const std::wstring& text, int width) {
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    // With DT_CALCRECT nothing is drawn; the bottom of this rectangle is moved to where the last
    // wrapped line ends.
    RECT area{0, 0, width, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &area, DT_CALCRECT | DT_WORDBREAK);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return static_cast<int>(area.bottom);
}

// Converts a distance given for 96 dpi to the control's own: 4 pixels become 6 at 144 dpi. A dpi
// of 0, the call's failure result, counts as 96.
int scaled(HWND control, int pixels) {
    const UINT dpi = ::GetDpiForWindow(control);
    return ::MulDiv(pixels, dpi == 0 ? 96 : static_cast<int>(dpi), 96);
}

// The text as the control draws it: a caption's access-key marks are not drawn ("&&" shows as '&').
std::wstring drawn_text(const Child& child, LONG_PTR style) {
    const bool marks =
        child.class_name == L"Button" || (child.class_name == L"Static" && (style & SS_NOPREFIX) == 0);
    if (!marks) {
        return child.text;
    }
    std::wstring text;
    for (std::size_t i = 0; i < child.text.size(); ++i) {
        // Skips the mark and takes the character after it as it is, so "&Save" gives "Save" and
        // "&&" gives "&". A mark at the very end has nothing after it and is kept.
        if (child.text[i] == L'&' && i + 1 < child.text.size()) {
            ++i;
        }
        text += child.text[i];
    }
    return text;
}

// A control too small for its text, as a sentence; empty when it fits.
std::string text_fault(const Child& child) {
    const LONG_PTR style = ::GetWindowLongPtrW(child.hwnd, GWL_STYLE);
    const int width = static_cast<int>(child.rect.right - child.rect.left);
    const int height = static_cast<int>(child.rect.bottom - child.rect.top);
    int line = 0;
    const std::wstring text = drawn_text(child, style);
    const SIZE needed = text_size(child.hwnd, text, &line);
    int need_width = static_cast<int>(needed.cx);
    int need_height = line;
    if (child.class_name == L"Button") {
        const LONG_PTR kind = style & BS_TYPEMASK;
        if (kind == BS_AUTOCHECKBOX || kind == BS_CHECKBOX) {
            // A check box needs room for its box and a gap beside the text, but no margin above or
            // below.
            need_width += ::GetSystemMetrics(SM_CXMENUCHECK) + scaled(child.hwnd, 4);
        } else {
            // Other buttons need a margin around the caption, 8 pixels across and 4 down at 96
            // dpi.
            need_width += scaled(child.hwnd, 8);
            need_height += scaled(child.hwnd, 4);
        }
    } else if (child.class_name == L"Static") {
        if ((style & SS_ENDELLIPSIS) != 0) {
            need_width = 0; // shortened on purpose
        } else if (need_width > width) {
            // A label that wraps must have room for all of its lines.
            need_height = wrapped_height(child.hwnd, text, width);
            need_width = 0;
        }
    } else {
        need_width = 0; // edit fields and drop-down lists scroll their text
        need_height += 2;
    }
    if (need_width > width || need_height > height) {
        return describe(child) + " is " + std::to_string(width) + "x" + std::to_string(height) +
               " but its text needs " + std::to_string(need_width) + "x" + std::to_string(need_height);
    }
    return {};
}

// Column headings cut off, rows lower than their text.
void list_faults(const Child& list, std::vector<std::string>& problems) {
    // The headings belong to a separate header control inside the list, which has its own font and
    // item rectangles.
    const auto header = reinterpret_cast<HWND>(::SendMessageW(list.hwnd, LVM_GETHEADER, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int column = 0; column < columns; ++column) {
        // A longer heading is cut to 63 characters and measured at that length.
        wchar_t heading[64]{};
        HDITEMW item{};
        item.mask = HDI_TEXT;
        item.pszText = heading;
        item.cchTextMax = 64;
        ::SendMessageW(header, HDM_GETITEMW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&item));
        RECT cell{};
        ::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&cell));
        int line = 0;
        const SIZE needed = text_size(header, heading, &line);
        // The 12 pixels are room beside the text, scaled: a heading 80 wide needs a cell of 98 at
        // 144 dpi.
        if (cell.right - cell.left < needed.cx + scaled(list.hwnd, 12) || cell.bottom - cell.top < line) {
            problems.push_back("the heading \"" + narrow(heading) + "\" is cut off: its cell is " +
                               rect_text(cell));
        }
    }
    // The row height is taken from item 0, so an empty list cannot be judged.
    if (::SendMessageW(list.hwnd, LVM_GETITEMCOUNT, 0, 0) > 0) {
        RECT row{};
        // The message reads from `left` which rectangle is wanted, then overwrites it with the
        // result.
        row.left = LVIR_BOUNDS;
        ::SendMessageW(list.hwnd, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
        int line = 0;
        // Only the line height is used, which comes from the font and not from these letters.
        text_size(list.hwnd, L"Xg", &line);
        if (row.bottom - row.top < line) {
            problems.push_back("the list's rows are " + std::to_string(row.bottom - row.top) +
                               " high, lower than their text (" + std::to_string(line) + ")");
        }
    }
}

// What the screen shows of the window's client area, one 0x00RRGGBB value per pixel, top row first.
struct ScreenPixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    // Does not check its arguments: the caller must keep x and y inside the picture, as flat()
    // does by clamping.
    [[nodiscard]] std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Copies from the screen and not from the window's own drawing, so the result includes whatever
// covers the window at that moment. The window has to be in view when this is called.
ScreenPixels capture_client(HWND window) {
    RECT area{};
    ::GetClientRect(window, &area);
    ::MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&area), 2);
    ScreenPixels shot;
    shot.width = static_cast<int>(area.right - area.left);
    shot.height = static_cast<int>(area.bottom - area.top);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, shot.width, shot.height);
    // Kept so that the bitmap can be taken out of the context again: GetDIBits requires a bitmap
    // that is not selected.
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, shot.width, shot.height, screen, static_cast<int>(area.left),
             static_cast<int>(area.top), SRCCOPY | CAPTUREBLT);
    ::SelectObject(memory, old);
    // A header without a colour table is enough, as 32-bit BI_RGB pixels do not use one.
    BITMAPINFOHEADER info{};
    info.biSize = sizeof(info);
    info.biWidth = shot.width;
    info.biHeight = -shot.height; // top row first
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // At 4 bytes per pixel a row needs no padding, so width times height values hold the picture
    // exactly.
    shot.pixels.resize(static_cast<std::size_t>(shot.width) * static_cast<std::size_t>(shot.height));
    ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(shot.height), shot.pixels.data(),
                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    for (std::uint32_t& pixel : shot.pixels) {
        // The top byte is unused in this format and may hold anything; left in, it could make
        // equal colours compare as different.
        pixel &= 0x00FFFFFF;
    }
    return shot;
}

// Whether a control has anything of its own to show: text, a frame or a border.
bool shows_something(const Child& child) {
    const LONG_PTR style = ::GetWindowLongPtrW(child.hwnd, GWL_STYLE);
    if (child.class_name == L"Static") {
        return !child.text.empty();
    }
    if (child.class_name == L"Edit") {
        // An edit field may rightly be empty, so it is its frame that must be visible.
        return (style & WS_BORDER) != 0 ||
               (::GetWindowLongPtrW(child.hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE) != 0;
    }
    return true;
}

// Whether the part of `rect` that lies inside the picture has one single colour. Clamping comes
// first, since at() does not check its arguments.
bool flat(const ScreenPixels& shot, const RECT& rect) {
    const int left = std::max(0, static_cast<int>(rect.left));
    const int top = std::max(0, static_cast<int>(rect.top));
    const int right = std::min(shot.width, static_cast<int>(rect.right));
    const int bottom = std::min(shot.height, static_cast<int>(rect.bottom));
    if (left >= right || top >= bottom) {
        return false; // off screen: nothing to judge
    }
    const std::uint32_t first = shot.at(left, top);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (shot.at(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

// Declared here for the function below; the definition follows in the second unnamed namespace,
// which is the same one within a source file.
std::vector<Child> visible_children(HWND window);

} // namespace

std::vector<std::string> unpainted_page_controls(HWND window, int page_first, int page_last) {
    // One picture serves for all the children: their rectangles are in the window's client
    // coordinates, which are also the picture's, so they need no conversion.
    const ScreenPixels shot = capture_client(window);
    std::vector<std::string> problems;
    for (const Child& child : visible_children(window)) {
        // Both ends of the id range belong to the page. The pixel scan comes last, after the
        // cheaper tests have ruled out what need not be scanned.
        if (child.id >= page_first && child.id <= page_last && shows_something(child) &&
            flat(shot, child.rect)) {
            problems.push_back(describe(child) + " at " + rect_text(child.rect) +
                               " shows as one flat colour: it was painted over");
        }
    }
    return problems;
}

bool middle_shows_something(HWND control) {
    const ScreenPixels shot = capture_client(control);
    constexpr int BAND_HALF_HEIGHT = 10;
    // The middle three fifths across and 20 pixels down. In a control of 200 by 100 that is x from
    // 40 to 160 and y from 40 to 60, which keeps a frame at the edge from counting as content.
    const RECT band{shot.width / 5, shot.height / 2 - BAND_HALF_HEIGHT, shot.width * 4 / 5,
                    shot.height / 2 + BAND_HALF_HEIGHT};
    return !flat(shot, band);
}

int font_height(HFONT font) {
    LOGFONTW face{};
    ::GetObjectW(font, sizeof(face), &face);
    // Returned with its sign: a negative value is the height of the characters, a positive one
    // that of the whole cell.
    return static_cast<int>(face.lfHeight);
}

namespace {

// The visible children of `window`, with their rectangles in its client coordinates.
std::vector<Child> visible_children(HWND window) {
    std::vector<Child> children;
    for (HWND c = ::GetWindow(window, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        // This is also 0 for the children of a hidden window, so such a window gives an empty
        // list.
        if (::IsWindowVisible(c) == 0) {
            continue;
        }
        Child child{c, ::GetDlgCtrlID(c), {}, std::wstring(64, L'\0'), {}};
        ::GetWindowRect(c, &child.rect);
        ::MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&child.rect), 2);
        // The buffer starts at 64 characters and shrinks to the number copied, so that comparisons
        // with class names do not see the padding.
        child.class_name.resize(static_cast<std::size_t>(
            ::GetClassNameW(c, child.class_name.data(), static_cast<int>(child.class_name.size()))));
        // One more than the text, for the terminating null that GetWindowTextW writes; the next
        // step cuts it off again.
        child.text.resize(static_cast<std::size_t>(::GetWindowTextLengthW(c)) + 1);
        child.text.resize(static_cast<std::size_t>(
            ::GetWindowTextW(c, child.text.data(), static_cast<int>(child.text.size()))));
        children.push_back(std::move(child));
    }
    return children;
}

} // namespace

std::vector<std::string> layout_problems(HWND window, int tabs, int page_first, int page_last) {
    const std::vector<Child> children = visible_children(window);
    std::vector<std::string> problems;
    RECT client{};
    ::GetClientRect(window, &client);
    // Stays empty when no visible child has the id `tabs`; the page's controls are then reported
    // as lying outside it.
    RECT page{};
    for (const Child& child : children) {
        if (child.id == tabs) {
            // Starts as the whole tab control. The message, sent with FALSE, then shrinks it to
            // the area below or beside the tabs where a page is shown.
            page = child.rect;
            ::SendMessageW(child.hwnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
        }
    }
    const auto on_page = [&](const Child& c) { return c.id >= page_first && c.id <= page_last; };
    for (std::size_t i = 0; i < children.size(); ++i) {
        const Child& a = children[i];
        if (!inside(a.rect, client)) {
            problems.push_back(describe(a) + " at " + rect_text(a.rect) + " reaches past the window's " +
                               rect_text(client));
        }
        if (on_page(a) && !inside(a.rect, page)) {
            problems.push_back(describe(a) + " at " + rect_text(a.rect) + " lies outside the tab's page " +
                               rect_text(page));
        }
        // Starting after i compares each pair once, so an overlap is reported once.
        for (std::size_t j = i + 1; j < children.size(); ++j) {
            const Child& b = children[j];
            // The page's controls are siblings of the tab control and lie over it, so that overlap
            // is intended. Any other control over the tabs is still a fault.
            const bool tab_and_page = (a.id == tabs && on_page(b)) || (b.id == tabs && on_page(a));
            if (!tab_and_page && intersect(a.rect, b.rect)) {
                problems.push_back(describe(a) + " at " + rect_text(a.rect) + " overlaps " + describe(b) +
                                   " at " + rect_text(b.rect));
            }
        }
        // A list is judged by its headings and rows. The tab control and progress bars are left
        // out, as their window text is not what they draw.
        if (a.class_name == L"SysListView32") {
            list_faults(a, problems);
        } else if (!a.text.empty() && a.id != tabs && a.class_name != L"msctls_progress32") {
            if (std::string fault = text_fault(a); !fault.empty()) {
                problems.push_back(fault);
            }
        }
    }
    return problems;
}

} // namespace quillmere::testing
