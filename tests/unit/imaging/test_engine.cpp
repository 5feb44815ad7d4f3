/*
 * Runs the imaging engine over fake sources with bad, weak, slow or spreading sectors and checks
 * what comes out: the output bytes, the rescue map, the reads made and the map saves. Each test
 * sets up a source and passes it to one helper, which supplies the save and cancel callbacks and
 * returns the final state. Output is compared with the source after its lost sectors are zeroed,
 * which works because the memory output starts as zeros. Source, options and helper share one fake
 * clock, so slow reads and save intervals take no real time.
 */
#include <gtest/gtest.h>

#include "quillmere/imaging.hpp"
#include "unit/imaging/fake_imaging.hpp"

namespace quillmere {
namespace {

using testing::expected_map;
using testing::FAKE_SECTOR;
using testing::FakeClock;
using testing::FakeFailingSource;
using testing::MemoryOutput;
using testing::patterned;

constexpr std::uint64_t KIB = 1024;

// A copy block here is 32 sectors of 512 bytes and the first skip is 8 sectors. The clock function
// keeps a pointer to `clock`, so `clock` must outlive the runs that use these options.
ImagingOptions small_options(FakeClock& clock, unsigned retries = 1) {
    ImagingOptions options;
    options.retries = retries;
    options.copy_block = 16 * KIB;
    options.first_skip = 4 * KIB;
    options.clock = clock.function();
    return options;
}

struct Copy {
    ImagingResult result;
    RescueMap map;
    std::vector<std::byte> output;
    unsigned saves = 0;
};

// Runs the engine to the end (or until `cancel_after` reads) over `map`, and with every read the fake
// clock moves by one second.
Copy run_copy(FakeFailingSource& source, FakeClock& clock, RescueMap map, const ImagingOptions& options,
              std::size_t cancel_after = SIZE_MAX, std::vector<std::byte> output_bytes = {}) {
    MemoryOutput output(source.size());
    // A resumed run passes the earlier image here, because areas the map calls finished are not
    // read again and would stay zero in a fresh output. Its size must equal the source's, as
    // write_at has no bounds check.
    if (!output_bytes.empty()) {
        output.bytes = std::move(output_bytes);
    }
    Copy copy{{}, RescueMap(0), {}, 0};
    const MapSaveFn save = [&](const RescueMap& saved) {
        // write_at sets `unflushed` and flush_to_disk clears it. A map saved in between could call
        // bytes finished that are not yet on disk, and a resumed run would then leave them out.
        EXPECT_FALSE(output.unflushed) << "a map was saved before the bytes it claims were flushed";
        ++copy.saves;
        (void)saved;
    };
    // The clock moves when the engine polls here, so the save schedule depends on these polls.
    // Once the read count reaches `cancel_after`, later polls answer true as well, since the count
    // never falls.
    const CancelFn cancel = [&] {
        clock.now += std::chrono::seconds(1);
        return source.reads.size() >= cancel_after;
    };
    copy.result = image_source(
        source, output, map, options, save, [](const ImagingProgress&) {}, cancel);
    copy.map = map;
    copy.output = output.bytes;
    return copy;
}

TEST(ImagingEngine, AHealthySourceIsCopiedInLargeReadsEachByteOnce) {
    FakeClock clock;
    FakeFailingSource source(patterned(100 * KIB + 100), clock); // ends inside a sector
    const Copy copy = run_copy(source, clock, RescueMap(source.size()), small_options(clock));
    EXPECT_EQ(copy.output, source.without({}));
    EXPECT_EQ(copy.map, expected_map(source.size(), {}));
    EXPECT_EQ(source.reads.size(), 7U); // six blocks of 16 KiB and the 4 KiB + 100 bytes after them
    for (const auto& [sector, reads] : source.good_reads) {
        EXPECT_EQ(reads, 1U) << "sector " << sector;
    }
    EXPECT_FALSE(copy.result.cancelled);
    EXPECT_EQ(copy.result.rescued, source.size());
}

struct BadCase {
    const char* what;
    std::uint64_t size;
    std::set<std::uint64_t> bad;
};

class BadSectors : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadSectors, OutputIsTheSourceOutsideTheBadSectorsAndTheMapNamesExactlyThem) {
    const BadCase& c = GetParam();
    FakeClock clock;
    FakeFailingSource source(patterned(c.size), clock);
    source.bad = c.bad;
    const Copy copy = run_copy(source, clock, RescueMap(c.size), small_options(clock));
    EXPECT_EQ(copy.output, source.without(c.bad)) << c.what;
    EXPECT_EQ(copy.map, expected_map(c.size, c.bad)) << c.what;
    for (const auto& [sector, reads] : source.good_reads) {
        EXPECT_EQ(reads, 1U) << c.what << ": sector " << sector << " was read again after it was copied";
    }
}

std::set<std::uint64_t> range_of(std::uint64_t first, std::uint64_t count) {
    std::set<std::uint64_t> sectors;
    for (std::uint64_t s = first; s < first + count; ++s) {
        sectors.insert(s);
    }
    return sectors;
}

// In the scattered case 31, 32 and 33 lie across the edge between the first two copy blocks, and
// 511 is the last sector. With 64 KiB + 300 bytes, sector 128 holds only 300 bytes. The wide area
// covers sectors 60 to 129, which is 35 KiB against a block of 16 KiB.
INSTANTIATE_TEST_SUITE_P(
    Sources, BadSectors,
    ::testing::Values(BadCase{"one sector", 256 * KIB, {37}}, BadCase{"the first sector", 64 * KIB, {0}},
                      BadCase{"the last, short sector", 64 * KIB + 300, {128}},
                      BadCase{"scattered", 256 * KIB, {3, 31, 32, 33, 200, 480, 511}},
                      BadCase{"an area wider than a copy block", 256 * KIB, range_of(60, 70)},
                      BadCase{"every sector", 8 * KIB, range_of(0, 16)}));

TEST(ImagingEngine, SectorsThatReadAfterFailuresAreRescuedByRetriesInReverse) {
    struct RetryCase {
        unsigned failures;
        unsigned retries;
        bool rescued;
    };
    // A sector failing twice fails in the copy and in the trim; one retry pass then reads it.
    for (const RetryCase c :
         {RetryCase{2, 0, false}, RetryCase{2, 1, true}, RetryCase{3, 1, false}, RetryCase{3, 2, true}}) {
        // The source counts its failures down as it is read, so each case needs a new one. Three
        // failures use up the copy, the trim and the first retry, so only a second retry pass
        // rescues the sector.
        FakeClock clock;
        FakeFailingSource source(patterned(64 * KIB), clock);
        source.fails_first = {{10, c.failures}, {100, c.failures}};
        const Copy copy = run_copy(source, clock, RescueMap(source.size()), small_options(clock, c.retries));
        const std::set<std::uint64_t> lost =
            c.rescued ? std::set<std::uint64_t>{} : std::set<std::uint64_t>{10, 100};
        EXPECT_EQ(copy.map, expected_map(source.size(), lost)) << c.failures << " failures, " << c.retries;
        EXPECT_EQ(copy.output, source.without(lost));
    }
    // The first retry pass runs backwards: sector 100 is tried before sector 10.
    FakeClock clock;
    FakeFailingSource source(patterned(64 * KIB), clock);
    source.fails_first = {{10, 2}, {100, 2}};
    (void)run_copy(source, clock, RescueMap(source.size()), small_options(clock));
    // The copy and the trim use up both failures of each sector, and the single retry pass comes
    // last, so the final two reads are the retries.
    const auto& last_two = std::vector(source.reads.end() - 2, source.reads.end());
    EXPECT_EQ(last_two, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {100 * FAKE_SECTOR, FAKE_SECTOR}, {10 * FAKE_SECTOR, FAKE_SECTOR}}));
}

TEST(ImagingEngine, AFailedOrSlowAreaIsSkippedSoThatGoodAreasAreCopiedFirst) {
    for (const bool slow : {false, true}) {
        FakeClock clock;
        FakeFailingSource source(patterned(256 * KIB), clock);
        (slow ? source.slow : source.bad) = {40}; // inside the second block of 16 KiB
        const Copy copy = run_copy(source, clock, RescueMap(source.size()), small_options(clock));
        // The first pass reads the failing block, skips 4 KiB and goes on from there to the end; only then
        // are the skipped 4 KiB read.
        const std::pair<std::uint64_t, std::uint64_t> after_skip{36 * KIB, 12 * KIB};
        EXPECT_EQ(source.reads[2], after_skip) << (slow ? "slow" : "bad");
        // Read 1 is the block from 16 to 32 KiB that holds sector 40, and read 2 goes from 36 KiB
        // to the block edge at 48 KiB. The other 208 KiB take 13 reads, 3 to 15, so read 16 is the
        // skipped area.
        EXPECT_EQ(source.reads[2 + 13 + 1], (std::pair<std::uint64_t, std::uint64_t>{32 * KIB, 4 * KIB}));
        const std::set<std::uint64_t> lost = slow ? std::set<std::uint64_t>{} : std::set<std::uint64_t>{40};
        EXPECT_EQ(copy.output, source.without(lost));
        EXPECT_EQ(copy.map, expected_map(source.size(), lost));
    }
}

TEST(ImagingEngine, ASourceThatFailsMoreOnEachReadStillGetsEveryGoodAreaOnce) {
    FakeClock clock;
    FakeFailingSource source(patterned(256 * KIB), clock);
    source.bad = {50, 300};
    source.spreading = true;
    const Copy copy = run_copy(source, clock, RescueMap(source.size()), small_options(clock, 3));
    std::set<std::uint64_t> lost; // bad before they were ever read
    // `source.bad` grew during the run: the failed block of sectors 32 to 63, for example, made 64
    // bad too. Sectors copied before they went bad are not lost, and good_reads tells them apart.
    // A sector past the end may be listed as well; expected_map and without both ignore it.
    for (const std::uint64_t sector : source.bad) {
        if (!source.good_reads.contains(sector)) {
            lost.insert(sector);
        }
    }
    EXPECT_GT(lost.size(), 2U);
    EXPECT_EQ(copy.map, expected_map(source.size(), lost));
    EXPECT_EQ(copy.output, source.without(lost));
    for (const auto& [sector, reads] : source.good_reads) {
        EXPECT_EQ(reads, 1U) << "sector " << sector;
    }
}

TEST(ImagingEngine, ARunCancelledAtAnyReadAndResumedFromItsSavedMapEndsAsAnUninterruptedOne) {
    const std::set<std::uint64_t> bad = {5, 6, 7, 90, 91, 250, 251, 252, 253, 254, 255, 256, 257, 400};
    FakeClock clock;
    FakeFailingSource whole(patterned(256 * KIB + 1000), clock);
    whole.bad = bad;
    const Copy uninterrupted = run_copy(whole, clock, RescueMap(whole.size()), small_options(clock, 2));
    ASSERT_EQ(uninterrupted.map, expected_map(whole.size(), bad));
    const std::size_t total_reads = whole.reads.size();

    // Stops after 1, 4, 7 and so on reads, but below the full count, so that there is still work
    // left to cancel.
    for (std::size_t stop = 1; stop < total_reads; stop += 3) {
        FakeFailingSource first(patterned(whole.size()), clock);
        first.bad = bad;
        const Copy part = run_copy(first, clock, RescueMap(whole.size()), small_options(clock, 2), stop);
        ASSERT_TRUE(part.result.cancelled) << stop;
        // The saved text is what the next run starts from.
        const RescueMap saved = RescueMap::parse(part.map.to_text(), whole.size());
        FakeFailingSource second(patterned(whole.size()), clock);
        second.bad = bad;
        const Copy resumed = run_copy(second, clock, saved, small_options(clock, 2), SIZE_MAX, part.output);
        EXPECT_EQ(resumed.map, uninterrupted.map) << "stopped after " << stop << " reads";
        EXPECT_EQ(resumed.output, uninterrupted.output) << "stopped after " << stop << " reads";
        for (const auto& [sector, reads] : second.good_reads) {
            EXPECT_FALSE(first.good_reads.contains(sector)) << "sector " << sector << " was copied twice";
        }
    }
}

TEST(ImagingEngine, TheMapIsSavedOnScheduleAfterFlushingTheOutput) {
    FakeClock clock;
    FakeFailingSource source(patterned(4096 * KIB), clock); // 256 reads of 16 KiB, one second each
    const Copy copy = run_copy(source, clock, RescueMap(source.size()), small_options(clock));
    // Every 30 s of reads, and once at the start of each of the 5 phases and at the end.
    EXPECT_GE(copy.saves, 256U / 30U);
    // The division drops its remainder, so the bounds are 8 and 15 saves. Saving after each of the
    // 256 reads would break this one.
    EXPECT_LE(copy.saves, 256U / 30U + 7U);
}

} // namespace
} // namespace quillmere
