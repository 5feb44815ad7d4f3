// The deep scan's pass: every byte from the finders' start to the end of the source reaches each finder
// once, in order and on its unit boundaries; holes of a sparse source are not read; progress counts bytes
// and finds; a cancel or a failed read ends the pass with what was seen kept.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "quillmere/deep.hpp"

namespace quillmere::deep {
namespace {

constexpr std::uint64_t MIB = 1048576;

// Bytes whose value tells their offset, optionally with a hole and a place where reads fail.
class PatternSource final : public BlockSource {
public:
    explicit PatternSource(std::uint64_t size) : size_(size) {}
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        if (failing_at && offset + out.size() > *failing_at) {
            throw std::system_error(std::make_error_code(std::errc::io_error));
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<std::byte>((offset + i) / 4096);
        }
        reads += out.size();
    }
    [[nodiscard]] std::uint64_t size() const override { return size_; }
    std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override {
        if (hole && offset >= hole->first && offset < hole->second) {
            return std::min(limit, hole->second - offset);
        }
        return 0;
    }

    std::optional<std::uint64_t> failing_at;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> hole;
    std::uint64_t reads = 0;

private:
    std::uint64_t size_;
};

// Records what it was handed and "finds" one thing per 4 KiB unit whose first byte is 7.
class RecordingFinder final : public Finder {
public:
    RecordingFinder(std::uint64_t start, std::uint64_t unit) : start_(start), unit_(unit) {}
    [[nodiscard]] std::uint64_t start() const override { return start_; }
    [[nodiscard]] std::uint64_t unit() const override { return unit_; }
    void look_at(std::uint64_t offset, ByteView block) override {
        EXPECT_EQ((offset - start_) % unit_, 0u);
        EXPECT_GE(offset, next_) << "blocks out of order or overlapping";
        EXPECT_TRUE(offset == next_ || gaps_allowed) << "a block left out";
        next_ = offset + block.size();
        seen += block.size();
        for (std::size_t at = 0; at < block.size(); at += 4096) {
            found_ += block[at] == std::byte{7} ? 1 : 0;
        }
    }
    [[nodiscard]] std::uint64_t found() const override { return found_; }
    ReaderScan finish(const ReaderScan& /*listed*/, const CancelFn& /*cancel*/) override { return {}; }

    [[nodiscard]] std::uint64_t not_needed(std::uint64_t offset, std::uint64_t length) const override {
        if (unneeded && offset >= unneeded->first && offset < unneeded->second) {
            return std::min(length, unneeded->second - offset);
        }
        return 0;
    }

    std::uint64_t seen = 0;
    bool gaps_allowed = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> unneeded; // bytes it has no need to see
    void expect_next(std::uint64_t offset) { next_ = offset; }

private:
    std::uint64_t start_;
    std::uint64_t unit_;
    std::uint64_t next_ = 0;
    std::uint64_t found_ = 0;
};

TEST(DeepPass, HandsEveryByteFromTheStartToEachFinderOnceInOrder) {
    // A start that is not a multiple of the block size, an end inside a block, a unit above 4 MiB.
    for (const auto& [size, start, unit] : std::array<std::array<std::uint64_t, 3>, 3>{
             {{20 * MIB + 512, 3 * 512, 512}, {9 * MIB, 0, 8 * MIB}, {100, 0, 4096}}}) {
        PatternSource source(size);
        RecordingFinder finder(start, unit);
        finder.expect_next(start);
        std::vector<std::uint64_t> done;
        const std::array<Finder*, 1> finders{&finder};
        const PassResult result = run_pass(
            source, finders,
            [&](std::uint64_t d, std::uint64_t total, std::string_view message) {
                EXPECT_EQ(total, size - start);
                EXPECT_TRUE(message.starts_with("deep scan: ")) << message;
                done.push_back(d);
            },
            never_cancel);
        EXPECT_EQ(finder.seen, size - start);
        EXPECT_EQ(result.bytes_read, size - start);
        EXPECT_FALSE(result.cancelled);
        EXPECT_TRUE(result.failure.empty()) << result.failure;
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back(), size - start);
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    }
}

TEST(DeepPass, CountsWhatTheFindersFoundInItsProgress) {
    PatternSource source(MIB); // of its 256 units of 4 KiB, only unit 7 starts with the byte 7
    RecordingFinder finder(0, 4096);
    std::string last;
    const std::array<Finder*, 1> finders{&finder};
    (void)run_pass(
        source, finders, [&](std::uint64_t, std::uint64_t, std::string_view m) { last = m; }, never_cancel);
    EXPECT_EQ(finder.found(), 1u);
    EXPECT_EQ(last, "deep scan: 1 found, bytes read");
}

TEST(DeepPass, SkipsTheHolesOfASparseSource) {
    PatternSource source(16 * MIB);
    source.hole = {{4 * MIB, 12 * MIB}};
    RecordingFinder finder(0, 4096);
    finder.gaps_allowed = true;
    const std::array<Finder*, 1> finders{&finder};
    const PassResult result = run_pass(source, finders, no_progress, never_cancel);
    EXPECT_EQ(source.reads, 8 * MIB);
    EXPECT_EQ(result.bytes_read, 8 * MIB);
}

// A block is left unread only when no finder needs any of it: a range that ends inside a block, or that
// another finder needs, is read.
TEST(DeepPass, ReadsNoBlockThatNoFinderNeeds) {
    PatternSource source(16 * MIB);
    const auto choosy = [] {
        RecordingFinder finder(0, 4096);
        finder.gaps_allowed = true;
        finder.unneeded = {{4 * MIB, 10 * MIB}}; // blocks [4, 8) MiB whole, [8, 12) MiB only in part
        return finder;
    };
    RecordingFinder alone = choosy();
    EXPECT_EQ(run_pass(source, std::array<Finder*, 1>{&alone}, no_progress, never_cancel).bytes_read,
              12 * MIB);
    EXPECT_EQ(source.reads, 12 * MIB);
    EXPECT_EQ(alone.seen, 12 * MIB);

    source.reads = 0;
    RecordingFinder with_another = choosy();
    RecordingFinder needs_all(0, 4096);
    const std::array<Finder*, 2> both{&with_another, &needs_all};
    EXPECT_EQ(run_pass(source, both, no_progress, never_cancel).bytes_read, 16 * MIB);
    EXPECT_EQ(needs_all.seen, 16 * MIB);
}

TEST(DeepPass, StopsWhenCancelledAndWhenAReadFailsKeepingWhatItSaw) {
    {
        PatternSource source(64 * MIB);
        RecordingFinder finder(0, 4096);
        int asked = 0;
        const std::array<Finder*, 1> finders{&finder};
        const PassResult result = run_pass(source, finders, no_progress, [&] { return ++asked > 3; });
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(finder.seen, 3 * BLOCK_BYTES);
    }
    {
        PatternSource source(64 * MIB);
        source.failing_at = 10 * MIB;
        RecordingFinder finder(0, 4096);
        const std::array<Finder*, 1> finders{&finder};
        const PassResult result = run_pass(source, finders, no_progress, never_cancel);
        EXPECT_FALSE(result.cancelled);
        EXPECT_EQ(finder.seen, 2 * BLOCK_BYTES);
        EXPECT_EQ(result.failure, "The deep scan stopped after 8,388,608 bytes because a read failed: " +
                                      std::make_error_code(std::errc::io_error).message() +
                                      ". It lists what it found until then.");
    }
}

} // namespace
} // namespace quillmere::deep
