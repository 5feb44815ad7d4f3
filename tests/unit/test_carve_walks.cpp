// The carving walks that run behind the pass on worker threads: each start is walked exactly as alone,
// only starts that cannot be kept are left for later, and a cancel ends the walks without waiting for the
// rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "quillmere/deep/carve_walks.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::deep {
namespace {

constexpr std::uint64_t CLUSTER = 4096;

// A made-up format: "BLOB", then its length as 4 bytes little-endian. Each walk can be made to take a
// while, to let the walks fall behind.
class BlobCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "blob"; }
    [[nodiscard]] std::string_view extension() const override { return "blob"; }
    [[nodiscard]] bool recognises(ByteView head) const override {
        return head.size() >= 4 && head[0] == std::byte{'B'} && head[1] == std::byte{'L'} &&
               head[2] == std::byte{'O'} && head[3] == std::byte{'B'};
    }
    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        std::this_thread::sleep_for(walk_time);
        const auto length = reader.le32(4);
        if (reader.byte(0) != 'B' || !length || !reader.holds(0, *length)) {
            return std::nullopt;
        }
        return carved_whole(*length);
    }
    std::chrono::milliseconds walk_time{0};
};

void put_blob(std::vector<std::byte>& volume, std::uint64_t at, std::uint32_t length) {
    const char magic[] = {'B', 'L', 'O', 'B'};
    for (std::size_t index = 0; index < 4; ++index) {
        volume[at + index] = std::byte(magic[index]);
        volume[at + 4 + index] = std::byte((length >> (8 * index)) & 0xFFU);
    }
}

TEST(CarveWalks, EveryStartIsWalkedAsAloneOrLeftOnlyWhereItCannotBeKept) {
    std::vector<std::byte> volume(64 * CLUSTER);
    // A file of three clusters holding two more starts, a file after it, one in claimed clusters, and a
    // start whose length runs past the volume.
    put_blob(volume, 0, 3 * CLUSTER);
    put_blob(volume, CLUSTER, CLUSTER);
    put_blob(volume, 2 * CLUSTER, 2 * CLUSTER);
    put_blob(volume, 4 * CLUSTER, 100);
    put_blob(volume, 8 * CLUSTER, 100);
    put_blob(volume, 12 * CLUSTER, 1U << 30);
    BytesSource source(volume);
    BlobCarver carver;
    const std::vector<std::uint64_t> starts{0, CLUSTER, 2 * CLUSTER, 4 * CLUSTER, 8 * CLUSTER, 12 * CLUSTER};
    const std::vector<ByteRange> claimed{{8 * CLUSTER, 9 * CLUSTER}};

    for (int round = 0; round < 20; ++round) { // the workers' timing differs from round to round
        CandidateWalks walks(source, volume.size(), claimed, nullptr);
        for (const std::uint64_t start : starts) {
            walks.add(start, carver);
        }
        EXPECT_EQ(walks.count(), starts.size());
        const std::vector<Walk> done = walks.take(false);
        ASSERT_EQ(done.size(), starts.size());
        std::uint64_t walked_end = 0;
        for (std::size_t index = 0; index < done.size(); ++index) {
            const Walk& walk = done[index];
            EXPECT_EQ(walk.offset, starts[index]);
            if (!walk.walked) {
                EXPECT_TRUE(walk.offset < walked_end || inside(claimed, walk.offset)) << walk.offset;
                continue;
            }
            const Walk alone = walk_start(source, volume.size(), walk.offset, carver, nullptr);
            ASSERT_EQ(walk.carved.has_value(), alone.carved.has_value()) << walk.offset;
            if (walk.carved) {
                EXPECT_EQ(walk.carved->length, alone.carved->length);
                walked_end = std::max(walked_end, walk.offset + walk.carved->length);
            }
        }
        EXPECT_TRUE(done[0].walked);
        EXPECT_TRUE(done[3].walked);
        EXPECT_FALSE(done[4].walked) << "a start in claimed clusters is not walked";
        EXPECT_TRUE(done[5].walked);
        EXPECT_FALSE(done[5].carved) << "a length past the volume does not check";
    }
}

TEST(CarveWalks, StoppingEarlyLeavesTheWaitingStartsUnwalked) {
    constexpr std::uint64_t STARTS = 200;
    std::vector<std::byte> volume(STARTS * CLUSTER);
    for (std::uint64_t index = 0; index < STARTS; ++index) {
        put_blob(volume, index * CLUSTER, 100);
    }
    BytesSource source(volume);
    BlobCarver carver;
    carver.walk_time = std::chrono::milliseconds(10);
    CandidateWalks walks(source, volume.size(), {}, nullptr);
    for (std::uint64_t index = 0; index < STARTS; ++index) {
        walks.add(index * CLUSTER, carver); // waits while too many starts wait
    }
    const std::vector<Walk> done = walks.take(true);
    ASSERT_EQ(done.size(), STARTS);
    const auto walked = std::ranges::count_if(done, [](const Walk& walk) { return walk.walked; });
    EXPECT_GT(walked, 0);
    EXPECT_LT(walked, static_cast<std::ptrdiff_t>(STARTS));
}

} // namespace
} // namespace quillmere::deep
