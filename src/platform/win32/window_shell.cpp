#include "platform/window_shell.hpp"

#include <windows.h>

#include <shobjidl.h>

namespace quillmere::platform {

namespace {

// The attribute that asks the window manager for a dark title bar (Windows 10 20H1 and later); older
// systems refuse it, which leaves the title bar as it was.
constexpr DWORD IMMERSIVE_DARK_MODE = 20;
constexpr wchar_t PERSONALIZE_KEY[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t APPS_USE_LIGHT_THEME[] = L"AppsUseLightTheme";

using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);

// ITaskbarList3 of the window's taskbar button, made on first use: the shell may not have made the
// button yet when the window is created, and under Wine there may be no taskbar at all.
class ShellTaskbar final : public TaskbarProgress {
public:
    explicit ShellTaskbar(HWND window) : window_(window) {}
    ShellTaskbar(const ShellTaskbar&) = delete;
    ShellTaskbar& operator=(const ShellTaskbar&) = delete;
    ~ShellTaskbar() override {
        if (list_ != nullptr) {
            list_->Release();
        }
        if (com_started_) {
            ::CoUninitialize();
        }
    }

    void show(std::uint64_t done, std::uint64_t total) override {
        if (ITaskbarList3* list = taskbar()) {
            list->SetProgressState(window_, TBPF_NORMAL);
            list->SetProgressValue(window_, done < total ? done : total, total);
        }
    }
    void show_unknown() override {
        if (ITaskbarList3* list = taskbar()) {
            list->SetProgressState(window_, TBPF_INDETERMINATE);
        }
    }
    void clear() override {
        if (ITaskbarList3* list = taskbar()) {
            list->SetProgressState(window_, TBPF_NOPROGRESS);
        }
    }

private:
    ITaskbarList3* taskbar() {
        if (list_ != nullptr || tried_) {
            return list_;
        }
        tried_ = true;
        com_started_ =
            SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        void* object = nullptr;
        if (FAILED(::CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                                      &object)) ||
            object == nullptr) {
            return nullptr;
        }
        list_ = static_cast<ITaskbarList3*>(object);
        if (FAILED(list_->HrInit())) {
            list_->Release();
            list_ = nullptr;
        }
        return list_;
    }

    HWND window_;
    ITaskbarList3* list_ = nullptr;
    bool tried_ = false;
    bool com_started_ = false;
};

bool dark_mode_chosen() {
    DWORD light = 1;
    DWORD size = sizeof(light);
    const LSTATUS read = ::RegGetValueW(HKEY_CURRENT_USER, PERSONALIZE_KEY, APPS_USE_LIGHT_THEME,
                                        RRF_RT_REG_DWORD, nullptr, &light, &size);
    return read == ERROR_SUCCESS && light == 0;
}

} // namespace

std::unique_ptr<TaskbarProgress> taskbar_progress(void* window) {
    return std::make_unique<ShellTaskbar>(static_cast<HWND>(window));
}

void follow_dark_mode(void* window) {
    if (!dark_mode_chosen()) {
        return;
    }
    // Loaded by name: the window manager's library is not there on every system the program meets.
    HMODULE dwm = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (dwm == nullptr) {
        return;
    }
    const auto set_attribute = reinterpret_cast<SetAttribute>(
        reinterpret_cast<void*>(::GetProcAddress(dwm, "DwmSetWindowAttribute")));
    if (set_attribute != nullptr) {
        const BOOL dark = TRUE;
        set_attribute(static_cast<HWND>(window), IMMERSIVE_DARK_MODE, &dark, sizeof(dark));
    }
    ::FreeLibrary(dwm);
}

} // namespace quillmere::platform
