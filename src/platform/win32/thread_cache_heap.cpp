#include "platform/win32/thread_cache_heap.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>

#include <windows.h>

namespace quillmere::platform::win32 {

namespace {

// Every block starts with a header that names its size class, so that delete needs no lookup; it keeps
// the caller's part aligned as operator new must (16 bytes on x64).
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t CLASS_STEP = 16;
constexpr std::size_t CLASS_COUNT = SMALL_LIMIT / CLASS_STEP;
// The class number of a block from the process heap.
constexpr std::uint32_t LARGE_CLASS = 0xFFFF;
// Marks a header written here; a pointer that did not come from operator new does not carry it.
constexpr std::uint32_t HEADER_MARK = 0x51CAC4E5;
// Slabs are taken from the system this large; blocks are cut from them a batch at a time.
constexpr std::size_t SLAB_BYTES = std::size_t{4} << 20;
constexpr std::size_t BATCH_BYTES = std::size_t{64} << 10;
// A thread keeps at most this many free bytes per class before it hands them to the shared pool.
constexpr std::size_t CACHE_LIMIT_BYTES = std::size_t{1} << 20;

struct Header {
    std::uint32_t size_class;
    std::uint32_t mark;
    std::uint64_t unused;
};
static_assert(sizeof(Header) == HEADER_BYTES);

// A free block, overlaid on its header and the first bytes after it (every block has at least 16).
struct FreeBlock {
    FreeBlock* next;
    // For the first block of a batch in the shared pool: the next batch and the blocks in this one.
    FreeBlock* next_batch;
    std::size_t count;
};
static_assert(sizeof(FreeBlock) <= HEADER_BYTES + CLASS_STEP);

constexpr std::size_t block_bytes(std::size_t size_class) {
    return HEADER_BYTES + (size_class + 1) * CLASS_STEP;
}

struct FreeList {
    FreeBlock* head = nullptr;
    std::size_t count = 0;
};

struct ThreadCache {
    std::array<FreeList, CLASS_COUNT> lists;
};

// The pool shared by all threads: batches of free blocks per class and the slab blocks are cut from.
class SharedPool {
public:
    // A batch of free blocks of `size_class`, at least one; none when the system has no memory left.
    FreeList take_batch(std::size_t size_class) noexcept {
        AcquireSRWLockExclusive(&lock_);
        FreeList batch;
        if (FreeBlock* first = batches_[size_class]; first != nullptr) {
            batches_[size_class] = first->next_batch;
            batch = {first, first->count};
        } else {
            batch = cut_batch(size_class);
        }
        ReleaseSRWLockExclusive(&lock_);
        return batch;
    }

    void give_batch(std::size_t size_class, const FreeList& batch) noexcept {
        if (batch.head == nullptr) {
            return;
        }
        batch.head->count = batch.count;
        AcquireSRWLockExclusive(&lock_);
        batch.head->next_batch = batches_[size_class];
        batches_[size_class] = batch.head;
        ReleaseSRWLockExclusive(&lock_);
    }

private:
    // Called with the lock held.
    FreeList cut_batch(std::size_t size_class) noexcept {
        const std::size_t bytes = block_bytes(size_class);
        const std::size_t wanted = std::max<std::size_t>(BATCH_BYTES / bytes, 1);
        if (slab_left_ < bytes) {
            void* slab = VirtualAlloc(nullptr, SLAB_BYTES, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
            if (slab == nullptr) {
                return {};
            }
            // The rest of the old slab is left unused: at most one batch's worth.
            slab_next_ = static_cast<std::byte*>(slab);
            slab_left_ = SLAB_BYTES;
        }
        FreeList batch;
        while (batch.count < wanted && slab_left_ >= bytes) {
            auto* block = reinterpret_cast<FreeBlock*>(slab_next_);
            block->next = batch.head;
            batch.head = block;
            ++batch.count;
            slab_next_ += bytes;
            slab_left_ -= bytes;
        }
        return batch;
    }

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::array<FreeBlock*, CLASS_COUNT> batches_{};
    std::byte* slab_next_ = nullptr;
    std::size_t slab_left_ = 0;
};

// Constant-initialised, so usable by operator new before any constructor of the program has run.
constinit SharedPool shared_pool;

void give_back_all(ThreadCache& cache) noexcept {
    for (std::size_t c = 0; c < CLASS_COUNT; ++c) {
        shared_pool.give_batch(c, cache.lists[c]);
        cache.lists[c] = {};
    }
}

// Runs when a thread ends (and for the last time at process exit): its free blocks go to the pool.
void WINAPI thread_ended(void* data) {
    if (auto* cache = static_cast<ThreadCache*>(data); cache != nullptr) {
        give_back_all(*cache);
        HeapFree(GetProcessHeap(), 0, cache);
    }
}

// The fiber-local slot that holds each thread's cache; its callback sees the threads end.
DWORD cache_slot() noexcept {
    static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
    static DWORD slot = FLS_OUT_OF_INDEXES;
    InitOnceExecuteOnce(
        &once,
        [](INIT_ONCE*, void*, void**) -> BOOL {
            slot = FlsAlloc(thread_ended);
            return TRUE;
        },
        nullptr, nullptr);
    return slot;
}

// The calling thread's cache, made on first use; none when the system refuses.
ThreadCache* thread_cache() noexcept {
    const DWORD slot = cache_slot();
    if (slot == FLS_OUT_OF_INDEXES) {
        return nullptr;
    }
    auto* cache = static_cast<ThreadCache*>(FlsGetValue(slot));
    if (cache != nullptr) {
        return cache;
    }
    cache = static_cast<ThreadCache*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadCache)));
    if (cache != nullptr && FlsSetValue(slot, cache) == FALSE) {
        HeapFree(GetProcessHeap(), 0, cache);
        cache = nullptr;
    }
    return cache;
}

// Code that reads the system's last error after a failed call may allocate in between (building the
// message); the fiber-local lookup sets the last error on success, so every path here keeps it.
class KeepLastError {
public:
    KeepLastError() noexcept : saved_(GetLastError()) {}
    KeepLastError(const KeepLastError&) = delete;
    KeepLastError& operator=(const KeepLastError&) = delete;
    ~KeepLastError() { SetLastError(saved_); }

private:
    DWORD saved_;
};

void* with_header(void* block, std::uint32_t size_class) noexcept {
    auto* header = static_cast<Header*>(block);
    header->size_class = size_class;
    header->mark = HEADER_MARK;
    header->unused = 0;
    return static_cast<std::byte*>(block) + HEADER_BYTES;
}

Header* header_of(void* pointer) noexcept {
    return reinterpret_cast<Header*>(static_cast<std::byte*>(pointer) - HEADER_BYTES);
}

void* allocate_large(std::size_t size) noexcept {
    if (size > SIZE_MAX - HEADER_BYTES) {
        return nullptr;
    }
    void* block = HeapAlloc(GetProcessHeap(), 0, size + HEADER_BYTES);
    return block != nullptr ? with_header(block, LARGE_CLASS) : nullptr;
}

void* allocate(std::size_t size) noexcept {
    const KeepLastError keep;
    if (size > SMALL_LIMIT) {
        return allocate_large(size);
    }
    const std::size_t size_class = size == 0 ? 0 : (size - 1) / CLASS_STEP;
    ThreadCache* cache = thread_cache();
    if (cache == nullptr) {
        return allocate_large(size);
    }
    FreeList& list = cache->lists[size_class];
    if (list.head == nullptr) {
        list = shared_pool.take_batch(size_class);
        if (list.head == nullptr) {
            return nullptr;
        }
    }
    FreeBlock* block = list.head;
    list.head = block->next;
    --list.count;
    return with_header(block, static_cast<std::uint32_t>(size_class));
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    const KeepLastError keep;
    Header* header = header_of(pointer);
    const std::uint32_t size_class = header->size_class;
    header->mark = 0;
    if (size_class == LARGE_CLASS) {
        HeapFree(GetProcessHeap(), 0, header);
        return;
    }
    auto* block = reinterpret_cast<FreeBlock*>(header);
    ThreadCache* cache = thread_cache();
    if (cache == nullptr) {
        // No cache to be had: straight to the pool.
        block->next = nullptr;
        shared_pool.give_batch(size_class, {block, 1});
        return;
    }
    FreeList& list = cache->lists[size_class];
    block->next = list.head;
    list.head = block;
    ++list.count;
    if (list.count * block_bytes(size_class) > CACHE_LIMIT_BYTES) {
        shared_pool.give_batch(size_class, list);
        list = {};
    }
}

void* allocate_or_throw(std::size_t size) {
    void* block = allocate(size);
    while (block == nullptr) {
        // As the standard's operator new does: let the installed handler free memory, else fail.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
        block = allocate(size);
    }
    return block;
}

} // namespace

bool from_thread_cache_heap(const void* block) noexcept {
    const auto* header = reinterpret_cast<const Header*>(static_cast<const std::byte*>(block) - HEADER_BYTES);
    return header->mark == HEADER_MARK;
}

} // namespace quillmere::platform::win32

// The replaceable global allocation functions ([new.delete.single], [new.delete.array]). The aligned forms
// keep the library's own implementation, which does not come through these.
using quillmere::platform::win32::allocate_or_throw;

void* operator new(std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
    return allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return quillmere::platform::win32::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& /*unused*/) noexcept {
    return quillmere::platform::win32::allocate(size);
}
void operator delete(void* pointer) noexcept {
    quillmere::platform::win32::release(pointer);
}
void operator delete[](void* pointer) noexcept {
    quillmere::platform::win32::release(pointer);
}
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
    quillmere::platform::win32::release(pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
    quillmere::platform::win32::release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t& /*unused*/) noexcept {
    quillmere::platform::win32::release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t& /*unused*/) noexcept {
    quillmere::platform::win32::release(pointer);
}
