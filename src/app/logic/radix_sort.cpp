#include "app/logic/radix_sort.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "platform/bulk_memory.hpp"

namespace quillmere::app {

namespace {

constexpr unsigned DIGIT_BITS = 8;
constexpr std::size_t DIGIT_VALUES = std::size_t{1} << DIGIT_BITS;
constexpr unsigned DIGIT_MASK = DIGIT_VALUES - 1;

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

} // namespace

void radix_sort(std::span<Keyed<std::uint32_t>> items) {
    sort_by_digits(items);
}

void radix_sort(std::span<Keyed<std::uint64_t>> items) {
    sort_by_digits(items);
}

} // namespace quillmere::app
