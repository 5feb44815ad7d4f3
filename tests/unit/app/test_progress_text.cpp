// Progress lines: units, percent, rate, time left, numbered steps and passes, singular and plural.
#include <gtest/gtest.h>

#include "app/logic/progress_text.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

// Units are powers of 1024, so 1536 * MB below reads as 1.5 GB.
constexpr std::uint64_t MB = 1024 * 1024;
constexpr std::uint64_t GB = 1024 * MB;

TEST(ProgressText, CountsTakeTheWordThatFitsThem) {
    EXPECT_EQ(counted(1, "file", "files"), "1 file");
    EXPECT_EQ(counted(0, "file", "files"), "0 files");
    EXPECT_EQ(counted(3, "pass", "passes"), "3 passes");
    EXPECT_EQ(amount(1, ProgressUnit::records), "1 record");
    EXPECT_EQ(amount(1234, ProgressUnit::files), "1,234 files");
    // Amounts below 10 in a unit above bytes keep one decimal, larger ones drop it: 1536 / 1024
    // gives 1.5 KB, while the rate below is 120 MB/s.
    EXPECT_EQ(amount(1536, ProgressUnit::bytes), "1.5 KB");
    EXPECT_EQ(rate_text(120.0 * MB, ProgressUnit::bytes), "120 MB/s");
    EXPECT_EQ(rate_text(1500.4, ProgressUnit::records), "1,500 records/s");
}

TEST(ProgressText, TimeLeftIsRoundedToWhatAPersonCanUse) {
    // Fractions go up, so 9.2 becomes 10 and 150 s (2.5 min) becomes 3 min. The unit is chosen
    // before rounding: 3599 s is still under an hour and gives 60 min. Zero or less would make no
    // sense to a reader, so -4 gives 1 s.
    const std::pair<double, const char*> cases[] = {
        {0.2, "about 1 s left"},   {9.2, "about 10 s left"},    {59.0, "about 59 s left"},
        {150, "about 3 min left"}, {3599, "about 60 min left"}, {3900, "about 1 h 5 min left"},
        {-4, "about 1 s left"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(time_left(seconds), text) << seconds;
    }
}

TEST(ProgressText, ALineGivesAmountsPercentRateAndTimeLeft) {
    struct Case {
        // In order: done, total, unit, the amount already done when the step began, and the
        // seconds since then.
        ProgressFigures figures;
        const char* line;
    };
    // First case: 1536 MB / 12.8 s = 120 MB/s, and the remaining 768 MB take 6.4 s, given as 7.
    // The percentage is cut, not rounded (66.7 gives 66), and 2.25 GB prints as 2.2. In the fourth
    // case the rate is (300 - 100) / 2 = 100 records/s.
    const Case cases[] = {
        // The example: 1.5 GB of 2.25 GB written at 120 MB/s.
        {{1536 * MB, 2304 * MB, ProgressUnit::bytes, 0, 12.8},
         "Pass 2 of 3: 1.5 GB of 2.2 GB (66%), 120 MB/s, about 7 s left"},
        // Too early for a rate: amounts and percent only.
        {{10 * MB, 2 * GB, ProgressUnit::bytes, 0, 0.5}, "Pass 2 of 3: 10 MB of 2.0 GB (0%)"},
        // No total: the amount alone.
        {{1234, 0, ProgressUnit::records, 0, 30}, "Pass 2 of 3: 1,234 records"},
        // Counts name the unit after the total; the rate counts only what this step did.
        {{300, 400, ProgressUnit::records, 100, 2},
         "Pass 2 of 3: 300 of 400 records (75%), 100 records/s, "
         "about 1 s left"},
        // Done: no time left; more than the total is shown as given.
        {{2500, 2000, ProgressUnit::files, 0, 5}, "Pass 2 of 3: 2,500 of 2,000 files (100%), 500 files/s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(progress_line("Pass 2 of 3", c.figures), c.line);
    }
}

TEST(ProgressText, AScanNumbersItsStepsAndShowsAMarqueeWhileItsTotalIsUnknown) {
    ProgressNarrator narrator;
    narrator.start("scan");
    narrator.set_scan_steps(3);
    // Times are passed in, so the test needs no sleeping; only the differences from t0 matter.
    const Clock::time_point t0{};
    ProgressShown shown = narrator.describe({"scan", 100, 400, "scanning $MFT"}, t0);
    EXPECT_EQ(shown.text, "Step 1 of 3: reading the file system: 100 of 400 records (25%)");
    // The bar runs from 0 to 1000: 100 of 400 is 250.
    EXPECT_EQ(shown.value, 250);
    EXPECT_FALSE(shown.marquee);
    // 200 more records in 2 s make 100 records/s, and the 100 still to go take 1 s.
    shown = narrator.describe({"scan", 300, 400, "scanning $MFT"}, t0 + 2s);
    EXPECT_EQ(
        shown.text,
        "Step 1 of 3: reading the file system: 300 of 400 records (75%), 100 records/s, about 1 s left");

    shown = narrator.describe({"scan", 40, 0, "scanning directories"}, t0 + 3s);
    EXPECT_TRUE(shown.marquee);
    EXPECT_EQ(shown.text, "Step 1 of 3: reading the file system: 40 records");

    // A new step times itself from its own start.
    shown = narrator.describe({"scan", 512 * MB, GB, "deep scan: 12 found, bytes read"}, t0 + 4s);
    // No rate yet: the 512 MB present at this first report are the step's starting amount. The
    // next report adds 256 MB in 2 s, hence 128 MB/s.
    EXPECT_EQ(shown.text, "Step 2 of 3: deep scan, 12 found so far: 512 MB of 1.0 GB (50%)");
    shown = narrator.describe({"scan", 768 * MB, GB, "deep scan: 13 found, bytes read"}, t0 + 6s);
    EXPECT_EQ(shown.text, "Step 2 of 3: deep scan, 13 found so far: 768 MB of 1.0 GB (75%), 128 MB/s, "
                          "about 2 s left");
    shown = narrator.describe({"scan", 1, 10, "checking whether the bytes are still there"}, t0 + 7s);
    EXPECT_EQ(shown.text, "Step 3 of 3: checking whether the bytes are still there: 1 of 10 files (10%)");

    narrator.start("scan"); // a new job: two steps unless told otherwise
    // The noun follows the total, so "1 of 1" takes the singular "file".
    EXPECT_EQ(narrator.describe({"scan", 1, 1, "checking whether the bytes are still there"}, t0).text,
              "Step 2 of 2: checking whether the bytes are still there: 1 of 1 file (100%)");
}

TEST(ProgressText, AShredSaysWhichPassOfWhichFileAndThenTheWipe) {
    ProgressNarrator narrator;
    narrator.start("shred");
    // File a has 100 bytes a pass, b 50: three passes of a, then three of b.
    narrator.set_shred_files(3, {{"V:\\x\\a.txt", 100}, {"V:\\x\\b.txt", 50}});
    const Clock::time_point t0{};
    // The pass comes from the running total: 150 bytes are one full pass of 100 plus half of the
    // next, so pass 2.
    EXPECT_EQ(narrator.describe({"shred", 150, 450, "V:\\x\\a.txt"}, t0).text,
              "Pass 2 of 3 (a.txt): 150 B of 450 B (33%)");
    // At exactly 300 bytes the division would give a fourth pass; the number is held at 3.
    EXPECT_EQ(narrator.describe({"shred", 300, 450, "V:\\x\\a.txt"}, t0).text,
              "Pass 3 of 3 (a.txt): 300 B of 450 B (66%)");
    // File a accounts for 3 * 100 bytes, so 310 is 10 bytes into the first pass of b.
    EXPECT_EQ(narrator.describe({"shred", 310, 450, "V:\\x\\b.txt"}, t0).text,
              "Pass 1 of 3 (b.txt): 310 B of 450 B (68%)");
    // This path is not among the shred files, so it is told as the free space wipe, with the drive
    // taken from the path.
    EXPECT_EQ(narrator.describe({"shred", 10, 100, "D:\\Quillmere.wipe\\wipe0000.bin"}, t0).text,
              "Wiping free space (drive D:): 10 B of 100 B (10%)");
    EXPECT_EQ(narrator.describe({"shred", 1280, 0, "cleaning the file table of D:"}, t0).text,
              "Cleaning the file table (drive D:): 1,280 records");

    narrator.start("shred");
    narrator.set_shred_files(1, {{"V:\\a.txt", 100}});
    // With a single pass the pass number is left out.
    EXPECT_EQ(narrator.describe({"shred", 50, 100, "V:\\a.txt"}, t0).text,
              "Shredding a.txt: 50 B of 100 B (50%)");
}

TEST(ProgressText, ARecoveryNamesTheFileWhetherItIsReadOrWritten) {
    ProgressNarrator narrator;
    narrator.start("recover");
    const Clock::time_point t0{};
    EXPECT_EQ(narrator.describe({"recover", 0, 2 * MB, "reading photo.jpg"}, t0).text,
              "Recovering photo.jpg: 0 B of 2.0 MB (0%)");
    // "reading photo.jpg" and "photo.jpg" count as the same step, so the timing carries over: 1 MB
    // in 2 s is 512 KB/s. A restart between them would leave no rate to show.
    EXPECT_EQ(narrator.describe({"recover", MB, 2 * MB, "photo.jpg"}, t0 + 2s).text,
              "Recovering photo.jpg: 1.0 MB of 2.0 MB (50%), 512 KB/s, about 2 s left");
    narrator.start("test");
    // A job name without wording of its own shows its message as it came, and amounts without a
    // unit.
    EXPECT_EQ(narrator.describe({"test", 5, 10, "Counting"}, t0).text, "Counting: 5 of 10 (50%)");
}

} // namespace
} // namespace quillmere::app
