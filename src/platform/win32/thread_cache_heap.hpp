// The Windows programs' operator new and delete: small blocks come from a free list of the calling thread,
// without a lock, and go back to the freeing thread's list. A scan makes millions of short-lived small
// allocations (texts, run lists, attribute lists); Windows' heap takes a lock for each, and Wine's heap is
// several times slower still, which made the same scan far slower under Wine than natively.
//
// Blocks up to SMALL_LIMIT bytes are cut from large slabs taken from the system and are never returned to
// it: freed blocks are reused, so the memory held is the peak of what was in use. A thread hands its free
// blocks to the shared pool when its lists grow long and when it ends, so blocks freed on one thread
// serve allocations on another. Larger blocks go to the process heap.
#pragma once

#include <cstddef>

namespace quillmere::platform::win32 {

// The largest request served from the thread caches.
inline constexpr std::size_t SMALL_LIMIT = 1024;

// Whether `block` (a pointer operator new returned) was served by the thread caches or the process heap
// through them: true for every live block when the replacement is linked in.
bool from_thread_cache_heap(const void* block) noexcept;

} // namespace quillmere::platform::win32
