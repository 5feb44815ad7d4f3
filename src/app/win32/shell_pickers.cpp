/*
 * Turns the shell's open dialogs and file drops into plain path strings. Both pickers enter a COM
 * apartment, run the shared dialog helper and convert the chosen items through item_path.
 * Cancelling and failing look alike to the caller: no value from pick_folder, an empty list from
 * pick_files.
 */
#include "app/win32/shell_pickers.hpp"

#include <shellapi.h>
#include <shobjidl.h>

#include "platform/win32/com.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

using platform::win32::ComApartment;
using platform::win32::ComRef;
using platform::win32::narrow;
using platform::win32::widen;

namespace {

// Gives an empty string for an item without a file system path; callers drop those.
std::string item_path(IShellItem* item) {
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
        return {};
    }
    // Copied first, since the shell's buffer belongs to the caller and is freed next.
    std::string text = narrow(path);
    ::CoTaskMemFree(path);
    return text;
}

// Shows an open dialog with `options` added; false when the user cancelled or it could not be shown.
bool show_open_dialog(ComRef<IFileOpenDialog>& dialog, HWND owner, const std::string& title, DWORD options) {
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dialog.out())))) {
        return false;
    }
    FILEOPENDIALOGOPTIONS current = 0;
    dialog->GetOptions(&current);
    // Added to the options already set, so the dialog's defaults survive. FOS_NOCHANGEDIR keeps
    // browsing from moving the process's current directory.
    dialog->SetOptions(current | options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR);
    const std::wstring wide = widen(title);
    dialog->SetTitle(wide.c_str());
    // Blocks until the dialog closes; a cancel comes back as a failure code.
    return SUCCEEDED(dialog->Show(owner));
}

} // namespace

std::optional<std::string> pick_folder(HWND owner, const std::string& title) {
    // Declared first and so destroyed last, after the dialog and the item have released their COM
    // objects.
    const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ComRef<IFileOpenDialog> dialog;
    if (!show_open_dialog(dialog, owner, title, FOS_PICKFOLDERS)) {
        return std::nullopt;
    }
    ComRef<IShellItem> item;
    if (FAILED(dialog->GetResult(item.out())) || item.empty()) {
        return std::nullopt;
    }
    std::string path = item_path(item.get());
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> pick_files(HWND owner, const std::string& title) {
    const ComApartment apartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ComRef<IFileOpenDialog> dialog;
    std::vector<std::string> paths;
    if (!show_open_dialog(dialog, owner, title, FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST)) {
        return paths;
    }
    ComRef<IShellItemArray> items;
    DWORD count = 0;
    if (FAILED(dialog->GetResults(items.out())) || items.empty() || FAILED(items->GetCount(&count))) {
        return paths;
    }
    for (DWORD i = 0; i < count; ++i) {
        ComRef<IShellItem> item;
        // An item that cannot be read is skipped, and the others are still returned.
        if (SUCCEEDED(items->GetItemAt(i, item.out())) && !item.empty()) {
            if (std::string path = item_path(item.get()); !path.empty()) {
                paths.push_back(std::move(path));
            }
        }
    }
    return paths;
}

// Takes over the drop handle: it is released at the end, so the caller must not use it again.
std::vector<std::string> dropped_paths(HDROP drop) {
    std::vector<std::string> paths;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
        // The length excludes the terminating null: a path of 8 characters needs a buffer of 9,
        // and the resize below cuts it back to 8.
        std::wstring path(static_cast<std::size_t>(length) + 1, L'\0');
        const UINT copied = ::DragQueryFileW(drop, i, path.data(), length + 1);
        path.resize(copied);
        if (!path.empty()) {
            paths.push_back(narrow(path));
        }
    }
    ::DragFinish(drop);
    return paths;
}

} // namespace quillmere::app::win32
