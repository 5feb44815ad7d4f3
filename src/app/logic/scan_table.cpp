#include "app/logic/scan_table.hpp"

#include <algorithm>
#include <unordered_map>

#include "app/logic/lower_case.hpp"

namespace quillmere::app {

namespace {

// Status words not among the checkboxes' (none today) sort after them.
constexpr std::size_t UNLISTED_STATUS = 99;

// One position with the first eight bytes of its key as a number, so that most comparisons touch only
// this contiguous array instead of texts spread over memory.
struct KeyItem {
    std::uint64_t head;
    std::size_t position;
};

// The first eight bytes of `text`, big-endian, zero-padded: comparing heads orders as comparing the
// texts bytewise (by code point for UTF-8) whenever the heads differ.
std::uint64_t text_head(std::string_view text) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
    }
    return head;
}

// The positions of `keys` in key order; equal keys keep their position order.
std::vector<std::size_t> order_by_keys(const PackedTexts& keys) {
    std::vector<KeyItem> items(keys.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = {text_head(keys[i]), i};
    }
    std::sort(items.begin(), items.end(), [&keys](const KeyItem& a, const KeyItem& b) {
        if (a.head != b.head) {
            return a.head < b.head;
        }
        const int order = keys[a.position].compare(keys[b.position]);
        return order != 0 ? order < 0 : a.position < b.position;
    });
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        order[i] = items[i].position;
    }
    return order;
}

// Ranks from an order: each position's place, equal keys sharing one.
template <typename Same>
std::vector<std::uint32_t> ranks_in_order(const std::vector<std::size_t>& order, Same same) {
    std::vector<std::uint32_t> rank(order.size());
    std::uint32_t current = 0;
    for (std::size_t n = 0; n < order.size(); ++n) {
        if (n > 0 && !same(order[n - 1], order[n])) {
            ++current;
        }
        rank[order[n]] = current;
    }
    return rank;
}

// The distinct texts of one column, lower-cased and ranked once each.
SharedTexts share_texts(const std::vector<DeletedEntry>& entries, std::string DeletedEntry::*field) {
    SharedTexts shared;
    shared.text_of.resize(entries.size());
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::vector<std::string_view> distinct;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view text = entries[i].*field;
        const auto [found, added] = numbers.try_emplace(text, static_cast<std::uint32_t>(distinct.size()));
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
    const auto& keys = shared.keys;
    shared.key_rank = ranks_in_order(order_by_keys(keys),
                                     [&keys](std::size_t a, std::size_t b) { return keys[a] == keys[b]; });
    return shared;
}

// Ranks by (group, name): the name order split stably by group with a counting sort, so a column whose
// key has few values costs two passes over the entries rather than a sort.
std::vector<std::uint32_t> rank_by_group(const ScanTable& table, const std::vector<std::uint32_t>& group) {
    const auto& name_rank = table.ranks[static_cast<std::size_t>(ScanColumn::name)];
    const std::uint32_t groups = group.empty() ? 0 : *std::max_element(group.begin(), group.end()) + 1;
    std::vector<std::size_t> starts(std::size_t{groups} + 1, 0);
    for (const std::uint32_t g : group) {
        ++starts[g + 1];
    }
    for (std::size_t g = 1; g < starts.size(); ++g) {
        starts[g] += starts[g - 1];
    }
    std::vector<std::size_t> order(group.size());
    for (const std::size_t position : table.name_order) {
        order[starts[group[position]]++] = position;
    }
    return ranks_in_order(order, [&](std::size_t a, std::size_t b) {
        return group[a] == group[b] && name_rank[a] == name_rank[b];
    });
}

} // namespace

void PackedTexts::reserve(std::size_t count, std::size_t bytes) {
    starts_.reserve(count + 1);
    chars_.reserve(bytes);
}

void PackedTexts::push_lower(std::string_view text) {
    append_lower_text(text, chars_);
    starts_.push_back(chars_.size());
}

std::size_t status_rank(EntryStatus status) {
    for (std::size_t i = 0; i < std::size(STATUS_WORDS); ++i) {
        if (STATUS_WORDS[i] == status) {
            return i;
        }
    }
    return UNLISTED_STATUS;
}

std::shared_ptr<const ScanTable> make_scan_table(std::vector<DeletedEntry> entries) {
    auto table = std::make_shared<ScanTable>();
    table->entries = std::move(entries);
    const auto& all = table->entries;
    const std::size_t count = all.size();

    std::size_t name_bytes = 0;
    for (const DeletedEntry& entry : all) {
        name_bytes += entry.name.size();
    }
    table->name_keys.reserve(count, name_bytes);
    for (const DeletedEntry& entry : all) {
        table->name_keys.push_lower(entry.name);
    }
    const auto& names = table->name_keys;
    table->name_order = order_by_keys(names);
    table->ranks[static_cast<std::size_t>(ScanColumn::name)] = ranks_in_order(
        table->name_order, [&names](std::size_t a, std::size_t b) { return names[a] == names[b]; });

    table->folders = share_texts(all, &DeletedEntry::folder);
    const auto ranked_group = [count](const SharedTexts& shared) {
        std::vector<std::uint32_t> group(count);
        for (std::size_t i = 0; i < count; ++i) {
            group[i] = shared.key_rank[shared.text_of[i]];
        }
        return group;
    };
    table->ranks[static_cast<std::size_t>(ScanColumn::folder)] =
        rank_by_group(*table, ranked_group(table->folders));
    table->ranks[static_cast<std::size_t>(ScanColumn::notes)] =
        rank_by_group(*table, ranked_group(share_texts(all, &DeletedEntry::notes)));

    std::vector<std::uint32_t> status(count);
    for (std::size_t i = 0; i < count; ++i) {
        status[i] = static_cast<std::uint32_t>(std::min(status_rank(all[i].status), std::size(STATUS_WORDS)));
    }
    table->ranks[static_cast<std::size_t>(ScanColumn::status)] = rank_by_group(*table, status);
    return table;
}

} // namespace quillmere::app
