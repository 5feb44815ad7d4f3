/*
 * Works out menu entries, empty-list hints and clipboard text from plain values passed in, without
 * touching a window or keeping state. Menu entries that cannot act now are disabled, while those
 * that do not suit the kind of list are left out.
 */
#include "app/logic/list_menu.hpp"

namespace quillmere::app {

namespace {

constexpr char SEPARATOR = '\\';

} // namespace

std::vector<ListMenuEntry> list_menu(ListKind kind, std::size_t rows, std::size_t selected, bool warnings) {
    const bool any_selected = selected > 0;
    std::vector<ListMenuEntry> entries;
    if (kind == ListKind::scan) {
        entries.push_back({ListCommand::recover, "&Recover selected...", any_selected});
    }
    entries.push_back({ListCommand::copy_path, "&Copy path", any_selected});
    // Disabled when the list is empty or every row is already selected.
    entries.push_back({ListCommand::select_all, "Select &all", rows > 0 && selected < rows});
    if (kind != ListKind::scan) {
        entries.push_back({ListCommand::remove, "Re&move from the list", any_selected});
    }
    if (kind == ListKind::scan && warnings) {
        entries.push_back({ListCommand::show_warnings, "Show the scan's &warnings", true});
    }
    return entries;
}

std::string empty_list_hint(ListKind kind, const EmptyListState& state) {
    switch (kind) {
    case ListKind::scan:
        if (state.scanning) {
            return "Scanning: the deleted entries appear here when the scan ends.";
        }
        // Tested after scanning, so a running first scan shows its progress hint and not the
        // request to start one.
        if (!state.scanned) {
            return "Pick a drive and press Scan to list its deleted files and folders.";
        }
        // Entries exist but the list is empty, so the filters must be hiding them.
        return state.entries == 0 ? "The scan found no deleted files or folders."
                                  : "No entry matches the filter or the ticked status words.";
    case ListKind::recover:
        return "Pick entries on the Scan tab, then press \"Recover selected...\".";
    case ListKind::shred:
        return "Add files or folders with the buttons above, or drag them here from Explorer.";
    }
    return {};
}

std::string entry_path(const DeletedEntry& entry) {
    if (entry.folder.empty()) {
        return entry.name;
    }
    // A root folder such as "E:\" already ends in the separator; adding another would double it.
    if (entry.folder.back() == SEPARATOR) {
        return entry.folder + entry.name;
    }
    return entry.folder + SEPARATOR + entry.name;
}

std::string clipboard_lines(const std::vector<std::string>& paths) {
    std::string text;
    for (const std::string& path : paths) {
        text += path;
        // Every path gets a line end, the last one too; no paths give an empty text.
        text += "\r\n";
    }
    return text;
}

} // namespace quillmere::app
