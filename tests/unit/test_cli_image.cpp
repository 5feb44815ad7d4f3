/*
 * Runs the image command on small temporary files and checks the copy, the map written beside it
 * and the sentences given when it refuses. The refusal test goes through several wrong pairings of
 * source, output and map, and checks that a file already at the output path keeps its content.
 * Each fixture test works in a folder of its own, so the existence checks see only what that test
 * made. The last test formats a progress line from figures set by hand, without copying anything.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/common.hpp"
#include "support/cli_run.hpp"
#include "support/temp_files.hpp"

namespace quillmere {
namespace {

using cli::EXIT_FAILED;
using cli::EXIT_OK;
using cli::EXIT_USAGE;
using testing::run_cli;
using testing::TempFile;

// Reads in binary mode, so line ends and copied bytes arrive unchanged. A file that cannot be
// opened gives an empty string, which the comparisons with expected text then report.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The values run from 1 to 253 and start over: index 252 gives 253, index 253 gives 1. No byte is
// zero, so an unwritten stretch shows, and a period of 253 does not line up with power-of-two
// blocks, so a misplaced block shows too.
std::vector<std::byte> counting(std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(i % 253 + 1);
    }
    return bytes;
}

// A folder of its own for each test's output, removed afterwards.
class CliImage : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quillmere-test-image-" +
                   std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left; an old output or map would change
        // what the command does.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    [[nodiscard]] std::string in_folder(const std::string& name) const { return (folder_ / name).string(); }

private:
    std::filesystem::path folder_;
};

TEST_F(CliImage, CopiesAFileAndWritesItsMapBeside) {
    const auto bytes = counting(300'000);
    const TempFile source("image-source.bin", bytes);
    const std::string output = in_folder("copy.img");
    const auto run = run_cli({"image", source.path(), output});
    ASSERT_EQ(run.code, EXIT_OK) << run.err;
    EXPECT_EQ(run.out,
              "finished: 300,000 bytes rescued, 0 bytes in 0 areas not read; map " + output + ".map\n");
    const std::string copy = read_text(output);
    // The four-iterator form of equal also compares the lengths, so a short or overlong copy
    // fails.
    EXPECT_TRUE(std::equal(copy.begin(), copy.end(), bytes.begin(), bytes.end(),
                           [](char c, std::byte b) { return static_cast<std::byte>(c) == b; }));
    // 0x493E0 is 300,000: one finished area from offset 0 covers the whole source.
    EXPECT_NE(read_text(output + ".map").find("0x00000000  0x000493E0  +\n"), std::string::npos);
    // The .new file beside the map must be gone once the run has ended.
    EXPECT_FALSE(std::filesystem::exists(output + ".map.new"));
    // Run again: the map says everything is done, so nothing changes.
    EXPECT_EQ(run_cli({"image", source.path(), output}).code, EXIT_OK);
}

TEST_F(CliImage, RefusesWhatWouldLoseOrMisplaceBytesWithASentence) {
    const TempFile source("image-refusals.bin", counting(4096));
    const std::string output = in_folder("out.img");
    std::ofstream(output) << "someone's file";

    const auto existing = run_cli({"image", source.path(), output});
    EXPECT_EQ(existing.code, EXIT_FAILED);
    EXPECT_EQ(existing.err,
              output + " already exists and there is no map " + output +
                  ".map beside it to resume from: it is left as it is. Give a new output file, or the "
                  "map that belongs to it with --map.\n");
    EXPECT_EQ(read_text(output), "someone's file");

    const std::string lonely_map = in_folder("lonely.map");
    // 0x1000 is 4,096, the size of the source, so this map fits and the missing output is the only
    // reason to refuse.
    std::ofstream(lonely_map) << "0 ?\n0 0x1000 ?\n";
    const auto no_output = run_cli({"image", source.path(), in_folder("new.img"), "--map", lonely_map});
    EXPECT_EQ(no_output.code, EXIT_FAILED);
    EXPECT_NE(no_output.err.find("exists but its output"), std::string::npos) << no_output.err;
    EXPECT_FALSE(std::filesystem::exists(in_folder("new.img")));

    const std::string wrong_map = in_folder("wrong.map");
    // 0x2000 is 8,192, twice the source, so the size in the map gives the mismatch away.
    std::ofstream(wrong_map) << "0 ?\n0 0x2000 ?\n";
    const auto wrong = run_cli({"image", source.path(), output, "--map", wrong_map});
    EXPECT_EQ(wrong.code, EXIT_FAILED);
    EXPECT_EQ(wrong.err,
              "The map " + wrong_map +
                  " cannot be used: the map covers 8,192 bytes but the source has 4,096 bytes: it "
                  "belongs to another source. Give the map of this source, or a new map file name to "
                  "start over.\n");
    EXPECT_EQ(read_text(output), "someone's file");

    // Source and output are the same path here; only the exit code is checked, not the sentence.
    EXPECT_EQ(run_cli({"image", source.path(), source.path(), "--map", in_folder("x.map")}).code,
              EXIT_FAILED);
    // Mistakes in the arguments themselves give EXIT_USAGE, apart from the EXIT_FAILED of the
    // refusals above.
    EXPECT_EQ(run_cli({"image", source.path()}).code, EXIT_USAGE);
    EXPECT_EQ(run_cli({"image", source.path(), in_folder("y.img"), "--retries", "-1"}).code, EXIT_USAGE);
    EXPECT_EQ(run_cli({"image", "--help"}).code, EXIT_OK);
}

TEST(CliImageProgress, SaysWhatWasRescuedWhatFailedWhereAndHowLongIsLeft) {
    // The time left follows from these figures: 512 MiB are not yet rescued, less 4,096 bad bytes,
    // which at 1 MiB/s is 511.996 s. The line says 511, so bad bytes do not count as still to do
    // and the fraction is dropped. With the bad bytes included it would be exactly 512.
    ImagingProgress figures;
    figures.size = 1 << 30;
    figures.rescued = 1 << 29;
    figures.bad_bytes = 4096;
    figures.bad_areas = 2;
    figures.position = 123'456'789;
    figures.phase = CopyPhase::trimming;
    figures.bytes_per_second = 1 << 20;
    figures.since_last_success = std::chrono::seconds(3);
    EXPECT_EQ(cli::imaging_progress_line(figures),
              "rescued 512.0 MiB of 1024.0 MiB (50.0%), 2 bad areas (4,096 bytes), trimming pass 1 at "
              "123,456,789, 1.0 MiB/s, last good read 3 s ago, about 511 s left");
}

} // namespace
} // namespace quillmere
