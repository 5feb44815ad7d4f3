/*
 * Checks the functions that turn sizes, drives, outcomes, times and command lines into text or
 * values, along with display scaling and lower-casing. The tests call them directly and compare
 * exact results, without a window or a fake drive. The time zone is the one piece of state they
 * touch outside themselves, so the time test has a fixture that sets it and puts it back to UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/logic/command_line.hpp"
#include "app/logic/formatters.hpp"
#include "app/logic/lower_case.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono;

// The unit and the number of decimals are chosen before rounding. 10239 / 1024 is 9.999, below 10,
// so it keeps one decimal and prints "10.0 KB", while 10240 is exactly 10 and prints "10 KB". In
// the same way 1048575 stays in KB and prints 1024. PB is the largest unit, so UINT64_MAX gives
// 16384 PB.
TEST(HumanSize, MatchesTheTableOfValues) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {10188, "9.9 KB"},
        {10189, "10.0 KB"},
        {10239, "10.0 KB"},
        {10240, "10 KB"},
        {10752, "10 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1ULL << 60, "1024 PB"},
        {UINT64_MAX, "16384 PB"},
        {1126, "1.1 KB"}, // 1.0996 rounds up
        {11776, "12 KB"}, // 11.5 exactly: ties to even
        {12800, "12 KB"}, // 12.5 exactly: ties to even
        {1075, "1.0 KB"}, // 1.0498
    };
    for (const auto& [n, text] : cases) {
        EXPECT_EQ(human_size(n), text) << n;
    }
    // A negative size is shown as zero and does not wrap round to a huge unsigned number.
    EXPECT_EQ(human_size_signed(-5), "0 B");
}

VolumeInfo drive(std::string letter, std::string label, FileSystem fs, std::uint64_t size,
                 bool removable = false) {
    VolumeInfo v;
    v.letter = std::move(letter);
    v.label = std::move(label);
    v.file_system = fs;
    v.size_bytes = size;
    // Support follows from the file system, which is how the ReFS drive below gets its "not
    // supported" ending.
    v.supported = is_supported(fs);
    v.device_path = "\\\\.\\" + v.letter + ":";
    v.removable = removable;
    return v;
}

TEST(VolumeLine, NamesLabelsAndUnsupportedDrives) {
    EXPECT_EQ(volume_line(drive("E", "Photos", FileSystem::ntfs, 16ULL << 30)), "E:  NTFS  16 GB  (Photos)");
    // Without a label, the removable flag decides between "Removable" and "Local Disk".
    EXPECT_EQ(volume_line(drive("F", "", FileSystem::exfat, 1536, true)), "F:  exFAT  1.5 KB  (Removable)");
    EXPECT_EQ(volume_line(drive("C", "", FileSystem::ntfs, 0)), "C:  NTFS  0 B  (Local Disk)");
    EXPECT_EQ(volume_line(drive("R", "Data", FileSystem::refs, 2048)),
              "R:  ReFS  2.0 KB  (Data)  ReFS: not supported in this version");

    VolumeInfo image = drive("Q", "disk.img", FileSystem::ntfs, 8ULL << 20);
    // Only the device path marks this volume as an image. The letter Q is still set but appears in
    // neither text.
    image.device_path = "/tmp/disk.img";
    EXPECT_EQ(volume_line(image), "Image file  NTFS  8.0 MB  (disk.img)");
    EXPECT_EQ(volume_name(image), "the image file disk.img");
    EXPECT_EQ(volume_name(drive("E", "", FileSystem::ntfs, 0)), "E:");
}

TEST(ResultLine, ShowsTheOutcomeWordOnce) {
    // The outcome word at the start of the detail is dropped whatever its case, together with its
    // colon and the spaces around the text.
    EXPECT_EQ(result_line("complete", "a.jpg", "  Complete: saved as D:\\out\\a.jpg  "),
              "[complete] a.jpg: saved as D:\\out\\a.jpg");
    // The optional last argument is added at the end after a space.
    EXPECT_EQ(result_line("best effort", "b.doc", "best effort: 3 of 4 clusters", "(75%)"),
              "[best effort] b.doc: 3 of 4 clusters (75%)");
    EXPECT_EQ(result_line("failed", "c", "no data left"), "[failed] c: no data left");
    EXPECT_EQ(result_line("failed", "c", "failed"), "[failed] c: failed"); // no colon: kept
}

// The zone is set through TZ with POSIX rules, which only the C library of the native build reads.
#ifndef _WIN32
class LocalTime : public ::testing::Test {
protected:
    // TZ belongs to the whole process, so it is set before the test and reset afterwards.
    // TearDown() also runs when an assertion has failed.
    void SetUp() override { set_zone("UTC0"); }
    void TearDown() override { set_zone("UTC0"); }
    static void set_zone(const char* zone) {
        setenv("TZ", zone, 1); // NOLINT(concurrency-mt-unsafe): the tests run on one thread
        // Makes the C library read TZ again; changing the variable alone need not affect later
        // conversions.
        tzset();
    }
};

TEST_F(LocalTime, ConvertsToTheLocalZoneAndFallsBackToUtc) {
    // The 59 seconds show that the time is cut to the minute, not rounded up to 12:31.
    const DateTime may = sys_days{2024y / May / 1} + hours{12} + minutes{30} + seconds{59};
    EXPECT_EQ(format_time(may), "2024-05-01 12:30");
    // POSIX offsets count westwards, so CET-1 is one hour ahead of UTC. Summer time runs from the
    // last Sunday in March to the last Sunday in October, so 1 May is two hours ahead and 12:30
    // becomes 14:30.
    set_zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(format_time(may), "2024-05-01 14:30");
    EXPECT_EQ(format_time(std::nullopt), "");
    // A time before 1970 is shown in UTC and says so, even with the CET zone still set.
    const DateTime old = sys_days{1960y / January / 2} + hours{3} + minutes{4};
    EXPECT_EQ(format_time(old), "1960-01-02 03:04 UTC");
}
#endif

TEST(Scale, NeverBelowOneAndRoundsTiesToEven) {
    // The scale is the DPI divided by 96: 144 gives 1.5, while 72 would give 0.75 and is raised to
    // 1, as is 0.
    EXPECT_DOUBLE_EQ(ui_scale(0), 1.0);
    EXPECT_DOUBLE_EQ(ui_scale(72), 1.0);
    EXPECT_DOUBLE_EQ(ui_scale(144), 1.5);
    EXPECT_EQ(px(210, 1.5), 315);
    EXPECT_EQ(px(5, 1.5), 8);    // 7.5 -> 8
    EXPECT_EQ(px(3, 1.5), 4);    // 4.5 -> 4
    EXPECT_EQ(px(22, 1.25), 28); // 27.5 -> 28
}

TEST(LowerText, MapsUnicodeLettersAndKeepsBrokenBytes) {
    EXPECT_EQ(lower_text("REPORT.DOCX"), "report.docx");
    EXPECT_EQ(lower_text("ÄRGER Œuvre ŁÓDŹ"), "ärger œuvre łódź");
    EXPECT_EQ(lower_text("ΣΟΦΙΑ МОСКВА"), "σοφια москва");
    EXPECT_EQ(lower_text("ＡＢＣ"), "ａｂｃ");
    EXPECT_EQ(lower_text("日本"), "日本");
    // The byte 0xff is never valid in UTF-8; it is kept, and the letters on both sides are still
    // lowered. The literal is split because B is a hex digit and would otherwise be read as part
    // of the escape.
    EXPECT_EQ(lower_text(std::string("A\xff"
                                     "B")),
              std::string("a\xff"
                          "b"));
}

TEST(CommandLine, FixtureHelpAndUnknownArguments) {
    EXPECT_EQ(parse_command_line({"--fixture", "C:\\a b.img"}).fixture_path, "C:\\a b.img");
    EXPECT_EQ(parse_command_line({"--fixture=x.img"}).fixture_path, "x.img");
    // With no arguments there is no exit code, unlike help and usage errors, which both set one.
    const CommandLine none = parse_command_line({});
    EXPECT_FALSE(none.fixture_path);
    EXPECT_FALSE(none.exit_code);

    const CommandLine help = parse_command_line({"--help"});
    EXPECT_EQ(help.exit_code, EXIT_OK);
    EXPECT_NE(help.out.find("Quillmere 1.1.0"), std::string::npos);
    EXPECT_NE(help.out.find("scan this file system image instead of a drive (development)"),
              std::string::npos);

    const CommandLine bad = parse_command_line({"--frobnicate"});
    EXPECT_EQ(bad.exit_code, EXIT_USAGE);
    EXPECT_NE(bad.err.find("usage: Quillmere"), std::string::npos);
    EXPECT_NE(bad.err.find("--frobnicate"), std::string::npos);
    // An option without its value is a usage error too.
    EXPECT_EQ(parse_command_line({"--fixture"}).exit_code, EXIT_USAGE);
}

} // namespace
} // namespace quillmere::app
