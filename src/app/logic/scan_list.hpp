// The Scan tab's list model: the entries of the last scan, the filter (text and status words), the sort
// and the rows it shows. Filter and sort work on a vector of positions; the entries never move, so a
// virtual list view draws any row straight from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/scan_table.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere::app {

// The column a word names; an unknown word sorts by name.
ScanColumn scan_column(std::string_view word);

// The Notes cell: a folder entry says "folder" first unless its notes already do.
std::string notes_cell(const DeletedEntry& entry);

// The text colour of a row, as 0xRRGGBB.
unsigned status_color(EntryStatus status);

class ScanList {
public:
    ScanList();

    // Replaces the entries (none: no scan) and runs the filters.
    void set_table(std::shared_ptr<const ScanTable> table);
    [[nodiscard]] const std::vector<DeletedEntry>& entries() const;

    void set_filter_text(std::string text) { filter_text_ = std::move(text); }
    [[nodiscard]] const std::string& filter_text() const { return filter_text_; }
    void set_status_shown(EntryStatus status, bool shown);
    [[nodiscard]] bool status_shown(EntryStatus status) const;
    // Whether the entries that only the deep scan found (their references are the deep scan's) are shown.
    void set_deep_finds_shown(bool shown) { deep_finds_shown_ = shown; }
    [[nodiscard]] bool deep_finds_shown() const { return deep_finds_shown_; }

    // Recomputes the visible positions from the filters, then sorts them.
    void apply_filters();
    // Sorts by `column`: the current column flips the direction, another one sorts ascending.
    void sort_by(std::string_view column);
    [[nodiscard]] ScanColumn sort_column() const { return scan_column(sort_word_); }
    [[nodiscard]] bool sort_reverse() const { return sort_reverse_; }

    // The positions in `entries()` that pass the filters, in display order.
    [[nodiscard]] const std::vector<std::size_t>& visible() const { return visible_; }
    // The number of rows listed: every visible entry (the list view asks only for the rows it draws).
    [[nodiscard]] std::size_t row_count() const;
    [[nodiscard]] const DeletedEntry& row_entry(std::size_t row) const;
    // The text of one cell, as the list shows it.
    [[nodiscard]] std::string cell(std::size_t row, ScanColumn column) const;

    // "1,234 deleted entries, 56 intact", with "N shown of " in front when a filter hides some.
    [[nodiscard]] std::string count_text() const;

    // The entries behind the given rows, in the order given.
    [[nodiscard]] std::vector<DeletedEntry> selected_entries(const std::vector<std::size_t>& rows) const;

private:
    void sort_visible();

    std::shared_ptr<const ScanTable> table_;
    std::string filter_text_;
    std::array<bool, 4> shown_{};
    bool deep_finds_shown_ = true;
    std::vector<std::size_t> visible_;
    // The column word last clicked; a word that names no column sorts by name.
    std::string sort_word_ = "name";
    bool sort_reverse_ = false;
};

} // namespace quillmere::app
