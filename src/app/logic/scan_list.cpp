/*
 * Decides which entries of a scan the list shows and in what order, and gives the text of each
 * cell. The entries stay in a shared, read-only table; filtering writes the positions that pass
 * into visible_, and sorting reorders only those positions. Row numbers are indexes into visible_,
 * so they lose their meaning after each filter run or sort. The filter setters only store their
 * value: apply_filters() must follow before the rows reflect it.
 */
#include "app/logic/scan_list.hpp"

#include <algorithm>
#include <cstdint>

#include "app/logic/formatters.hpp"
#include "app/logic/lower_case.hpp"
#include "app/logic/radix_sort.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// A static object, so that entries() can return a reference that stays valid when there is no
// table.
const std::vector<DeletedEntry>& no_entries() {
    static const std::vector<DeletedEntry> empty;
    return empty;
}

// Stable sort of `positions` by their ranks; descending keeps equal ranks in their previous order too.
void sort_positions(const ColumnRanks& rank, bool reverse, std::vector<std::size_t>& positions) {
    std::vector<Keyed<std::uint32_t>> items(positions.size());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        // Reversed, the ranks 0, 1, 2 become 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, and the ascending
        // sort puts rank 2 first. Equal ranks have equal complements, so stability holds in both
        // directions.
        const std::uint32_t key = rank[positions[i]];
        // Ranks fit in 32 bits, so their complement orders them backwards.
        items[i] = {reverse ? ~key : key, static_cast<std::uint32_t>(positions[i])};
    }
    radix_sort(items);
    for (std::size_t i = 0; i < items.size(); ++i) {
        positions[i] = items[i].position;
    }
}

} // namespace

ScanColumn scan_column(std::string_view word) {
    for (std::size_t i = 0; i < SCAN_COLUMN_WORDS.size(); ++i) {
        if (SCAN_COLUMN_WORDS[i] == word) {
            // The index is cast straight to the enum, so SCAN_COLUMN_WORDS must list its words in
            // the order of ScanColumn's values.
            return static_cast<ScanColumn>(i);
        }
    }
    return ScanColumn::name;
}

std::string notes_cell(const DeletedEntry& entry) {
    // Letter case is ignored: a folder's note "Folder moved" stays as it is, while "moved" becomes
    // "folder; moved".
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
    // The array starts out all false, which would hide every entry.
    shown_.fill(true);
}

void ScanList::set_table(std::shared_ptr<const ScanTable> table) {
    table_ = std::move(table);
    apply_filters();
}

const std::vector<DeletedEntry>& ScanList::entries() const {
    return table_ ? table_->entries() : no_entries();
}

void ScanList::set_status_shown(EntryStatus status, bool shown) {
    // at() throws for a rank beyond the four slots instead of writing past the array.
    shown_.at(status_rank(status)) = shown;
}

bool ScanList::status_shown(EntryStatus status) const {
    return shown_.at(status_rank(status));
}

void ScanList::apply_filters() {
    // Cleared before the table is tested, so that removing the table also empties the list.
    visible_.clear();
    if (!table_) {
        return;
    }
    const ScanTable& table = *table_;
    const std::string needle = lower_text(trim(filter_text_));
    std::vector<char> name_matches;
    std::vector<char> folder_matches;
    if (!needle.empty()) {
        name_matches.assign(table.size(), 0);
        table.name_keys().mark_containing(needle, name_matches);
        // Each distinct folder is searched once, not once for every entry in it.
        folder_matches.assign(table.folders().keys.size(), 0);
        table.folders().keys.mark_containing(needle, folder_matches);
    }
    const auto passes = [&](std::size_t i) {
        const std::uint8_t place = table.status_place(i);
        if (place >= shown_.size() || !shown_[place]) {
            return false;
        }
        if (!deep_finds_shown_ && table.deep_find(i)) {
            return false;
        }
        // The order matters: without filter text both match vectors are empty and must not be
        // indexed. A match in either the name or the folder is enough, and text_of leads from the
        // entry to its distinct folder.
        return needle.empty() || name_matches[i] != 0 || folder_matches[table.folders().text_of[i]] != 0;
    };
    visible_.reserve(table.size());
    // Filtering the entries in name order gives what a stable sort by name of the filtered entries gives.
    if (sort_column() == ScanColumn::name && !sort_reverse_) {
        for (const std::uint32_t i : table.name_order()) {
            if (passes(i)) {
                visible_.push_back(i);
            }
        }
        return;
    }
    // Positions are gathered in table order, so after the sort below entries with equal ranks
    // stand in table order.
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (passes(i)) {
            visible_.push_back(i);
        }
    }
    sort_visible();
}

// Sorts the rows as they stand without filtering again. As the sort is stable, ties keep the order
// of the previous column: sorting by name and then by folder leaves the names in order within each
// folder.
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
        sort_positions(table_->ranks(sort_column()), sort_reverse_, visible_);
    }
}

std::size_t ScanList::row_count() const {
    return visible_.size();
}

// `row` must be below row_count(), which is 0 while there is no table.
const DeletedEntry& ScanList::row_entry(std::size_t row) const {
    return table_->entries().at(visible_.at(row));
}

std::string ScanList::cell(std::size_t row, ScanColumn column) const {
    const DeletedEntry& entry = row_entry(row);
    switch (column) {
    case ScanColumn::name:
        return entry.name;
    case ScanColumn::folder:
        return entry.folder;
    case ScanColumn::size:
        // A folder's recorded size is that of its own index or entries, not of what it holds: a number
        // there would read as the size of the files inside.
        return entry.is_dir ? std::string() : human_size(entry.size_bytes);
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
    const std::size_t total = entries().size();
    const std::size_t intact = table_ ? table_->intact_count() : 0;
    std::string text = group_digits(total) + " deleted entries, " + group_digits(intact) + " intact";
    if (visible_.size() < total) {
        text = group_digits(visible_.size()) + " shown of " + text;
    }
    return text;
}

// Row numbers past the end are skipped, so a selection made before the list shrank does no harm.
// The entries are copied and stay valid when the table is replaced.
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
