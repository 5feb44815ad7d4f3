// The Scan list's lists hold one element per entry, millions after a big scan.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/bulk_memory.hpp"

namespace quillmere::app {

// A list of `count` value-initialised elements in memory asked for in large pages.
template <typename T> std::vector<T> bulk_list(std::size_t count) {
    std::vector<T> list;
    platform::reserve_bulk(list, count);
    list.resize(count);
    return list;
}

} // namespace quillmere::app
