// The entries of one scan with what the Scan list needs to filter and sort them quickly: lower-cased
// keys, the name order, and every entry's rank in each text column's order. Built once per scan on the
// scan worker, then shared read-only with the window thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::app {

enum class ScanColumn { name, folder, size, modified, status, notes };
inline constexpr std::size_t SCAN_COLUMN_COUNT = 6;
inline constexpr std::array<std::string_view, SCAN_COLUMN_COUNT> SCAN_COLUMN_WORDS = {
    "name", "folder", "size", "modified", "status", "notes"};

// Texts stored one after another in one buffer: a million keys cost a few allocations, not a million.
class PackedTexts {
public:
    void reserve(std::size_t count, std::size_t bytes);
    // Appends the lower-cased form of `text`.
    void push_lower(std::string_view text);
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        return std::string_view(chars_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    [[nodiscard]] std::size_t size() const { return starts_.size() - 1; }

private:
    std::string chars_;
    std::vector<std::size_t> starts_{0};
};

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

struct ScanTable {
    std::vector<DeletedEntry> entries;
    PackedTexts name_keys;
    SharedTexts folders;
    // The positions of the entries in name order: the list's first sort.
    std::vector<std::size_t> name_order;
    // For each text column (name, folder, status, notes), every entry's rank in that column's order: by
    // the column's key, then by name; equal keys, equal ranks. A click on a heading sorts numbers.
    std::array<std::vector<std::uint32_t>, SCAN_COLUMN_COUNT> ranks;
};

// Moves the entries into a table and computes its keys and ranks.
std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries);

// The rank of a status word in the Show checkboxes' order; 99 for a word not among them.
std::size_t status_rank(EntryStatus status);

} // namespace quillmere::app
