// The main window's three lists: their context menus (right-click, Shift+F10, the Menu key), copying
// paths, removing rows, the hint an empty list shows, and the scan's warnings.
#include "app/win32/main_window.hpp"

#include <cstring>

#include "app/win32/text_dialog.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::app::win32 {

namespace {

constexpr const char* WARNINGS_TITLE = "Warnings of the scan";

// Replaces the clipboard's content with `text`; false when another program holds the clipboard.
bool put_on_clipboard(HWND owner, const std::string& text) {
    const std::wstring wide = platform::win32::widen(text);
    // The clipboard text must end with a null character, hence the extra one: "ab" takes 3
    // characters, 6 bytes with the 2-byte wchar_t of Windows.
    const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
    if (::OpenClipboard(owner) == 0) {
        return false;
    }
    // This also stays false when the memory cannot be allocated or locked, not only when the
    // clipboard is held elsewhere.
    bool done = false;
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes); memory != nullptr) {
        // The old content is emptied only after the new text lies ready in memory, so a failed
        // allocation leaves the clipboard as it was. SetClipboardData asks for movable memory,
        // which has to be locked to be written.
        if (void* target = ::GlobalLock(memory); target != nullptr) {
            std::memcpy(target, wide.c_str(), bytes);
            ::GlobalUnlock(memory);
            ::EmptyClipboard();
            // On success the system owns the memory and it must not be freed here; on failure it
            // is still ours.
            done = ::SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
        }
        if (!done) {
            ::GlobalFree(memory); // the clipboard did not take it over
        }
    }
    ::CloseClipboard();
    return done;
}

} // namespace

// Writes `kind` only when a list matches; on a null result the caller's value is unchanged and
// says nothing about the control.
VirtualListView* MainWindow::list_at(HWND hwnd, ListKind* kind) {
    const std::pair<VirtualListView*, ListKind> lists[] = {{&scan_tab_.list(), ListKind::scan},
                                                           {&recover_tab_.list(), ListKind::recover},
                                                           {&shred_tab_.list(), ListKind::shred}};
    for (const auto& [list, list_kind] : lists) {
        // The null test matters when no control has the focus: a list without a window yet would
        // otherwise compare equal to it.
        if (hwnd != nullptr && list->hwnd() == hwnd) {
            *kind = list_kind;
            return list;
        }
    }
    return nullptr;
}

VirtualListView& MainWindow::list_of(ListKind kind) {
    return kind == ListKind::scan      ? scan_tab_.list()
           : kind == ListKind::recover ? recover_tab_.list()
                                       : shred_tab_.list();
}

void MainWindow::connect_lists() {
    // The hint is worked out anew at each call, so it follows the state of the scan. Before the
    // window logic exists, the default state is used.
    scan_tab_.list().empty_hint = [this] {
        EmptyListState state;
        if (app_) {
            state.scanned = app_->result().has_value();
            state.scanning = app_->busy() && app_->job_kind() == "scan";
            state.entries = app_->scan_list().entries().size();
        }
        return empty_list_hint(ListKind::scan, state);
    };
    // Activating a row takes the same path as the menu's recover command, including its check for
    // a closing program.
    scan_tab_.list().on_activate = [this] { run_list_command(ListKind::scan, ListCommand::recover); };
    recover_tab_.list().empty_hint = [] { return empty_list_hint(ListKind::recover, {}); };
    shred_tab_.list().empty_hint = [] { return empty_list_hint(ListKind::shred, {}); };
}

void MainWindow::open_list_menu(HWND hwnd, std::optional<POINT> at) {
    ListKind kind = ListKind::scan;
    VirtualListView* list = list_at(hwnd, &kind);
    if (list == nullptr || !app_ || app_->closing()) {
        return;
    }
    if (kind == ListKind::scan) {
        scan_tab_.flush_filter(); // the rows the menu acts on are those the filter typed so far gives
    }
    // Counted after the flush above, so that the enabled entries fit the rows and the selection as
    // they now are.
    const auto entries =
        list_menu(kind, list->row_count(), list->selected_rows().size(), !status_.warnings().empty());
    HMENU menu = ::CreatePopupMenu();
    if (menu == nullptr) {
        return;
    }
    for (const ListMenuEntry& entry : entries) {
        const std::wstring caption = platform::win32::widen(entry.caption);
        ::AppendMenuW(menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED),
                      static_cast<UINT_PTR>(entry.command), caption.c_str());
    }
    const POINT where = at.value_or(list->menu_point());
    // TPM_RETURNCMD makes the call return the chosen entry's identifier instead of posting
    // WM_COMMAND. Zero means that the menu was dismissed, so a command with the value 0 could not
    // be told from no choice.
    const auto chosen = static_cast<unsigned>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, where.x,
                         where.y, 0, hwnd_, nullptr));
    ::DestroyMenu(menu);
    if (chosen != 0) {
        run_list_command(kind, static_cast<ListCommand>(chosen));
    }
}

void MainWindow::run_list_command(ListKind kind, ListCommand command) {
    // Tested again although open_list_menu has done so: the menu runs a message loop of its own,
    // during which the program may have begun to close.
    if (!app_ || app_->closing()) {
        return;
    }
    switch (command) {
    case ListCommand::recover:
        // A double-click arrives here without passing through open_list_menu, so the pending
        // filter text has to be applied at this point too.
        scan_tab_.flush_filter();
        app_->recover_selected();
        break;
    case ListCommand::copy_path:
        copy_paths(kind);
        break;
    case ListCommand::select_all:
        list_of(kind).select_all();
        break;
    case ListCommand::remove:
        remove_selected(kind);
        break;
    case ListCommand::show_warnings:
        show_warnings();
        break;
    }
}

// Uses app_ without a test; run_list_command has already made sure that it exists. The row numbers
// are positions in the shown list and are looked up in the matching rows of the window logic.
void MainWindow::copy_paths(ListKind kind) {
    std::vector<std::string> paths;
    if (kind == ListKind::scan) {
        for (const std::size_t row : list_of(kind).selected_rows()) {
            // A row number beyond the present rows is skipped instead of read. The other two lists
            // are guarded in the same way.
            if (row < app_->scan_list().row_count()) {
                paths.push_back(entry_path(app_->scan_list().row_entry(row)));
            }
        }
    } else if (kind == ListKind::recover) {
        for (const std::size_t row : list_of(kind).selected_rows()) {
            if (row < app_->recover_entries().size()) {
                paths.push_back(entry_path(app_->recover_entries()[row]));
            }
        }
    } else {
        for (const std::size_t row : list_of(kind).selected_rows()) {
            if (row < app_->shred_rows().size()) {
                paths.push_back(app_->shred_rows()[row].item.path);
            }
        }
    }
    // Reached with no selection, and also when every selected row was skipped. The clipboard is
    // then left untouched.
    if (paths.empty()) {
        set_status("Nothing was copied: select one or more rows in the list first.");
        return;
    }
    if (!put_on_clipboard(hwnd_, clipboard_lines(paths))) {
        set_status("Nothing was copied: another program is using the clipboard. Try again.");
        return;
    }
    set_status(paths.size() == 1 ? "Copied the path of 1 entry."
                                 : "Copied the paths of " + std::to_string(paths.size()) + " entries.");
}

// Callers check app_ first. The Recover rows are passed along from the list, while the Shred call
// takes no rows. For the Scan list nothing happens.
void MainWindow::remove_selected(ListKind kind) {
    if (kind == ListKind::recover) {
        app_->remove_recover_rows(recover_tab_.list().selected_rows());
    } else if (kind == ListKind::shred) {
        app_->remove_shred_selected();
    }
}

// Serves both F8 and the menu command. Without warnings no window opens; otherwise each warning
// gets a line of its own.
void MainWindow::show_warnings() {
    if (status_.warnings().empty()) {
        return;
    }
    std::string text;
    for (const std::string& warning : status_.warnings()) {
        text += warning + "\n";
    }
    show_text_dialog(hwnd_, WARNINGS_TITLE, text, dpi_);
}

} // namespace quillmere::app::win32
