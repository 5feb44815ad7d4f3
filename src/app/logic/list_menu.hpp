// What the window's three lists offer besides their rows: the entries of a list's context menu, the hint
// an empty list shows in its middle, and the text "Copy path" puts on the clipboard.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::app {

enum class ListKind { scan, recover, shred };

// The commands of a list's context menu; their values are the menu's item ids (0 means none chosen).
enum class ListCommand : unsigned { recover = 1, copy_path, select_all, remove, show_warnings };

struct ListMenuEntry {
    ListCommand command;
    // With an access key marked by '&'.
    std::string caption;
    bool enabled = true;
};

// What the list's menu offers, given how many rows it has, how many are selected, and whether the scan
// gave warnings (the Scan list's menu then shows them, as F8 does).
std::vector<ListMenuEntry> list_menu(ListKind kind, std::size_t rows, std::size_t selected, bool warnings);

// The state an empty list's hint describes.
struct EmptyListState {
    bool scanned = false;    // a scan has finished (Scan list)
    bool scanning = false;   // a scan is running (Scan list)
    std::size_t entries = 0; // the scan's entries before the filters (Scan list)
};

// The sentence an empty list shows centred in its body.
std::string empty_list_hint(ListKind kind, const EmptyListState& state);

// Where a deleted entry lay on its volume: its folder and its name, joined by one backslash.
std::string entry_path(const DeletedEntry& entry);

// The lines "Copy path" puts on the clipboard, one path a line with Windows line ends.
std::string clipboard_lines(const std::vector<std::string>& paths);

} // namespace quillmere::app
