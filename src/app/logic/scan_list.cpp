#include "app/logic/scan_list.hpp"

#include <algorithm>
#include <cstdint>

#include "app/logic/formatters.hpp"
#include "app/logic/lower_case.hpp"
#include "quillmere/deep.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

const std::vector<DeletedEntry>& no_entries() {
    static const std::vector<DeletedEntry> empty;
    return empty;
}

// One position with its sort key as a number, so that comparisons touch only this contiguous array.
struct SortItem {
    std::uint64_t key;
    std::size_t position;
};

// Microseconds since the earliest possible time, shifted so that no time sorts first.
std::uint64_t time_key(const std::optional<DateTime>& when) {
    if (!when) {
        return 0;
    }
    const auto count = when->time_since_epoch().count();
    return static_cast<std::uint64_t>(count) + (std::uint64_t{1} << 63) + 1;
}

// Stable sort of `positions` by `key_of`; descending keeps equal keys in their previous order too.
template <typename Key> void sort_positions(std::vector<std::size_t>& positions, Key key_of, bool reverse) {
    std::vector<SortItem> items;
    items.reserve(positions.size());
    for (std::size_t position : positions) {
        items.push_back({key_of(position), position});
    }
    if (reverse) {
        std::stable_sort(items.begin(), items.end(),
                         [](const SortItem& a, const SortItem& b) { return a.key > b.key; });
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        positions[i] = items[i].position;
    }
}

void sort_by_column(const ScanTable& table, ScanColumn column, bool reverse,
                    std::vector<std::size_t>& positions) {
    const auto& e = table.entries;
    switch (column) {
    case ScanColumn::size:
        sort_positions(
            positions, [&](std::size_t p) { return e[p].size_bytes; }, reverse);
        return;
    case ScanColumn::modified:
        sort_positions(
            positions, [&](std::size_t p) { return time_key(e[p].modified); }, reverse);
        return;
    default: {
        // Text columns sort by the ranks computed with the table.
        const auto& rank = table.ranks.at(static_cast<std::size_t>(column));
        sort_positions(
            positions, [&](std::size_t p) { return std::uint64_t{rank[p]}; }, reverse);
        return;
    }
    }
}

} // namespace

ScanColumn scan_column(std::string_view word) {
    for (std::size_t i = 0; i < SCAN_COLUMN_WORDS.size(); ++i) {
        if (SCAN_COLUMN_WORDS[i] == word) {
            return static_cast<ScanColumn>(i);
        }
    }
    return ScanColumn::name;
}

std::string notes_cell(const DeletedEntry& entry) {
    if (!entry.is_dir || lower_text(entry.notes.substr(0, 6)) == "folder") {
        return entry.notes;
    }
    return entry.notes.empty() ? std::string("folder") : "folder; " + entry.notes;
}

unsigned status_color(EntryStatus status) {
    switch (status) {
    case EntryStatus::intact:
        return 0x1a7f37;
    case EntryStatus::partly_overwritten:
        return 0xb7791f;
    case EntryStatus::overwritten:
        return 0x8a8a8a;
    case EntryStatus::unknown:
        break;
    }
    return 0x555555;
}

ScanList::ScanList() {
    shown_.fill(true);
}

void ScanList::set_table(std::shared_ptr<const ScanTable> table) {
    table_ = std::move(table);
    apply_filters();
}

const std::vector<DeletedEntry>& ScanList::entries() const {
    return table_ ? table_->entries : no_entries();
}

void ScanList::set_status_shown(EntryStatus status, bool shown) {
    shown_.at(status_rank(status)) = shown;
}

bool ScanList::status_shown(EntryStatus status) const {
    return shown_.at(status_rank(status));
}

void ScanList::apply_filters() {
    visible_.clear();
    if (!table_) {
        return;
    }
    const std::string needle = lower_text(trim(filter_text_));
    const auto& entries = table_->entries;
    const auto& names = table_->name_keys;
    const auto& folders = table_->folders;
    // Each distinct folder is searched once, not once for every entry in it.
    std::vector<char> folder_matches(folders.keys.size(), 1);
    if (!needle.empty()) {
        for (std::size_t f = 0; f < folders.keys.size(); ++f) {
            folder_matches[f] = folders.keys[f].find(needle) != std::string_view::npos ? 1 : 0;
        }
    }
    // Filtering the entries in name order gives what a stable sort by name of the filtered entries gives.
    const bool in_name_order = sort_column() == ScanColumn::name && !sort_reverse_;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const std::size_t i = in_name_order ? table_->name_order[n] : n;
        const std::size_t rank = status_rank(entries[i].status);
        if (rank >= shown_.size() || !shown_[rank]) {
            continue;
        }
        if (!deep_finds_shown_ && deep::is_deep_ref(entries[i].ref)) {
            continue;
        }
        if (!needle.empty() && folder_matches[folders.text_of[i]] == 0 &&
            names[i].find(needle) == std::string_view::npos) {
            continue;
        }
        visible_.push_back(i);
    }
    if (!in_name_order) {
        sort_visible();
    }
}

void ScanList::sort_by(std::string_view column) {
    if (column == sort_word_) {
        sort_reverse_ = !sort_reverse_;
    } else {
        sort_word_ = std::string(column);
        sort_reverse_ = false;
    }
    sort_visible();
}

void ScanList::sort_visible() {
    if (table_) {
        sort_by_column(*table_, sort_column(), sort_reverse_, visible_);
    }
}

std::size_t ScanList::row_count() const {
    return std::min(visible_.size(), MAX_ROWS);
}

const DeletedEntry& ScanList::row_entry(std::size_t row) const {
    return table_->entries.at(visible_.at(row));
}

std::string ScanList::cell(std::size_t row, ScanColumn column) const {
    const DeletedEntry& entry = row_entry(row);
    switch (column) {
    case ScanColumn::name:
        return entry.name;
    case ScanColumn::folder:
        return entry.folder;
    case ScanColumn::size:
        return human_size(entry.size_bytes);
    case ScanColumn::modified:
        return format_time(entry.modified);
    case ScanColumn::status:
        return std::string(to_text(entry.status));
    case ScanColumn::notes:
        break;
    }
    return notes_cell(entry);
}

std::string ScanList::count_text() const {
    const auto& all = entries();
    const auto intact = static_cast<std::uint64_t>(std::count_if(
        all.begin(), all.end(), [](const DeletedEntry& e) { return e.status == EntryStatus::intact; }));
    std::string text = group_digits(all.size()) + " deleted entries, " + group_digits(intact) + " intact";
    if (visible_.size() < all.size()) {
        text = group_digits(visible_.size()) + " shown of " + text;
    }
    if (visible_.size() > MAX_ROWS) {
        text += " (first " + group_digits(MAX_ROWS) + " listed; narrow the filter)";
    }
    return text;
}

std::vector<DeletedEntry> ScanList::selected_entries(const std::vector<std::size_t>& rows) const {
    std::vector<DeletedEntry> chosen;
    chosen.reserve(rows.size());
    for (std::size_t row : rows) {
        if (row < row_count()) {
            chosen.push_back(row_entry(row));
        }
    }
    return chosen;
}

} // namespace quillmere::app
