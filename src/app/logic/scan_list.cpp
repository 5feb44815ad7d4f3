#include "app/logic/scan_list.hpp"

#include <algorithm>
#include <cstdint>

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

// One position with the leading part of its sort key as a number, so that most comparisons touch only
// this contiguous array instead of strings spread over memory.
struct SortItem {
    std::uint64_t head;
    std::size_t position;
};

// The first eight bytes of `text`, big-endian, zero-padded: comparing heads orders as comparing the
// texts bytewise (by code point for UTF-8) whenever the heads differ.
std::uint64_t text_head(const std::string& text) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
    }
    return head;
}

// Microseconds since the earliest possible time, shifted so that no time sorts first.
std::uint64_t time_head(const std::optional<DateTime>& when) {
    if (!when) {
        return 0;
    }
    const auto count = when->time_since_epoch().count();
    return static_cast<std::uint64_t>(count) + (std::uint64_t{1} << 63) + 1;
}

// Stable sort of `positions`: by `head_of`, then, for equal heads, by `tie_less` over the positions.
// Descending reverses both comparisons and keeps equal keys in their previous order.
template <typename Head, typename TieLess>
void sort_positions(std::vector<std::size_t>& positions, Head head_of, TieLess tie_less, bool reverse) {
    std::vector<SortItem> items;
    items.reserve(positions.size());
    for (std::size_t position : positions) {
        items.push_back({head_of(position), position});
    }
    const auto less = [&](const SortItem& a, const SortItem& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        return tie_less(a.position, b.position);
    };
    if (reverse) {
        std::stable_sort(items.begin(), items.end(),
                         [&](const SortItem& a, const SortItem& b) { return less(b, a); });
    } else {
        std::stable_sort(items.begin(), items.end(), less);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        positions[i] = items[i].position;
    }
}

// The order of a text column by comparing its texts: used once per scan to rank the entries.
void sort_by_texts(const ScanTable& table, ScanColumn column, std::vector<std::size_t>& positions) {
    const auto& e = table.entries;
    const auto& k = table.keys;
    const auto by_name = [&](std::size_t a, std::size_t b) { return k[a].name < k[b].name; };
    switch (column) {
    case ScanColumn::folder:
        sort_positions(
            positions, [&](std::size_t p) { return text_head(k[p].folder); },
            [&](std::size_t a, std::size_t b) {
                const int order = k[a].folder.compare(k[b].folder);
                return order != 0 ? order < 0 : by_name(a, b);
            },
            false);
        return;
    case ScanColumn::status:
        // The status's place in the top byte, the name's first seven bytes below it.
        sort_positions(
            positions,
            [&](std::size_t p) {
                return (static_cast<std::uint64_t>(status_rank(e[p].status)) << 56) |
                       (text_head(k[p].name) >> 8);
            },
            [&](std::size_t a, std::size_t b) {
                const std::size_t ra = status_rank(e[a].status);
                const std::size_t rb = status_rank(e[b].status);
                return ra != rb ? ra < rb : by_name(a, b);
            },
            false);
        return;
    case ScanColumn::notes:
        sort_positions(
            positions, [&](std::size_t p) { return text_head(k[p].notes); },
            [&](std::size_t a, std::size_t b) {
                const int order = k[a].notes.compare(k[b].notes);
                return order != 0 ? order < 0 : by_name(a, b);
            },
            false);
        return;
    default:
        sort_positions(
            positions, [&](std::size_t p) { return text_head(k[p].name); }, by_name, false);
        return;
    }
}

// True when two entries have the same key in a text column.
bool same_text_key(const ScanTable& table, ScanColumn column, std::size_t a, std::size_t b) {
    const auto& k = table.keys;
    switch (column) {
    case ScanColumn::folder:
        return k[a].folder == k[b].folder && k[a].name == k[b].name;
    case ScanColumn::status:
        return status_rank(table.entries[a].status) == status_rank(table.entries[b].status) &&
               k[a].name == k[b].name;
    case ScanColumn::notes:
        return k[a].notes == k[b].notes && k[a].name == k[b].name;
    default:
        return k[a].name == k[b].name;
    }
}

bool is_text_column(ScanColumn column) {
    return column != ScanColumn::size && column != ScanColumn::modified;
}

void sort_by_column(const ScanTable& table, ScanColumn column, bool reverse,
                    std::vector<std::size_t>& positions) {
    const auto& e = table.entries;
    const auto equal = [](std::size_t, std::size_t) { return false; };
    switch (column) {
    case ScanColumn::size:
        sort_positions(
            positions, [&](std::size_t p) { return e[p].size_bytes; }, equal, reverse);
        return;
    case ScanColumn::modified:
        sort_positions(
            positions, [&](std::size_t p) { return time_head(e[p].modified); }, equal, reverse);
        return;
    default: {
        const auto& rank = table.ranks.at(static_cast<std::size_t>(column));
        sort_positions(
            positions, [&](std::size_t p) { return std::uint64_t{rank[p]}; }, equal, reverse);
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

std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries) {
    auto table = std::make_shared<ScanTable>();
    table->keys.reserve(entries.size());
    for (const DeletedEntry& entry : entries) {
        table->keys.push_back({lower_text(entry.name), lower_text(entry.folder), lower_text(entry.notes)});
    }
    table->entries = std::move(entries);
    const std::size_t count = table->entries.size();
    for (std::size_t c = 0; c < SCAN_COLUMN_COUNT; ++c) {
        const auto column = static_cast<ScanColumn>(c);
        if (!is_text_column(column)) {
            continue;
        }
        std::vector<std::size_t> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = i;
        }
        sort_by_texts(*table, column, order);
        auto& rank = table->ranks.at(c);
        rank.resize(count);
        std::uint32_t current = 0;
        for (std::size_t n = 0; n < count; ++n) {
            if (n > 0 && !same_text_key(*table, column, order[n - 1], order[n])) {
                ++current;
            }
            rank[order[n]] = current;
        }
        if (column == ScanColumn::name) {
            table->name_order = std::move(order);
        }
    }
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
    // Filtering the entries in name order gives what a stable sort by name of the filtered entries gives.
    const bool in_name_order = sort_column() == ScanColumn::name && !sort_reverse_;
    for (std::size_t n = 0; n < entries.size(); ++n) {
        const std::size_t i = in_name_order ? table_->name_order[n] : n;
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
