#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bulk_memory.hpp"

namespace quillmere::platform {
namespace {

struct Record {
    std::string text;
    std::uint64_t number = 0;
};

TEST(BulkMemory, GrowingKeepsEveryElementInOrderAcrossBlocks) {
    // Past BULK_FROM_BYTES several times over, so that the list moves into advised blocks more than once,
    // with strings long enough to live on the heap (a copy instead of a move would still pass; the
    // move-only test below tells them apart).
    const std::size_t count = 3 * BULK_BLOCK_BYTES / sizeof(Record);
    std::vector<Record> list;
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t capacity = list.capacity();
        emplace_bulk(list, Record{"entry number " + std::to_string(i) + " of a long list", i});
        blocks += list.capacity() != capacity ? 1 : 0;
    }
    ASSERT_EQ(list.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(list[i].number, i);
        ASSERT_EQ(list[i].text, "entry number " + std::to_string(i) + " of a long list");
    }
    EXPECT_LE(blocks, 40U); // doubling, not a step per element
}

TEST(BulkMemory, ElementsAreMovedNotCopied) {
    std::vector<std::unique_ptr<int>> list;
    for (int i = 0; i < 300000; ++i) {
        emplace_bulk(list, std::make_unique<int>(i));
    }
    for (int i = 0; i < 300000; ++i) {
        ASSERT_EQ(*list[static_cast<std::size_t>(i)], i);
    }
}

TEST(BulkMemory, SmallListsStaySmallAndLargeOnesTakeWholeBlocks) {
    std::vector<std::uint64_t> small;
    for (std::uint64_t i = 0; i < 1000; ++i) {
        emplace_bulk(small, i);
    }
    EXPECT_LT(small.capacity() * sizeof(std::uint64_t), BULK_FROM_BYTES);

    std::vector<std::uint64_t> large(BULK_FROM_BYTES / sizeof(std::uint64_t), 7);
    reserve_bulk(large, 1);
    EXPECT_GE(large.capacity() * sizeof(std::uint64_t), BULK_BLOCK_BYTES);
    EXPECT_EQ(large.size(), BULK_FROM_BYTES / sizeof(std::uint64_t));
    EXPECT_EQ(large.back(), 7U);

    // Room asked for beyond a doubling is given at once; room already there changes nothing.
    std::vector<std::uint64_t> wide{1, 2, 3};
    reserve_bulk(wide, 10 * BULK_BLOCK_BYTES / sizeof(std::uint64_t));
    EXPECT_GE(wide.capacity(), 3 + 10 * BULK_BLOCK_BYTES / sizeof(std::uint64_t));
    const auto* data = wide.data();
    reserve_bulk(wide, 5);
    EXPECT_EQ(wide.data(), data);
    EXPECT_EQ(wide, (std::vector<std::uint64_t>{1, 2, 3}));
}

TEST(BulkMemory, TheHintChangesNoByteAndTakesAnyRange) {
    std::vector<std::byte> bytes(3 * BULK_BLOCK_BYTES + 12345, std::byte{0x5A});
    advise_bulk_memory(bytes.data() + 1, bytes.size() - 1); // not aligned at either end
    advise_bulk_memory(bytes.data(), 100);                  // no whole huge page inside
    advise_bulk_memory(nullptr, 0);
    advise_bulk_memory(bytes.data(), 0);
    for (std::byte b : bytes) {
        ASSERT_EQ(b, std::byte{0x5A});
    }
}

} // namespace
} // namespace quillmere::platform
