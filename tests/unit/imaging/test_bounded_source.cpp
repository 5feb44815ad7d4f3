#include <gtest/gtest.h>

#include <future>
#include <system_error>

#include "quillmere/imaging.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

// A device whose reads at `stuck_offset` do not return until the test lets them go, and whose reads at
// `error_offset` report an I/O error.
class HangingSource final : public BlockSource {
public:
    explicit HangingSource(std::shared_future<void> release) : release_(std::move(release)) {}
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset == stuck_offset) {
            release_.wait();
        }
        if (offset == error_offset) {
            throw std::system_error(std::make_error_code(std::errc::io_error), "sector");
        }
        std::fill(out.begin(), out.end(), std::byte{0x5A});
    }
    [[nodiscard]] std::uint64_t size() const override { return 1 << 20; }

    std::uint64_t stuck_offset = 4096;
    std::uint64_t error_offset = 8192;

private:
    std::shared_future<void> release_;
};

TEST(BoundedSource, AReadThatHangsIsGivenUpAtTheBoundAndTheNextReadsAreAnswered) {
    std::promise<void> release;
    auto device = std::make_shared<HangingSource>(release.get_future().share());
    BoundedSource source(device, 512, 100ms, 2);
    std::vector<std::byte> out(512);

    EXPECT_EQ(source.read(0, out), ReadOutcome::ok);
    EXPECT_EQ(out[0], std::byte{0x5A});
    const auto started = std::chrono::steady_clock::now();
    std::fill(out.begin(), out.end(), std::byte{0});
    EXPECT_EQ(source.read(4096, out), ReadOutcome::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(out[0], std::byte{0}); // the overrun read never writes into the caller's memory
    EXPECT_EQ(source.read(8192, out), ReadOutcome::failed);
    EXPECT_EQ(source.read(0, out), ReadOutcome::ok);
    EXPECT_EQ(source.abandoned(), 0U); // an answered read clears the count
    release.set_value();
}

TEST(BoundedSource, ASourceThatStopsAnsweringEndsTheRunWithASentence) {
    std::promise<void> release;
    auto device = std::make_shared<HangingSource>(release.get_future().share());
    BoundedSource source(device, 512, 50ms, 2);
    std::vector<std::byte> out(512);
    EXPECT_EQ(source.read(4096, out), ReadOutcome::timed_out);
    EXPECT_EQ(source.read(4096, out), ReadOutcome::timed_out);
    try {
        (void)source.read(0, out);
        ADD_FAILURE() << "a dead source was read on";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("the source stopped answering"), std::string::npos);
    }
    release.set_value(); // the abandoned workers finish and quit on their own
}

} // namespace
} // namespace quillmere
