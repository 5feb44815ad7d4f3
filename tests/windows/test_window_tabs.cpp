// The real window's Recover and Shred tabs under Wine, driven through their controls as a user would:
// entries of the NTFS sample image recovered onto another drive letter byte for byte, a folder dropped
// onto the Shred tab and shredded after typing SHRED in the real confirmation dialog, and the clean-up of a
// leftover free-space wipe offered at start. Drive W: (recover), V: (shred) and U: (leftovers) are folders
// of the build tree in the tests' Wine prefix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <span>

#include "app/win32/control_ids.hpp"
#include "app/win32/main_window.hpp"
#include "platform/win32/wide.hpp"
#include "support/manifest.hpp"
#include "support/sha256.hpp"
#include "windows/layout_checks.hpp"
#include "windows/window_driver.hpp"

// After the project's headers: <windows.h> macros would otherwise rewrite their constants.
#include <shellapi.h>
#include <shlobj.h>

namespace quillmere::app::win32 {
namespace {

using namespace std::chrono_literals;
using platform::win32::widen;
using quillmere::testing::list_cell;
using quillmere::testing::list_rows;
using quillmere::testing::pump_for;
using quillmere::testing::pump_until;
using quillmere::testing::window_text;

const std::string RECOVER_DRIVE = QUILLMERE_RECOVER_DRIVE;
const std::string SHRED_DRIVE = QUILLMERE_SHRED_DRIVE;
const std::string LEFTOVER_DRIVE = QUILLMERE_LEFTOVER_DRIVE;

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

bool exists(const std::string& path) {
    return ::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(widen(path).c_str(), std::ios::binary);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

std::string file_sha256(const std::string& path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    quillmere::test::Sha256 digest;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        digest.update(std::span(reinterpret_cast<const std::byte*>(buffer.data()),
                                static_cast<std::size_t>(in.gcount())));
    }
    return digest.hex_digest();
}

// Removes a folder tree through the shell's own file operation (no confirmation, no undo).
void remove_tree(const std::string& path) {
    if (!exists(path)) {
        return;
    }
    std::wstring from = widen(path);
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    ::SHFileOperationW(&operation);
}

class WindowTabsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) {
            GTEST_SKIP() << "no X display: run the Windows tests under xvfb-run";
        }
    }

    void open(std::optional<std::string> fixture = QUILLMERE_IMAGE) {
        WindowOptions options;
        options.fixture_path = std::move(fixture);
        options.argv = {"quillmere.exe"};
        options.ask_yes_no = [this](const std::string& title, const std::string& text) {
            questions.push_back(title + "|" + text);
            return title == "Leftover wipe files" && text.find(LEFTOVER_DRIVE + ":\\") != std::string::npos;
        };
        options.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + ": " + text);
        };
        window.create(options);
        ::SetForegroundWindow(window.hwnd());
        pump_for(200ms);
    }

    HWND item(int id) const { return ::GetDlgItem(window.hwnd(), id); }
    std::string status() const { return window_text(item(ID_STATUS)); }
    void click(int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); }
    void type(int id, const std::string& text) { ::SetWindowTextW(item(id), widen(text).c_str()); }
    void choose_tab(int tab) {
        ::SendMessageW(item(ID_TABS), TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
        NMHDR notice{item(ID_TABS), static_cast<UINT_PTR>(ID_TABS), static_cast<UINT>(TCN_SELCHANGE)};
        ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_TABS, reinterpret_cast<LPARAM>(&notice));
        pump_for(100ms);
    }
    void screenshot(const std::string& name) {
        pump_for(300ms);
        quillmere::testing::save_screenshot(window.hwnd(), std::string(QUILLMERE_SCREENSHOTS) + "\\" + name);
    }

    MainWindow window;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
};

TEST_F(WindowTabsTest, RecoversPickedEntriesOntoAnotherDriveByteForByte) {
    const std::string destination = RECOVER_DRIVE + ":\\recovered";
    remove_tree(destination);
    open();
    click(ID_SCAN);
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Scan of "); })) << status();

    // Pick up to four intact files of the list, as a user's Ctrl-clicks would.
    std::map<std::string, std::string> expected; // name -> SHA-256
    std::map<std::string, std::string> manifest; // names that only one deleted file has
    std::map<std::string, int> uses;
    for (const auto& row : quillmere::test::read_manifest(QUILLMERE_MANIFEST)) {
        if (row.deleted && !row.is_dir) {
            manifest[row.name] = row.sha256;
            ++uses[row.name];
        }
    }
    std::erase_if(manifest, [&](const auto& named) { return uses[named.first] > 1; });
    const HWND list = item(ID_SCAN_LIST);
    for (int row = 0; row < list_rows(list) && expected.size() < 4; ++row) {
        const std::string name = list_cell(list, row, 0);
        if (list_cell(list, row, 4) != "intact" || !manifest.contains(name) || expected.contains(name)) {
            continue;
        }
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED;
        state.state = LVIS_SELECTED;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
        expected[name] = manifest[name];
    }
    ASSERT_GE(expected.size(), 2u);
    click(ID_RECOVER_SELECTED);
    EXPECT_EQ(::SendMessageW(item(ID_TABS), TCM_GETCURSEL, 0, 0), 1);
    EXPECT_EQ(list_rows(item(ID_RECOVER_LIST)), static_cast<int>(expected.size()));
    EXPECT_TRUE(status().ends_with(" entries from the image file sample.img ready to recover. Choose a "
                                   "destination on another drive."))
        << status();
    EXPECT_FALSE(::IsWindowEnabled(item(ID_RECOVER_START)));

    // The image stands for a drive letter of its own: a folder under that letter is refused as typed.
    const std::string source = window.app()->recover_volume()->letter;
    type(ID_DESTINATION, source + ":\\out");
    EXPECT_TRUE(
        window_text(item(ID_REFUSAL)).starts_with("Refused: " + source + ":\\out is on drive " + source))
        << window_text(item(ID_REFUSAL));
    EXPECT_FALSE(::IsWindowEnabled(item(ID_RECOVER_START)));

    type(ID_DESTINATION, destination);
    EXPECT_EQ(window_text(item(ID_REFUSAL)), "");
    ASSERT_TRUE(::IsWindowEnabled(item(ID_RECOVER_START)));
    click(ID_RECOVER_START);
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Recover finished: "); })) << status();
    EXPECT_EQ(status(), "Recover finished: " + std::to_string(expected.size()) + " complete.");
    const std::string log = window_text(item(ID_RECOVER_LOG));
    EXPECT_TRUE(log.starts_with("Recovering " + std::to_string(expected.size()) +
                                " entries from the image file sample.img into " + destination))
        << log;
    for (const auto& [name, sha256] : expected) {
        SCOPED_TRACE(name);
        EXPECT_NE(log.find("[complete] " + name + ": "), std::string::npos) << log;
        EXPECT_EQ(file_sha256(destination + "\\" + name), sha256);
    }
    screenshot("window-recover.bmp");
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
    EXPECT_TRUE(errors.empty());
}

// A keyboard alone: Tab and Shift+Tab visit every control in reading order, access keys and Enter work,
// Ctrl+Tab and Ctrl+PgDn change tabs, F5 lists the drives again, and a scan, a filter, a selection and a
// recovery are made without the mouse. Typing after Tab never lands in the field just left.
TEST_F(WindowTabsTest, EverythingIsReachableFromTheKeyboard) {
    using quillmere::testing::press;
    using quillmere::testing::type_text;
    const std::string destination = RECOVER_DRIVE + ":\\keyboard";
    remove_tree(destination);
    open();
    const auto focused = [] { return ::GetDlgCtrlID(::GetFocus()); };
    const auto shown_tab = [&] {
        return static_cast<int>(::SendMessageW(item(ID_TABS), TCM_GETCURSEL, 0, 0));
    };
    ASSERT_TRUE(pump_until([&] { return focused() == ID_DRIVE_PICKER; }, 5s)) << focused();

    ::SendMessageW(item(ID_DRIVE_PICKER), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    press(VK_F5);
    EXPECT_EQ(::SendMessageW(item(ID_DRIVE_PICKER), CB_GETCURSEL, 0, 0), 0);

    // Cancel is off while nothing runs, so Tab passes it by.
    const std::vector<int> order = {ID_REFRESH,          ID_SCAN,         ID_TABS,
                                    ID_FILTER,           ID_SHOW_INTACT,  ID_SHOW_PARTLY,
                                    ID_SHOW_OVERWRITTEN, ID_SHOW_UNKNOWN, ID_SCAN_LIST,
                                    ID_RECOVER_SELECTED, ID_DEEP_SCAN,    ID_SHOW_DEEP_FINDS,
                                    ID_DRIVE_PICKER};
    std::vector<int> visited;
    for (std::size_t i = 0; i < order.size(); ++i) {
        press(VK_TAB);
        visited.push_back(focused());
    }
    EXPECT_EQ(visited, order);
    visited.clear();
    for (std::size_t i = 0; i < order.size(); ++i) {
        press(VK_TAB, {VK_SHIFT});
        visited.push_back(focused());
    }
    std::vector<int> backwards(order.rbegin() + 1, order.rend());
    backwards.push_back(ID_DRIVE_PICKER);
    EXPECT_EQ(visited, backwards);

    press(VK_RETURN); // the drive bar's default button: Scan
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Scan of "); })) << status();

    press('F', {VK_MENU});
    EXPECT_EQ(focused(), ID_FILTER);
    type_text("abc");
    press(VK_TAB);
    EXPECT_EQ(focused(), ID_SHOW_INTACT);
    type_text("xyz");
    EXPECT_EQ(window_text(item(ID_FILTER)), "abc");
    press(VK_TAB, {VK_SHIFT}); // back in the filter, its text selected whole: typing replaces it
    type_text("beach");
    EXPECT_EQ(window_text(item(ID_FILTER)), "beach");
    pump_for(400ms); // the list follows once the typing pauses
    const int rows = list_rows(item(ID_SCAN_LIST));
    ASSERT_GT(rows, 0);

    for (int i = 0; i < 5; ++i) {
        press(VK_TAB);
    }
    ASSERT_EQ(focused(), ID_SCAN_LIST);
    press(VK_HOME);
    press(VK_END, {VK_SHIFT});
    press(VK_RETURN); // the Scan page's default button: Recover selected...
    EXPECT_EQ(shown_tab(), 1);
    EXPECT_EQ(list_rows(item(ID_RECOVER_LIST)), rows);
    EXPECT_EQ(focused(), ID_DESTINATION);
    type_text(destination);
    press(VK_RETURN); // in the destination field: Start
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Recover finished: "); })) << status();
    EXPECT_EQ(status(), "Recover finished: " + std::to_string(rows) + " complete.");

    press(VK_TAB, {VK_CONTROL});
    EXPECT_EQ(shown_tab(), 2);
    EXPECT_EQ(focused(), ID_ADD_FILES);
    press(VK_TAB, {VK_CONTROL, VK_SHIFT});
    EXPECT_EQ(shown_tab(), 1);
    EXPECT_EQ(focused(), ID_DESTINATION);
    press(VK_NEXT, {VK_CONTROL});
    EXPECT_EQ(shown_tab(), 2);
    press(VK_PRIOR, {VK_CONTROL});
    press(VK_PRIOR, {VK_CONTROL});
    EXPECT_EQ(shown_tab(), 0);
    EXPECT_EQ(focused(), ID_FILTER);

    // Escape empties the filter, whose cue then says what it takes; Ctrl+A selects every row.
    press(VK_ESCAPE);
    EXPECT_EQ(window_text(item(ID_FILTER)), "");
    std::wstring cue(64, L'\0');
    ::SendMessageW(item(ID_FILTER), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue.data()), cue.size());
    EXPECT_EQ(std::wstring(cue.c_str()), L"part of a name or folder (Esc clears)");
    const int all = list_rows(item(ID_SCAN_LIST));
    EXPECT_GT(all, rows);
    for (int i = 0; i < 5; ++i) {
        press(VK_TAB);
    }
    press('A', {VK_CONTROL});
    EXPECT_EQ(::SendMessageW(item(ID_SCAN_LIST), LVM_GETSELECTEDCOUNT, 0, 0), all);
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(errors.empty());
}

// What a context menu offered ("(caption)" for a greyed entry), read by a timer while it is open, which
// then types `key` into it (an access key chooses its entry; 0 closes the menu).
struct MenuScript {
    wchar_t key = 0;
    std::vector<std::string> items;
    bool seen = false;
};
MenuScript* g_menu = nullptr;

void CALLBACK answer_menu(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND popup = ::FindWindowW(L"#32768", nullptr);
    if (popup == nullptr || !::IsWindowVisible(popup) || g_menu == nullptr) {
        return;
    }
    ::KillTimer(nullptr, timer);
    const auto menu = reinterpret_cast<HMENU>(::SendMessageW(popup, MN_GETHMENU, 0, 0));
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        std::wstring text(128, L'\0');
        text.resize(static_cast<std::size_t>(::GetMenuStringW(menu, static_cast<UINT>(i), text.data(),
                                                              static_cast<int>(text.size()), MF_BYPOSITION)));
        const bool greyed = (::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED) != 0;
        const std::string caption = platform::win32::narrow(text);
        g_menu->items.push_back(greyed ? "(" + caption + ")" : caption);
    }
    g_menu->seen = true;
    if (g_menu->key != 0) {
        ::PostMessageW(popup, WM_CHAR, g_menu->key, 0);
    } else {
        ::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
    }
}

std::string clipboard_text() {
    std::string text;
    if (::OpenClipboard(nullptr) == 0) {
        return text;
    }
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT); data != nullptr) {
        if (const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data)); wide != nullptr) {
            text = platform::win32::narrow(wide);
            ::GlobalUnlock(data);
        }
    }
    ::CloseClipboard();
    return text;
}

void select_rows(HWND list, const std::vector<int>& rows) {
    LVITEMW clear{};
    clear.stateMask = LVIS_SELECTED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
    for (const int row : rows) {
        LVITEMW state{};
        state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        state.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
    }
}

int selected_count(HWND list) {
    return static_cast<int>(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
}

// The lists: an empty one says why in its middle; Shift+F10, the Menu key and a right-click open a menu
// that copies paths, selects all and removes rows; a double-click recovers; Delete removes from the
// Recover list; a cell the column cuts off gives its full text as a tip.
TEST_F(WindowTabsTest, TheListsOfferMenusKeysTipsAndHints) {
    using quillmere::testing::middle_shows_something;
    using quillmere::testing::press;
    open();
    const HWND scan_list = item(ID_SCAN_LIST);
    const HWND recover_list = item(ID_RECOVER_LIST);
    pump_for(300ms);
    EXPECT_TRUE(middle_shows_something(scan_list)) << "the empty Scan list shows no hint";
    click(ID_SCAN);
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Scan of "); })) << status();
    ASSERT_GE(list_rows(scan_list), 3);
    const auto run_menu = [&](wchar_t key, const std::function<void()>& open_it) {
        MenuScript script{key};
        g_menu = &script;
        ::SetTimer(nullptr, 0, 50, answer_menu);
        open_it();
        EXPECT_TRUE(pump_until([&] { return script.seen; }, 5s));
        pump_for(100ms);
        g_menu = nullptr;
        return script.items;
    };

    // Shift+F10 on two selected rows: Copy path.
    ::SetFocus(scan_list);
    select_rows(scan_list, {0, 1});
    const auto offered = run_menu(L'c', [] { press(VK_F10, {VK_SHIFT}); });
    EXPECT_EQ(offered, (std::vector<std::string>{"&Recover selected...", "&Copy path", "Select &all"}));
    const auto path = [&](int row) {
        const std::string folder = list_cell(scan_list, row, 1);
        return (folder.ends_with("\\") ? folder : folder + "\\") + list_cell(scan_list, row, 0);
    };
    EXPECT_EQ(clipboard_text(), path(0) + "\r\n" + path(1) + "\r\n");
    EXPECT_EQ(status(), "Copied the paths of 2 entries.");

    // The Menu key: Select all.
    run_menu(L'a', [] { press(VK_APPS); });
    EXPECT_EQ(selected_count(scan_list), list_rows(scan_list));

    // A cell cut off by its column gives its full text as a tip; one that fits gives none.
    ::SendMessageW(scan_list, LVM_SETCOLUMNWIDTH, 1, 30);
    ::SetCursorPos(0, 0); // away from the list: the tip is of the cell asked for
    const auto tip = [&](int row, int column) {
        std::wstring text(512, L'\0');
        NMLVGETINFOTIPW notice{};
        notice.hdr = {scan_list, static_cast<UINT_PTR>(ID_SCAN_LIST), static_cast<UINT>(LVN_GETINFOTIPW)};
        notice.pszText = text.data();
        notice.cchTextMax = static_cast<int>(text.size());
        notice.iItem = row;
        notice.iSubItem = column;
        ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_SCAN_LIST, reinterpret_cast<LPARAM>(&notice));
        return platform::win32::narrow(text.c_str());
    };
    int deep_row = 0; // a row whose folder is too long for the narrowed column
    while (deep_row + 1 < list_rows(scan_list) && list_cell(scan_list, deep_row, 1).size() < 5) {
        ++deep_row;
    }
    ASSERT_GE(list_cell(scan_list, deep_row, 1).size(), 5u);
    EXPECT_EQ(tip(deep_row, 1), list_cell(scan_list, deep_row, 1));
    EXPECT_EQ(tip(deep_row, 4), "");

    // A double-click on a row recovers the selection.
    select_rows(scan_list, {0, 1, 2});
    NMITEMACTIVATE activate{};
    activate.hdr = {scan_list, static_cast<UINT_PTR>(ID_SCAN_LIST), static_cast<UINT>(NM_DBLCLK)};
    activate.iItem = 1;
    ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_SCAN_LIST, reinterpret_cast<LPARAM>(&activate));
    EXPECT_EQ(::SendMessageW(item(ID_TABS), TCM_GETCURSEL, 0, 0), 1);
    ASSERT_EQ(list_rows(recover_list), 3);

    // Delete takes a row off the Recover list; a right-click's menu removes the rest.
    ::SetFocus(recover_list);
    select_rows(recover_list, {0});
    press(VK_DELETE);
    EXPECT_EQ(list_rows(recover_list), 2);
    EXPECT_EQ(status(), "Removed 1 entry from the Recover list. Nothing on the disk was changed.");
    select_rows(recover_list, {0, 1});
    RECT row{};
    row.left = LVIR_LABEL;
    ::SendMessageW(recover_list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
    POINT at{row.left + 5, row.top + 3};
    ::ClientToScreen(recover_list, &at);
    const auto removing = run_menu(L'm', [&] {
        ::SendMessageW(window.hwnd(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(recover_list),
                       MAKELPARAM(at.x, at.y));
    });
    EXPECT_EQ(removing, (std::vector<std::string>{"&Copy path", "(Select &all)", "Re&move from the list"}));
    EXPECT_EQ(list_rows(recover_list), 0);
    EXPECT_FALSE(::IsWindowEnabled(item(ID_RECOVER_START)));
    pump_for(300ms);
    EXPECT_TRUE(middle_shows_something(recover_list)) << "the emptied Recover list shows no hint";
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(errors.empty());
}

// Drops `paths` onto the window as Explorer does.
void drop(HWND window, const std::vector<std::string>& paths) {
    std::wstring list;
    for (const auto& path : paths) {
        list += widen(path);
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    HGLOBAL memory = ::GlobalAlloc(GHND, bytes);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), list.data(),
                list.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

// Types into the confirmation dialog once it is open, and presses its buttons.
struct DialogScript {
    std::vector<std::string> seen_hints;
    bool confirmed = false;
};
DialogScript* g_script = nullptr;

void CALLBACK answer_dialog(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND dialog = ::FindWindowW(CONFIRM_CLASS, nullptr);
    if (dialog == nullptr || g_script == nullptr) {
        return;
    }
    ::KillTimer(nullptr, timer);
    const HWND word = ::GetDlgItem(dialog, ID_CONFIRM_WORD);
    const HWND ok = ::GetDlgItem(dialog, ID_CONFIRM_OK);
    ::SetWindowTextW(word, L"shred");
    g_script->seen_hints.push_back(window_text(::GetDlgItem(dialog, ID_CONFIRM_HINT)));
    g_script->seen_hints.push_back(::IsWindowEnabled(ok) ? "enabled" : "disabled");
    ::SetWindowTextW(word, L" SHRED ");
    g_script->seen_hints.push_back(window_text(::GetDlgItem(dialog, ID_CONFIRM_HINT)));
    g_script->seen_hints.push_back(window_text(::GetDlgItem(dialog, ID_CONFIRM_SUMMARY)));
    g_script->seen_hints.push_back(window_text(::GetDlgItem(dialog, ID_CONFIRM_UNDONE)));
    RECT ok_box{};
    RECT cancel_box{};
    ::GetWindowRect(ok, &ok_box);
    ::GetWindowRect(::GetDlgItem(dialog, ID_CONFIRM_CANCEL), &cancel_box);
    g_script->seen_hints.push_back(ok_box.right <= cancel_box.left ? "committing button first"
                                                                   : "Cancel first");
    ::SendMessageW(ok, BM_CLICK, 0, 0);
    g_script->confirmed = true;
}

TEST_F(WindowTabsTest, ShredsADroppedFolderAfterSHREDIsTyped) {
    const std::string folder = SHRED_DRIVE + ":\\shred-me";
    remove_tree(folder);
    ASSERT_TRUE(::CreateDirectoryW(widen(folder).c_str(), nullptr) || exists(folder));
    ::CreateDirectoryW(widen(folder + "\\inner").c_str(), nullptr);
    write_file(folder + "\\letter.txt", std::string(5000, 'a'));
    write_file(folder + "\\inner\\photo.jpg", std::string(70000, 'b'));
    write_file(folder + "\\inner\\notes.txt", "private");
    open();
    choose_tab(2);
    drop(window.hwnd(), {folder});
    ASSERT_TRUE(pump_until([&] { return ::IsWindowEnabled(item(ID_SHRED)); }, 60s))
        << window_text(item(ID_PLAN_LINE));
    EXPECT_EQ(window_text(item(ID_PLAN_LINE)), "3 files, 0 refused, 73 KB total, 1 pass");
    EXPECT_EQ(list_rows(item(ID_PLAN_LIST)), 5); // three files, the inner folder and the folder itself
    for (int row = 0; row < 5; ++row) {
        const std::string path = list_cell(item(ID_PLAN_LIST), row, 0);
        const bool is_folder = path == folder || path == folder + "\\inner";
        EXPECT_EQ(list_cell(item(ID_PLAN_LIST), row, 1).empty(), is_folder) << path;
    }
    // An image file is scanned: there is no drive whose free space the button could wipe.
    EXPECT_EQ(quillmere::testing::caption(item(ID_WIPE_ALONE)), "Wipe free space...");
    EXPECT_FALSE(::IsWindowEnabled(item(ID_WIPE_ALONE)));
    EXPECT_EQ(quillmere::testing::caption(item(ID_WIPE_BOX)),
              "Also wipe the free space of drive " + SHRED_DRIVE + ": afterwards");
    EXPECT_TRUE(window_text(item(ID_SHRED_GUIDANCE)).starts_with(SHRED_DRIVE + ": "))
        << window_text(item(ID_SHRED_GUIDANCE));
    screenshot("window-shred.bmp");

    DialogScript script;
    g_script = &script;
    ::SetTimer(nullptr, 0, 50, answer_dialog);
    click(ID_SHRED); // returns once the dialog closed
    g_script = nullptr;
    ASSERT_TRUE(script.confirmed);
    ASSERT_EQ(script.seen_hints.size(), 6u);
    EXPECT_EQ(script.seen_hints[4], "This cannot be undone.");
    EXPECT_EQ(script.seen_hints[5], "committing button first");
    EXPECT_EQ(script.seen_hints[0], "Type SHRED in capitals to enable the button.");
    EXPECT_EQ(script.seen_hints[1], "disabled");
    EXPECT_EQ(script.seen_hints[2], "Ready.");
    EXPECT_TRUE(script.seen_hints[3].starts_with("3 files, 0 refused, 73 KB total, 1 pass\r\n\r\n") ||
                script.seen_hints[3].starts_with("3 files, 0 refused, 73 KB total, 1 pass\n\n"))
        << script.seen_hints[3];

    ASSERT_TRUE(pump_until([&] { return status().starts_with("Shred finished: "); }, 60s)) << status();
    EXPECT_EQ(status(), "Shred finished: 5 shredded.");
    const std::string log = window_text(item(ID_SHRED_LOG));
    EXPECT_TRUE(log.starts_with("Shredding with 1 pass(es)...")) << log;
    EXPECT_NE(log.find("Done: 5 shredded. The list was cleared; details are above."), std::string::npos)
        << log;
    EXPECT_FALSE(exists(folder + "\\letter.txt"));
    EXPECT_FALSE(exists(folder + "\\inner\\photo.jpg"));
    EXPECT_FALSE(exists(folder));
    EXPECT_EQ(window_text(item(ID_PLAN_LINE)), "No files added.");
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

TEST_F(WindowTabsTest, OffersToRemoveALeftoverWipeFolderShortlyAfterStart) {
    const std::string folder = LEFTOVER_DRIVE + ":\\Quillmere.wipe";
    remove_tree(folder);
    ASSERT_TRUE(::CreateDirectoryW(widen(folder).c_str(), nullptr));
    write_file(folder + "\\wipe0000.bin", std::string(4096, '\0'));
    write_file(folder + "\\wipe0001.bin", std::string(2048, '\0'));
    open(std::nullopt);
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Removed the leftover wipe files in "); }, 60s))
        << status();
    EXPECT_EQ(status(), "Removed the leftover wipe files in " + folder + ": 6.0 KB are free again.");
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find(folder + " holds 2 temporary wipe files, 6.0 KB in total"), std::string::npos)
        << questions[0];
    EXPECT_FALSE(exists(folder));
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

} // namespace
} // namespace quillmere::app::win32
