// Explorer opened on a folder with the recovered files selected in it.
#include "platform/desktop.hpp"

#include <memory>
#include <system_error>

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/win32/com.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

// ShellExecute reports success as a value above 32.
constexpr INT_PTR SHELL_EXECUTE_OK = 32;

struct IdListFree {
    void operator()(ITEMIDLIST_ABSOLUTE* list) const noexcept { ::ILFree(list); }
};
using IdList = std::unique_ptr<ITEMIDLIST_ABSOLUTE, IdListFree>;

IdList id_list_of(const std::string& path) {
    return IdList(::ILCreateFromPathW(win32::widen(path).c_str()));
}

bool select_in_folder(const std::string& folder, const std::vector<std::string>& items) {
    const IdList folder_list = id_list_of(folder);
    if (!folder_list || items.empty()) {
        return false;
    }
    std::vector<IdList> item_lists;
    std::vector<PCUITEMID_CHILD> children;
    for (const std::string& item : items) {
        if (IdList list = id_list_of(item)) {
            children.push_back(::ILFindLastID(list.get()));
            item_lists.push_back(std::move(list));
        }
    }
    return !children.empty() &&
           SUCCEEDED(::SHOpenFolderAndSelectItems(folder_list.get(), static_cast<UINT>(children.size()),
                                                  children.data(), 0));
}

} // namespace

bool show_in_file_manager(const std::string& folder, const std::vector<std::string>& items) {
    try {
        // The shell's calls need COM on this thread; the window thread usually has it already.
        const win32::ComApartment com(COINIT_APARTMENTTHREADED);
        if (select_in_folder(folder, items)) {
            return true;
        }
        // A shell that cannot select (or items that are gone) still opens the folder.
        const auto opened = reinterpret_cast<INT_PTR>(
            ::ShellExecuteW(nullptr, L"open", win32::widen(folder).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        return opened > SHELL_EXECUTE_OK;
    } catch (const std::system_error&) {
        return false; // a name that does not convert names nothing to open
    }
}

} // namespace quillmere::platform
