// The entries of one scan with what the Scan list needs to filter and sort them quickly. The scan worker
// builds only what the first screen needs (lower-cased names and the name order); every other column's
// sort key is built once, the first time that column is sorted or filtered. The table is then shared
// read-only between threads: the lazily built keys are guarded by one-time initialisation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/packed_texts.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere::app {

enum class ScanColumn { name, folder, size, modified, status, notes };
inline constexpr std::size_t SCAN_COLUMN_COUNT = 6;
inline constexpr std::array<std::string_view, SCAN_COLUMN_COUNT> SCAN_COLUMN_WORDS = {
    "name", "folder", "size", "modified", "status", "notes"};

// A column whose texts repeat from entry to entry (many files share a folder; most notes are one of a few
// sentences): each distinct text is lower-cased and ordered once, and the entries refer to it by number.
struct SharedTexts {
    // Per entry, the number of its text.
    std::vector<std::uint32_t> text_of;
    // The lower-cased distinct texts, by number.
    PackedTexts keys;
    // Per distinct text, its place in key order (equal keys, equal places).
    std::vector<std::uint32_t> key_rank;
};

// Per entry, its rank in one column's order: by the column's key, then (text columns but name) by name;
// equal keys, equal ranks. Sorting the rows of any column is then sorting numbers.
using ColumnRanks = std::vector<std::uint32_t>;

class ScanTable {
public:
    // Takes the entries and builds what the first screen needs, using the available cores.
    explicit ScanTable(std::vector<DeletedEntry> entries);

    [[nodiscard]] const std::vector<DeletedEntry>& entries() const { return entries_; }
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    // The lower-cased names, by entry position.
    [[nodiscard]] const PackedTexts& name_keys() const { return name_keys_; }
    // The positions of the entries in name order: the list's first sort.
    [[nodiscard]] const std::vector<std::uint32_t>& name_order() const { return name_order_; }
    // Per entry, the place of its status among the checkboxes' words (STATUS_WORDS' size for another).
    [[nodiscard]] std::uint8_t status_place(std::size_t position) const { return status_place_[position]; }
    // Whether only the deep scan found the entry.
    [[nodiscard]] bool deep_find(std::size_t position) const { return deep_find_[position] != 0; }
    [[nodiscard]] std::size_t intact_count() const { return intact_count_; }

    // The distinct folders, built on first use.
    [[nodiscard]] const SharedTexts& folders() const;
    // One column's ranks, built on first use.
    [[nodiscard]] const ColumnRanks& ranks(ScanColumn column) const;

private:
    ColumnRanks build_ranks(ScanColumn column) const;

    std::vector<DeletedEntry> entries_;
    PackedTexts name_keys_;
    std::vector<std::uint32_t> name_order_;
    std::vector<std::uint8_t> status_place_;
    std::vector<std::uint8_t> deep_find_;
    std::size_t intact_count_ = 0;

    mutable std::once_flag folders_built_;
    mutable SharedTexts folders_;
    mutable std::array<std::once_flag, SCAN_COLUMN_COUNT> ranks_built_;
    mutable std::array<ColumnRanks, SCAN_COLUMN_COUNT> ranks_;
};

// Moves the entries into a table (see ScanTable).
std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries);

// The rank of a status word in the Show checkboxes' order; 99 for a word not among them.
std::size_t status_rank(EntryStatus status);

} // namespace quillmere::app
