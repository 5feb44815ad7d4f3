/*
 * Finds which child control an Alt key or a Tab press should reach, and moves the focus there.
 * press_access_key walks the children of a window, reads the key each caption marks and compares
 * it without regard to case. It shares can_take_focus with next_in_order, so both skip the same
 * hidden, disabled or non-tab-stop controls, and it hands the chosen control to focus_control. The
 * two caption helpers are plain string functions that add or remove the '&' marks. No state is
 * kept between calls.
 */
#include "app/win32/keyboard.hpp"

#include <algorithm>
#include <array>

namespace quillmere::app::win32 {

namespace {

constexpr wchar_t EDIT_CLASS[] = L"Edit";
constexpr wchar_t BUTTON_CLASS[] = L"Button";
constexpr wchar_t STATIC_CLASS[] = L"Static";
constexpr std::size_t CLASS_NAME_CHARS = 32;
constexpr std::size_t CAPTION_CHARS = 256;

bool has_class(HWND control, const wchar_t* class_name);

bool is_edit(HWND control) {
    return has_class(control, EDIT_CLASS);
}

bool has_class(HWND control, const wchar_t* class_name) {
    std::array<wchar_t, CLASS_NAME_CHARS> name{};
    ::GetClassNameW(control, name.data(), static_cast<int>(name.size()));
    // Compared without regard to case, because window class names are case-insensitive in Windows.
    return ::lstrcmpiW(name.data(), class_name) == 0;
}

// The character a caption marks with a single '&', or 0.
wchar_t marked_key(HWND control) {
    std::array<wchar_t, CAPTION_CHARS> text{};
    const int length = ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
    // Stops one short of the end, since a final '&' has nothing to mark. In "A && &B" the pair is
    // jumped over and 'B' is returned.
    for (int i = 0; i + 1 < length; ++i) {
        if (text[static_cast<std::size_t>(i)] == L'&') {
            const wchar_t next = text[static_cast<std::size_t>(i) + 1];
            if (next != L'&') {
                return next;
            }
            ++i;
        }
    }
    return 0;
}

bool same_key(wchar_t a, wchar_t b) {
    // CharUpperW treats a pointer whose high part is zero as a single character and returns it
    // converted in the same form, so no string is read here.
    return ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(a))) ==
           ::CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(b)));
}

} // namespace

bool press_access_key(HWND parent, wchar_t key) {
    for (HWND c = ::GetWindow(parent, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (::IsWindowVisible(c) == 0 || ::IsWindowEnabled(c) == 0) {
            continue;
        }
        const LONG_PTR style = ::GetWindowLongPtrW(c, GWL_STYLE);
        // A group box also has the Button class but cannot be pressed, so its type bits rule it
        // out.
        const bool button = has_class(c, BUTTON_CLASS) && (style & BS_TYPEMASK) != BS_GROUPBOX;
        const bool label = has_class(c, STATIC_CLASS) && (style & SS_NOPREFIX) == 0;
        if ((!button && !label) || !same_key(marked_key(c), key)) {
            continue;
        }
        if (button) {
            focus_control(c);
            ::SendMessageW(c, BM_CLICK, 0, 0);
            return true;
        }
        // The search starts after the label and passes over fields that cannot take the focus. If
        // none is left, the outer loop goes on to other captions with the same key.
        for (HWND field = ::GetWindow(c, GW_HWNDNEXT); field != nullptr;
             field = ::GetWindow(field, GW_HWNDNEXT)) {
            if (can_take_focus(field)) {
                focus_control(field);
                return true;
            }
        }
    }
    return false;
}

std::string with_access_key(std::string_view text, std::size_t at) {
    std::string caption;
    caption.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // With "A&B" and `at` 2 the result is "A&&&B": the doubled '&' of the text, then the mark
        // before 'B'.
        if (i == at) {
            caption += '&';
        }
        caption += text[i];
        if (text[i] == '&') {
            caption += '&';
        }
    }
    return caption;
}

std::string without_access_key(std::string_view caption) {
    std::string text;
    text.reserve(caption.size());
    for (std::size_t i = 0; i < caption.size(); ++i) {
        // Skipping the first '&' of a pair leaves the second to be copied. A lone '&' at the very
        // end is kept.
        if (caption[i] == '&' && i + 1 < caption.size()) {
            ++i;
        }
        text += caption[i];
    }
    return text;
}

bool can_take_focus(HWND control) {
    return control != nullptr && ::IsWindowVisible(control) != 0 && ::IsWindowEnabled(control) != 0 &&
           (::GetWindowLongPtrW(control, GWL_STYLE) & WS_TABSTOP) != 0;
}

HWND next_in_order(const std::vector<HWND>& order, HWND focus, bool backwards) {
    const auto count = static_cast<std::ptrdiff_t>(order.size());
    const auto held = std::find_if(order.begin(), order.end(), [focus](HWND control) {
        return focus != nullptr && (control == focus || ::IsChild(control, focus) != 0);
    });
    // When nothing holds the focus, the start lies just outside the list: -1 steps forward to 0,
    // and 0 steps back to the last entry.
    std::ptrdiff_t at = held == order.end() ? (backwards ? 0 : -1) : held - order.begin();
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        // Adding `count` keeps the remainder from going negative: with 5 controls, -1 becomes 4.
        // The held control itself is tried last.
        at = ((backwards ? at - 1 : at + 1) % count + count) % count;
        if (can_take_focus(order[static_cast<std::size_t>(at)])) {
            return order[static_cast<std::size_t>(at)];
        }
    }
    return nullptr;
}

void focus_control(HWND control) {
    if (control == nullptr) {
        return;
    }
    ::SetFocus(control);
    // A multi-line field keeps its caret and selection.
    if (is_edit(control) && (::GetWindowLongPtrW(control, GWL_STYLE) & ES_MULTILINE) == 0) {
        ::SendMessageW(control, EM_SETSEL, 0, -1);
    }
}

} // namespace quillmere::app::win32
