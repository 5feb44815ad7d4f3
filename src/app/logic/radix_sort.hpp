// A stable sort of positions by unsigned integer keys in linear time, for the Scan list's million rows:
// a comparison sort of that many items costs tens of comparisons each, this costs one pass per key byte.
#pragma once

#include <cstdint>
#include <span>

namespace quillmere::app {

template <typename Key> struct Keyed {
    Key key;
    std::uint32_t position;
};

// Sorts `items` by key, ascending; items with equal keys keep their order. Key bytes that are the same in
// every item cost no pass; many items are sorted on two cores.
void radix_sort(std::span<Keyed<std::uint32_t>> items);
void radix_sort(std::span<Keyed<std::uint64_t>> items);

} // namespace quillmere::app
