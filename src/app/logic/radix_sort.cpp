#include "app/logic/radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/bulk_memory.hpp"

namespace quillmere::app {

namespace {

constexpr unsigned DIGIT_BITS = 8;
constexpr std::size_t DIGIT_VALUES = std::size_t{1} << DIGIT_BITS;
constexpr unsigned DIGIT_MASK = DIGIT_VALUES - 1;
// Below this many items a second thread costs more than it saves.
constexpr std::size_t PARALLEL_MIN_ITEMS = std::size_t{1} << 16;

template <typename Key> unsigned digit(Key key, std::size_t place) {
    return static_cast<unsigned>(key >> (place * DIGIT_BITS)) & DIGIT_MASK;
}

// Least significant digit first: each pass is a stable counting sort by one byte, so after the last pass
// the items are ordered by the whole key and equal keys are still in their first order.
template <typename Key> void sort_by_digits(std::span<Keyed<Key>> items) {
    constexpr std::size_t PLACES = sizeof(Key);
    using Counts = std::array<std::size_t, DIGIT_VALUES>;
    std::array<Counts, PLACES> counts{};
    for (const Keyed<Key>& item : items) {
        for (std::size_t place = 0; place < PLACES; ++place) {
            ++counts[place][digit(item.key, place)];
        }
    }
    std::vector<Keyed<Key>> buffer;
    std::span<Keyed<Key>> from = items;
    for (std::size_t place = 0; place < PLACES && !items.empty(); ++place) {
        Counts& next = counts[place];
        if (next[digit(items.front().key, place)] == items.size()) {
            continue; // every key has this byte in common
        }
        std::size_t start = 0;
        for (std::size_t& count : next) {
            const std::size_t here = count;
            count = start;
            start += here;
        }
        if (buffer.empty()) {
            platform::reserve_bulk(buffer, items.size());
            buffer.resize(items.size());
        }
        const std::span<Keyed<Key>> to = from.data() == items.data() ? std::span(buffer) : items;
        for (const Keyed<Key>& item : from) {
            to[next[digit(item.key, place)]++] = item;
        }
        from = to;
    }
    if (from.data() != items.data()) {
        std::copy(from.begin(), from.end(), items.begin());
    }
}

// With many items and a second core, each half is sorted on a thread of its own and the halves merged:
// the merge takes from the first half on equal keys, so the sort stays stable.
template <typename Key> void sort_on_cores(std::span<Keyed<Key>> items) {
    if (items.size() < PARALLEL_MIN_ITEMS || std::thread::hardware_concurrency() < 2) {
        sort_by_digits(items);
        return;
    }
    const auto half = items.begin() + static_cast<std::ptrdiff_t>(items.size() / 2);
    {
        const std::jthread helper([&] { sort_by_digits(std::span(half, items.end())); });
        sort_by_digits(std::span(items.begin(), half));
    }
    std::vector<Keyed<Key>> merged;
    platform::reserve_bulk(merged, items.size());
    std::merge(items.begin(), half, half, items.end(), std::back_inserter(merged),
               [](const Keyed<Key>& a, const Keyed<Key>& b) { return a.key < b.key; });
    std::copy(merged.begin(), merged.end(), items.begin());
}

} // namespace

void radix_sort(std::span<Keyed<std::uint32_t>> items) {
    sort_on_cores(items);
}

void radix_sort(std::span<Keyed<std::uint64_t>> items) {
    sort_on_cores(items);
}

} // namespace quillmere::app
