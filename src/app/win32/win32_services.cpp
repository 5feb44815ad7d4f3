/*
 * Supplies the Windows side of the program: a Services object filled with callbacks for message
 * boxes, drive types, the file manager and a forced exit, plus DPI setup and the program's icon.
 * Callers work with UTF-8 strings, and widen() converts them at each system call.
 */
#include "app/win32/win32_services.hpp"

#include <shlobj.h>

#include "app/win32/control_ids.hpp"
#include "platform/desktop.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::widen;

int message_box(HWND owner, const std::string& title, const std::string& text, UINT type) {
    return ::MessageBoxW(owner, widen(text).c_str(), widen(title).c_str(), type);
}

// The callbacks hold the owner's handle by value, so the window must exist before this is called.
Services win32_services(HWND owner) {
    Services services;
    services.ask_yes_no = [owner](const std::string& title, const std::string& text) {
        return message_box(owner, title, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    services.show_error = [owner](const std::string& title, const std::string& text) {
        message_box(owner, title, text, MB_OK | MB_ICONERROR);
    };
    services.drive_type = [](const std::string& letter) -> unsigned {
        // Only the first character counts, so "C" and "C:" both become "C:\". A failed conversion
        // ends as 0, the value Windows uses for an unknown drive type.
        try {
            return ::GetDriveTypeW(widen(letter.substr(0, 1) + ":\\").c_str());
        } catch (const std::exception&) {
            return 0;
        }
    };
    services.show_in_folder = [](const std::string& folder, const std::vector<std::string>& items) {
        return platform::show_in_file_manager(folder, items);
    };
    // Ends the process at once, without running destructors or exit handlers.
    services.force_exit = [](int code) {
        ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    };
    return services;
}

// Has to run before the first window is created, as Windows fixes the awareness then. The function
// is looked up at run time because shcore.dll is absent before Windows 8.1; the older call at the
// end covers that case.
void enable_dpi_awareness() {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        const auto set = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")));
        if (set != nullptr) {
            set(1); // system-DPI aware; refused (and ignored) when the manifest already chose
            return;
        }
    }
    ::SetProcessDPIAware();
}

HICON load_program_icon() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // A result equal to the buffer's size means the path was cut off, so the buffer doubles, from
    // 260 to 520 and on. A failure returns 0, which leaves an empty path and ends in the null
    // return below.
    while ((length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) ==
           path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    const auto slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return nullptr;
    }
    path = path.substr(0, slash + 1) + L"icon.ico";
    if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        // No icon file beside the program: the one built into it.
        return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(APP_ICON_ID),
                                               IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    }
    // An existing file that cannot be loaded gives null, without falling back to the built-in
    // icon. Unlike that shared icon, this handle belongs to whoever receives it.
    return static_cast<HICON>(
        ::LoadImageW(nullptr, path.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

} // namespace quillmere::app::win32
