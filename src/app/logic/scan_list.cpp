#include "app/logic/scan_list.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/lower_case.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

constexpr std::size_t UNLISTED_STATUS = 99;

std::size_t status_rank(EntryStatus status) {
    for (std::size_t i = 0; i < std::size(STATUS_WORDS); ++i) {
        if (STATUS_WORDS[i] == status) {
            return i;
        }
    }
    return UNLISTED_STATUS;
}

const std::vector<DeletedEntry>& no_entries() {
    static const std::vector<DeletedEntry> empty;
    return empty;
}

// Stable sort of `positions` by `less`; descending reverses the comparison and keeps equal keys in their
// previous order.
template <typename Less> void sort_positions(std::vector<std::size_t>& positions, Less less, bool reverse) {
    if (reverse) {
        std::stable_sort(positions.begin(), positions.end(),
                         [&](std::size_t a, std::size_t b) { return less(b, a); });
    } else {
        std::stable_sort(positions.begin(), positions.end(), less);
    }
}

// Compares a pair of keys by its first member, then by the entries' lower-cased names.
bool then_by_name(int order, const EntryKeys& a, const EntryKeys& b) {
    return order != 0 ? order < 0 : a.name < b.name;
}

void sort_by_column(const ScanTable& table, ScanColumn column, bool reverse,
                    std::vector<std::size_t>& positions) {
    const auto& e = table.entries;
    const auto& k = table.keys;
    switch (column) {
    case ScanColumn::folder:
        sort_positions(
            positions,
            [&](std::size_t a, std::size_t b) {
                return then_by_name(k[a].folder.compare(k[b].folder), k[a], k[b]);
            },
            reverse);
        return;
    case ScanColumn::size:
        sort_positions(
            positions, [&](std::size_t a, std::size_t b) { return e[a].size_bytes < e[b].size_bytes; },
            reverse);
        return;
    case ScanColumn::modified:
        // No time counts as the earliest possible time, which is how an empty optional compares.
        sort_positions(
            positions, [&](std::size_t a, std::size_t b) { return e[a].modified < e[b].modified; }, reverse);
        return;
    case ScanColumn::status:
        sort_positions(
            positions,
            [&](std::size_t a, std::size_t b) {
                const std::size_t ra = status_rank(e[a].status);
                const std::size_t rb = status_rank(e[b].status);
                return ra != rb ? ra < rb : k[a].name < k[b].name;
            },
            reverse);
        return;
    case ScanColumn::notes:
        sort_positions(
            positions,
            [&](std::size_t a, std::size_t b) {
                return then_by_name(k[a].notes.compare(k[b].notes), k[a], k[b]);
            },
            reverse);
        return;
    case ScanColumn::name:
        break;
    }
    sort_positions(
        positions, [&](std::size_t a, std::size_t b) { return k[a].name < k[b].name; }, reverse);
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

std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries) {
    auto table = std::make_shared<ScanTable>();
    table->keys.reserve(entries.size());
    for (const DeletedEntry& entry : entries) {
        table->keys.push_back({lower_text(entry.name), lower_text(entry.folder), lower_text(entry.notes)});
    }
    table->entries = std::move(entries);
    return table;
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
    const auto& keys = table_->keys;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t rank = status_rank(entries[i].status);
        if (rank >= shown_.size() || !shown_[rank]) {
            continue;
        }
        if (!needle.empty() && keys[i].name.find(needle) == std::string::npos &&
            keys[i].folder.find(needle) == std::string::npos) {
            continue;
        }
        visible_.push_back(i);
    }
    sort_visible();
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
