// The Windows programs' operator new and delete (the thread caches), under Wine.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include <windows.h>

#include "platform/win32/thread_cache_heap.hpp"

namespace quillmere::platform::win32 {
namespace {

constexpr std::size_t NEW_ALIGNMENT = 16;
constexpr DWORD SOME_ERROR = ERROR_SHARING_VIOLATION;

// Sizes at the edges of the size classes, of the small limit and beyond it.
TEST(ThreadCacheHeap, BlocksAreOursAlignedWholeAndSeparate) {
    const std::vector<std::size_t> sizes = {
        0, 1, 15, 16, 17, 31, 32, 100, 1000, SMALL_LIMIT, SMALL_LIMIT + 1, 4096, std::size_t{1} << 20};
    std::vector<unsigned char*> blocks;
    for (int round = 0; round < 50; ++round) {
        for (const std::size_t size : sizes) {
            auto* block = static_cast<unsigned char*>(::operator new(size));
            EXPECT_TRUE(from_thread_cache_heap(block)) << size;
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % NEW_ALIGNMENT, 0U) << size;
            std::memset(block, static_cast<int>(blocks.size() & 0xFF), size);
            blocks.push_back(block);
        }
    }
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::size_t size = sizes[i % sizes.size()];
        for (std::size_t b = 0; b < size; ++b) {
            ASSERT_EQ(blocks[i][b], static_cast<unsigned char>(i & 0xFF)) << "block " << i << " byte " << b;
        }
        ::operator delete(blocks[i]);
    }
}

// A caller that allocates between a failed call and GetLastError (to build its message) must still read
// the failure's code.
TEST(ThreadCacheHeap, AllocatingKeepsTheLastError) {
    SetLastError(SOME_ERROR);
    auto* fresh_thread_block = new std::vector<int>(1000);
    EXPECT_EQ(GetLastError(), SOME_ERROR);
    delete fresh_thread_block;
    EXPECT_EQ(GetLastError(), SOME_ERROR);
    std::thread([] {
        SetLastError(SOME_ERROR);
        auto* first_of_its_thread = new int(1);
        EXPECT_EQ(GetLastError(), SOME_ERROR);
        delete first_of_its_thread;
        EXPECT_EQ(GetLastError(), SOME_ERROR);
    }).join();
}

TEST(ThreadCacheHeap, AnImpossibleRequestFailsAsTheStandardSays) {
    // Far more than any machine can give, yet below the largest object size the compiler accepts.
    constexpr std::size_t huge = std::size_t{1} << 62;
    EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
    EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
}

// A producer thread allocates, a consumer thread frees, and both end, round after round: the blocks the
// ended threads held must serve the later rounds, or every finished job would leave its memory behind.
TEST(ThreadCacheHeap, BlocksFreedOnEndedThreadsAreReused) {
    constexpr std::size_t BLOCKS = 20000;
    constexpr int ROUNDS = 20;
    std::set<const void*> seen;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<void*> blocks(BLOCKS);
        std::thread([&blocks] {
            for (void*& block : blocks) {
                block = ::operator new(48);
            }
        }).join();
        seen.insert(blocks.begin(), blocks.end());
        std::thread([&blocks] {
            for (void* block : blocks) {
                ::operator delete(block);
            }
        }).join();
    }
    EXPECT_LT(seen.size(), 3 * BLOCKS);
}

} // namespace
} // namespace quillmere::platform::win32
