// Which reads of a sparse file lie wholly in a hole, at the borders of its data stretches, and how few
// questions the map asks the system to learn them.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/posix/data_ranges.hpp"

namespace quillmere::platform {
namespace {

constexpr std::uint64_t LENGTH = 1 << 21;

// A file of LENGTH bytes with data in [4096, 8192) and [65536, 65537), answering as lseek does, and
// counting the questions.
struct FakeFile {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data{{4096, 8192}, {65536, 65537}};
    int questions = 0;

    DataRanges ranges() {
        return {[this](DataRanges::Seek what, std::uint64_t offset) -> std::optional<std::uint64_t> {
                    ++questions;
                    for (const auto& [begin, end] : data) {
                        if (what == DataRanges::Seek::data && offset < end) {
                            return std::max(offset, begin);
                        }
                        if (what == DataRanges::Seek::hole && offset < begin) {
                            return offset;
                        }
                        if (what == DataRanges::Seek::hole && offset < end) {
                            return end;
                        }
                    }
                    return LENGTH;
                },
                LENGTH};
    }
};

TEST(DataRanges, AReadIsAHoleOnlyWhenNoByteOfItHoldsData) {
    struct Case {
        std::uint64_t offset;
        std::uint64_t size;
        bool hole;
    };
    FakeFile file;
    DataRanges ranges = file.ranges();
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
        FakeFile fresh; // the same answer when the map knows nothing yet
        EXPECT_EQ(fresh.ranges().is_hole(c.offset, c.size), c.hole) << c.offset << " + " << c.size;
    }
}

TEST(DataRanges, HoleLengthStopsAtDataAndAtTheLimit) {
    struct Case {
        std::uint64_t offset;
        std::uint64_t limit;
        std::uint64_t length;
    };
    for (const Case& c : {
             Case{0, 1 << 20, 4096},                  // up to the first data byte
             Case{100, 1000, 1000},                   // inside a hole, cut at the limit
             Case{4096, 1 << 20, 0},                  // at data
             Case{8192, 1 << 20, 57344},              // from one stretch to the next
             Case{65537, LENGTH, LENGTH - 65537},     // to the end of the file
             Case{65537, UINT64_MAX, LENGTH - 65537}, // a limit past every offset
         }) {
        FakeFile file;
        EXPECT_EQ(file.ranges().hole_length(c.offset, c.limit), c.length) << c.offset << " + " << c.limit;
    }
    DataRanges blind([](DataRanges::Seek, std::uint64_t) { return std::optional<std::uint64_t>(); }, LENGTH);
    EXPECT_EQ(blind.hole_length(0, 4096), 0U);
}

TEST(DataRanges, LearnsEachStretchOnceAndGivesUpWhenTheSystemCannotTell) {
    FakeFile file;
    DataRanges ranges = file.ranges();
    for (std::uint64_t offset = 100'000; offset < LENGTH; offset += 4096) {
        EXPECT_TRUE(ranges.is_hole(offset, 16));
    }
    EXPECT_EQ(file.questions, 1); // one hole from 100,000 to the end

    DataRanges blind([](DataRanges::Seek, std::uint64_t) { return std::optional<std::uint64_t>(); }, LENGTH);
    EXPECT_FALSE(blind.is_hole(0, 16));
    EXPECT_FALSE(blind.is_hole(100'000, 16));
}

} // namespace
} // namespace quillmere::platform
