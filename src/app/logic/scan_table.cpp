#include "app/logic/scan_table.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "app/logic/bulk_list.hpp"
#include "app/logic/lower_case.hpp"
#include "app/logic/radix_sort.hpp"
#include "app/logic/text_order.hpp"
#include "quillmere/deep.hpp"

namespace quillmere::app {

namespace {

// Status words not among the checkboxes' (none today) sort after them.
constexpr std::size_t UNLISTED_STATUS = 99;
// Below this many entries a second thread costs more than it saves.
constexpr std::size_t PARALLEL_MIN_ENTRIES = 1U << 16;

// Microseconds since the earliest possible time, shifted so that no time sorts first.
std::uint64_t time_key(const std::optional<DateTime>& when) {
    if (!when) {
        return 0;
    }
    const auto count = when->time_since_epoch().count();
    return static_cast<std::uint64_t>(count) + (std::uint64_t{1} << 63) + 1;
}

std::uint32_t narrow(std::size_t value) {
    return static_cast<std::uint32_t>(value);
}

// Ranks from an order: each position's place, equal neighbours sharing one.
template <typename Item, typename Same>
ColumnRanks ranks_in_order(const std::vector<Item>& order, Same same) {
    auto rank = bulk_list<std::uint32_t>(order.size());
    std::uint32_t current = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        if (n > 0 && !same(order[n - 1], order[n])) {
            ++current;
        }
        rank[order[n].position] = current;
    }
    return rank;
}

ColumnRanks text_ranks(const PackedTexts& keys, const std::vector<Keyed<std::uint64_t>>& order) {
    return ranks_in_order(
        order, [&keys](const auto& a, const auto& b) { return keys[a.position] == keys[b.position]; });
}

std::size_t name_bytes(const std::vector<DeletedEntry>& entries, std::size_t first, std::size_t last) {
    std::size_t bytes = 0;
    for (std::size_t i = first; i < last; ++i) {
        bytes += entries[i].name.size();
    }
    return bytes;
}

// Appends the lower-cased names of entries [first, last) to `names`.
void lower_names(const std::vector<DeletedEntry>& entries, std::size_t first, std::size_t last,
                 PackedTexts& names) {
    for (std::size_t i = first; i < last; ++i) {
        names.push_lower(entries[i].name);
    }
}

// All names lower-cased, the second half on a thread of its own when there are many.
PackedTexts lower_all_names(const std::vector<DeletedEntry>& entries) {
    const std::size_t count = entries.size();
    PackedTexts names;
    // Lower-casing keeps the length of nearly every text: the original lengths are the room to reserve.
    names.reserve(count, name_bytes(entries, 0, count));
    if (count < PARALLEL_MIN_ENTRIES || std::thread::hardware_concurrency() < 2) {
        lower_names(entries, 0, count, names);
        return names;
    }
    const std::size_t half = count / 2;
    PackedTexts second;
    {
        const std::jthread helper([&] {
            second.reserve(count - half, name_bytes(entries, half, count));
            lower_names(entries, half, count, second);
        });
        lower_names(entries, 0, half, names);
    }
    names.append(second);
    return names;
}

// The distinct texts of one column, lower-cased and ranked once each.
SharedTexts share_texts(const std::vector<DeletedEntry>& entries, std::string DeletedEntry::*field) {
    SharedTexts shared;
    shared.text_of = bulk_list<std::uint32_t>(entries.size());
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::vector<std::string_view> distinct;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view text = entries[i].*field;
        // A folder walk lists a folder's entries one after another: the same text as the last one costs
        // a comparison, not a hash.
        if (i > 0 && text == std::string_view(entries[i - 1].*field)) {
            shared.text_of[i] = shared.text_of[i - 1];
            continue;
        }
        const auto [found, added] = numbers.try_emplace(text, narrow(distinct.size()));
        if (added) {
            distinct.push_back(text);
            bytes += text.size();
        }
        shared.text_of[i] = found->second;
    }
    shared.keys.reserve(distinct.size(), bytes);
    for (const std::string_view text : distinct) {
        shared.keys.push_lower(text);
    }
    shared.key_rank = text_ranks(shared.keys, order_texts(shared.keys));
    return shared;
}

// Ranks by (group, name): the name order split stably by group with a counting sort, so a column whose
// key has few values costs two passes over the entries rather than a sort.
ColumnRanks rank_by_group(const std::vector<std::uint32_t>& name_order, const ColumnRanks& name_rank,
                          const std::vector<std::uint32_t>& group) {
    const std::uint32_t groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;
    std::vector<std::size_t> starts(std::size_t{groups} + 1, 0);
    for (const std::uint32_t g : group) {
        ++starts[g + 1];
    }
    for (std::size_t g = 1; g < starts.size(); ++g) {
        starts[g] += starts[g - 1];
    }
    auto order = bulk_list<Keyed<std::uint32_t>>(group.size());
    for (const std::uint32_t position : name_order) {
        order[starts[group[position]]++] = {group[position], position};
    }
    return ranks_in_order(order, [&name_rank](const auto& a, const auto& b) {
        return a.key == b.key && name_rank[a.position] == name_rank[b.position];
    });
}

// Ranks by a number computed from each entry.
template <typename KeyOf> ColumnRanks rank_by_number(const std::vector<DeletedEntry>& entries, KeyOf key_of) {
    auto items = bulk_list<Keyed<std::uint64_t>>(entries.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = {key_of(entries[i]), narrow(i)};
    }
    radix_sort(items);
    return ranks_in_order(items, [](const auto& a, const auto& b) { return a.key == b.key; });
}

} // namespace

std::size_t status_rank(EntryStatus status) {
    for (std::size_t i = 0; i < std::size(STATUS_WORDS); ++i) {
        if (STATUS_WORDS[i] == status) {
            return i;
        }
    }
    return UNLISTED_STATUS;
}

ScanTable::ScanTable(std::vector<DeletedEntry> entries) : entries_(std::move(entries)) {
    if (entries_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("the scan found more entries than the list can hold");
    }
    const std::size_t count = entries_.size();
    status_place_ = bulk_list<std::uint8_t>(count);
    deep_find_ = bulk_list<std::uint8_t>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const DeletedEntry& entry = entries_[i];
        status_place_[i] =
            static_cast<std::uint8_t>(std::min(status_rank(entry.status), std::size(STATUS_WORDS)));
        deep_find_[i] = deep::is_deep_ref(entry.ref) ? 1 : 0;
        intact_count_ += entry.status == EntryStatus::intact ? 1 : 0;
    }
    name_keys_ = lower_all_names(entries_);
    const auto order = order_texts(name_keys_);
    name_order_ = bulk_list<std::uint32_t>(count);
    for (std::size_t n = 0; n < count; ++n) {
        name_order_[n] = order[n].position;
    }
    std::call_once(ranks_built_[static_cast<std::size_t>(ScanColumn::name)], [&] {
        ranks_[static_cast<std::size_t>(ScanColumn::name)] = text_ranks(name_keys_, order);
    });
}

const SharedTexts& ScanTable::folders() const {
    std::call_once(folders_built_, [this] { folders_ = share_texts(entries_, &DeletedEntry::folder); });
    return folders_;
}

const ColumnRanks& ScanTable::ranks(ScanColumn column) const {
    const auto index = static_cast<std::size_t>(column);
    std::call_once(ranks_built_.at(index), [&] { ranks_[index] = build_ranks(column); });
    return ranks_[index];
}

ColumnRanks ScanTable::build_ranks(ScanColumn column) const {
    const ColumnRanks& name_rank = ranks(ScanColumn::name);
    const auto by_shared_text = [&](const SharedTexts& shared) {
        auto group = bulk_list<std::uint32_t>(size());
        for (std::size_t i = 0; i < group.size(); ++i) {
            group[i] = shared.key_rank[shared.text_of[i]];
        }
        return rank_by_group(name_order_, name_rank, group);
    };
    switch (column) {
    case ScanColumn::folder:
        return by_shared_text(folders());
    case ScanColumn::notes:
        return by_shared_text(share_texts(entries_, &DeletedEntry::notes));
    case ScanColumn::status:
        return rank_by_group(name_order_, name_rank,
                             std::vector<std::uint32_t>(status_place_.begin(), status_place_.end()));
    case ScanColumn::size:
        return rank_by_number(entries_, [](const DeletedEntry& e) { return e.size_bytes; });
    case ScanColumn::modified:
        return rank_by_number(entries_, [](const DeletedEntry& e) { return time_key(e.modified); });
    case ScanColumn::name:
        break;
    }
    return name_rank;
}

std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries) {
    return std::make_shared<const ScanTable>(std::move(entries));
}

} // namespace quillmere::app
