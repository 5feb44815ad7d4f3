// Which reads of a sparse file lie wholly in a hole, at the borders of its data stretches.
#include <gtest/gtest.h>

#include "platform/posix/data_ranges.hpp"

namespace quillmere::platform {
namespace {

TEST(DataRanges, AReadIsAHoleOnlyWhenNoByteOfItHoldsData) {
    const DataRanges ranges({{4096, 8192}, {65536, 65537}});
    struct Case {
        std::uint64_t offset;
        std::uint64_t size;
        bool hole;
    };
    for (const Case& c : {
             Case{0, 4096, true},     // up to the first data byte
             Case{0, 4097, false},    // touching it
             Case{8191, 1, false},    // the last data byte
             Case{8192, 57344, true}, // from the end of a stretch to the start of the next
             Case{8192, 57345, false}, Case{65536, 1, false}, // a one-byte stretch
             Case{65537, 1 << 20, true},                      // past the last stretch
             Case{0, 1 << 20, false},                         // spanning everything
         }) {
        EXPECT_EQ(ranges.is_hole(c.offset, c.size), c.hole) << c.offset << " + " << c.size;
    }
    EXPECT_TRUE(DataRanges({}).is_hole(0, 100)); // a file of holes only
}

} // namespace
} // namespace quillmere::platform
