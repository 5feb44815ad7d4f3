// Large lists that one long operation fills front to back and keeps until it ends: a scan's entries, where
// each one lies, the files that wait for a second pass. Grown the usual way, each doubling takes fresh
// memory from the system that is then touched 4 KiB page by 4 KiB page, and on a virtual machine every
// such page fault costs as much as a short read. Asked for huge pages, the system backs the same memory
// with one fault per 2 MiB.
//
// Use `reserve_bulk` / `emplace_bulk` for lists that reach megabytes; small lists gain nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillmere::platform {

// Tells the system that [data, data + bytes) is about to be filled front to back and kept for a while.
// Where the system has transparent huge pages, the 2 MiB-aligned interior of the range is asked for them;
// pages already touched keep their size, so call it before the memory is first written. Only a hint:
// harmless where huge pages are off or missing, never fails, changes no byte.
void advise_bulk_memory(void* data, std::size_t bytes) noexcept;

// Lists below this size grow as every vector does: a small list should not hold megabytes.
inline constexpr std::size_t BULK_FROM_BYTES = std::size_t{1} << 20;
// The smallest advised block. Only the whole huge pages inside a block can be huge, and where the block
// begins is the allocator's choice: at 8 MiB at least three of its four huge pages' worth are.
inline constexpr std::size_t BULK_BLOCK_BYTES = std::size_t{8} << 20;

// Makes room in `list` for `more` elements beyond its size, by at least doubling its capacity. Once the
// list reaches BULK_FROM_BYTES, each new block is at least BULK_BLOCK_BYTES and is advised before the
// elements are moved into it. Leaves `list` as it is when it already has the room.
template <typename T> void reserve_bulk(std::vector<T>& list, std::size_t more) {
    static_assert(std::is_nothrow_move_constructible_v<T>, "bulk growth moves the elements");
    const std::size_t wanted = list.size() + more;
    if (wanted <= list.capacity()) {
        return;
    }
    const std::size_t doubled = std::max(wanted, list.capacity() * 2);
    if (wanted < BULK_FROM_BYTES / sizeof(T)) {
        list.reserve(doubled);
        return;
    }
    const std::size_t capacity = std::max(doubled, BULK_BLOCK_BYTES / sizeof(T));
    std::vector<T> bigger;
    bigger.reserve(capacity);
    advise_bulk_memory(bigger.data(), capacity * sizeof(T));
    bigger.insert(bigger.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.swap(bigger);
}

// Appends one element built from `args`, growing `list` by reserve_bulk when it is full.
template <typename T, typename... Args> T& emplace_bulk(std::vector<T>& list, Args&&... args) {
    if (list.size() == list.capacity()) {
        reserve_bulk(list, 1);
    }
    return list.emplace_back(std::forward<Args>(args)...);
}

} // namespace quillmere::platform
