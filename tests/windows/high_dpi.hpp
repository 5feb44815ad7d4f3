// Starting a window program at another display scale under Wine, which reads the pixels per inch from the
// prefix's registry once, when a program starts.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include <windows.h>

namespace quillmere::testing {

// Sets the display's pixels per inch for programs started from now on, and puts the previous setting
// back on restore() or at the end of its scope.
class DisplayDpi {
public:
    explicit DisplayDpi(DWORD dpi);
    DisplayDpi(const DisplayDpi&) = delete;
    DisplayDpi& operator=(const DisplayDpi&) = delete;
    ~DisplayDpi() { restore(); }
    void restore();

private:
    struct Setting {
        HKEY root;
        const wchar_t* path;
        std::optional<DWORD> previous;
        bool changed = false;
    };
    // Wine reads the user's setting, and the machine's where the user has none: both are set.
    std::array<Setting, 2> settings_;
};

// Runs `command` with this program's standard streams and waits for it (five minutes at most, then it is
// ended), calling `poll` with its process id every 50 ms meanwhile; its exit code, -1 when it could not be
// started or had to be ended.
int run_child(std::wstring command, const std::function<void(DWORD pid)>& poll);

// The top-level window of class `window_class` that process `pid` owns, or none.
HWND find_window(DWORD pid, const wchar_t* window_class);

} // namespace quillmere::testing
