/*
 * Changes the display scale in the registry for programs started later, runs such a program and
 * finds its window. The constructor records for each of the two settings what was there and
 * whether the write worked, and restore() undoes just those writes. A test therefore creates the
 * DisplayDpi first and then calls run_child(), whose poll function gets the process id that
 * find_window() needs.
 */
#include "windows/high_dpi.hpp"

#include <chrono>

namespace quillmere::testing {

namespace {

constexpr wchar_t LOG_PIXELS[] = L"LogPixels";

} // namespace

DisplayDpi::DisplayDpi(DWORD dpi)
    : settings_{{{HKEY_CURRENT_USER, L"Control Panel\\Desktop", std::nullopt},
                 {HKEY_LOCAL_MACHINE,
                  L"System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts", std::nullopt}}} {
    for (Setting& setting : settings_) {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(setting.root, setting.path, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                              nullptr, &key, nullptr) != ERROR_SUCCESS) {
            // `changed` stays false, so restore() leaves this setting alone.
            continue;
        }
        DWORD value = 0;
        DWORD type = 0;
        DWORD size = sizeof(value);
        if (::RegQueryValueExW(key, LOG_PIXELS, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD) {
            setting.previous = value;
        }
        // Set only after a successful write; the old value had to be read before this line
        // overwrites it.
        setting.changed = ::RegSetValueExW(key, LOG_PIXELS, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                                           sizeof(dpi)) == ERROR_SUCCESS;
        ::RegCloseKey(key);
    }
}

void DisplayDpi::restore() {
    for (Setting& setting : settings_) {
        if (!setting.changed) {
            continue;
        }
        // Cleared before the key is opened, so the destructor does nothing after an explicit
        // restore().
        setting.changed = false;
        HKEY key = nullptr;
        if (::RegOpenKeyExW(setting.root, setting.path, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
            continue;
        }
        // Where there was no value before, it is deleted rather than set to some default, so that
        // the setting is absent again.
        if (setting.previous) {
            const DWORD value = *setting.previous;
            ::RegSetValueExW(key, LOG_PIXELS, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof(value));
        } else {
            ::RegDeleteValueW(key, LOG_PIXELS);
        }
        ::RegCloseKey(key);
    }
}

// The command is taken by value because CreateProcessW may write into the buffer it is given.
int run_child(std::wstring command, const std::function<void(DWORD pid)>& poll) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    // The handles below count only with this flag, and reach the child because CreateProcessW is
    // told to let handles be inherited.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                         &process) == 0) {
        return -1;
    }
    ::CloseHandle(process.hThread);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    int code = -1;
    while (true) {
        // This wait also sets the pace of polling: it returns at once when the process ends,
        // otherwise after 50 ms.
        if (::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
            DWORD exit_code = 0;
            ::GetExitCodeProcess(process.hProcess, &exit_code);
            code = static_cast<int>(exit_code);
            break;
        }
        // `code` is still -1 when the loop is left this way. Termination is asynchronous, hence
        // the further wait of up to ten seconds.
        if (std::chrono::steady_clock::now() > deadline) {
            ::TerminateProcess(process.hProcess, 99);
            ::WaitForSingleObject(process.hProcess, 10000);
            break;
        }
        poll(process.dwProcessId);
    }
    ::CloseHandle(process.hProcess);
    return code;
}

HWND find_window(DWORD pid, const wchar_t* window_class) {
    // EnumWindows takes a plain function, so the callback cannot capture and gets this struct
    // through its parameter. The call returns after the last callback, so a local is enough.
    struct Search {
        DWORD pid;
        const wchar_t* window_class;
        HWND found;
    } search{pid, window_class, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            wchar_t name[64]{};
            ::GetClassNameW(hwnd, name, 64);
            if (owner == s->pid && std::wstring(name) == s->window_class) {
                s->found = hwnd;
                // Ends the enumeration at the first match.
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace quillmere::testing
