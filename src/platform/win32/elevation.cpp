// The administrator check (shell32 IsUserAnAdmin) and the elevated restart (ShellExecuteExW "runas").
#include "platform/elevation.hpp"

#include <string>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

// The classic limit doubled until the module name fits; long paths reach 32,767 characters.
constexpr DWORD LONGEST_PATH = 32768;

// A Windows call that fails here comes back as false or an empty string, so callers test the
// result.
class Win32Elevation final : public ElevationInterface {
public:
    bool is_user_an_admin() override { return ::IsUserAnAdmin() != FALSE; }

    // The full length is not known beforehand, so the buffer starts at 260 characters and doubles
    // to 520, 1040 and on until the name fits.
    std::string executable_path() override {
        for (DWORD size = MAX_PATH; size <= LONGEST_PATH; size *= 2) {
            std::wstring path(size, L'\0');
            const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), size);
            if (length == 0) {
                return {};
            }
            // A cut-off name returns the buffer size itself, so only a smaller length proves that
            // the whole name arrived.
            if (length < size) {
                path.resize(length);
                return narrow(path);
            }
        }
        return {};
    }

    // The first call returns the size with the terminator, the second the length without it:
    // "C:\Work" gives 8, then 7.
    std::string current_folder() override {
        const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
        if (needed == 0) {
            return {};
        }
        std::wstring folder(needed, L'\0');
        const DWORD length = ::GetCurrentDirectoryW(needed, folder.data());
        // If the current folder changed to a longer one between the calls, the second returns a
        // size again, and the buffer does not hold the path.
        if (length == 0 || length >= needed) {
            return {};
        }
        folder.resize(length);
        return narrow(folder);
    }

    // A folder does not count as a file. A failed query and a path that does not convert both read
    // as false.
    bool is_existing_file(const std::string& path) override {
        try {
            const DWORD attributes = ::GetFileAttributesW(win32::widen(path).c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The request stores bare pointers, so the three wide strings are named locals that outlive
    // the call. SEE_MASK_NOASYNC holds the call until the launch is finished, which lets the
    // caller exit right afterwards.
    bool shell_execute_runas(const std::string& program, const std::string& parameters,
                             const std::string& folder, int show) override {
        try {
            const std::wstring wide_program = win32::widen(program);
            const std::wstring wide_parameters = win32::widen(parameters);
            const std::wstring wide_folder = win32::widen(folder);
            SHELLEXECUTEINFOW request{};
            request.cbSize = sizeof request;
            // No error dialog of the shell's own: the caller says what happened in its status line.
            request.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
            request.hwnd = nullptr;
            // This verb is what makes Windows ask for consent and start the program elevated.
            request.lpVerb = L"runas";
            request.lpFile = wide_program.c_str();
            request.lpParameters = wide_parameters.c_str();
            // A null directory starts the program in this process's current folder.
            request.lpDirectory = wide_folder.empty() ? nullptr : wide_folder.c_str();
            request.nShow = show;
            if (::ShellExecuteExW(&request) == FALSE) {
                return false;
            }
            // Values of 32 and below are the shell's error codes (a declined prompt among them).
            return reinterpret_cast<INT_PTR>(request.hInstApp) > 32;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    static std::string narrow(const std::wstring& text) { return win32::narrow(text); }
};

} // namespace

// One shared object, built on the first call; the reference stays valid until the program's static
// objects are destroyed.
ElevationInterface& system_elevation() {
    static Win32Elevation elevation;
    return elevation;
}

} // namespace quillmere::platform
