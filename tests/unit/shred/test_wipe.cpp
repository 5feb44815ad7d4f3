// The free-space wipe over the fake drive: the reserve, the final fill to full, clean-up on every way out.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr std::uint64_t MIB = 1048576;

class Wipe : public ShredTest {
protected:
    [[nodiscard]] bool wipe_folder_gone() const { return !files.exists("D:\\Quillmere.wipe"); }
};

TEST_F(Wipe, KeepsTheReserveWhileFillingThenFillsTheRestAndRemovesEverything) {
    files.free_space = 100 * MIB;
    std::vector<std::uint64_t> seen;
    const WipeFreeResult result = shredder().wipe_free_space(
        "d:", [&](std::uint64_t written, std::uint64_t, std::string_view) { seen.push_back(written); });
    EXPECT_EQ(result.letter, "D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    ASSERT_GE(files.fill_writes.size(), 6u);
    EXPECT_EQ(std::vector<std::uint64_t>(files.fill_writes.begin(), files.fill_writes.begin() + 5),
              (std::vector<std::uint64_t>{8 * MIB, 8 * MIB, 8 * MIB, 8 * MIB, 4 * MIB}));
    EXPECT_EQ(result.bytes_written, 100 * MIB) << "the reserve is overwritten too, at the end";
    EXPECT_EQ(result.message,
              "wrote 104,857,600 bytes and removed the temporary files: " + std::string(WIPE_DONE_PHRASE));
    EXPECT_EQ(seen.back(), 100 * MIB);
    EXPECT_EQ(files.free_space, 100 * MIB);
    EXPECT_TRUE(wipe_folder_gone());
    std::vector<std::string> created;
    for (const std::string& line : files.log) {
        if (line.starts_with("create ")) {
            created.push_back(line);
        }
    }
    EXPECT_EQ(created, (std::vector<std::string>{"create D:\\Quillmere.wipe\\wipe0000.bin",
                                                 "create D:\\Quillmere.wipe\\wipe0001.bin"}));
}

TEST_F(Wipe, FreeSpaceBelowTheReserveIsOverwrittenToo) {
    files.free_space = 10 * MIB + 4096 * 3;
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, 10 * MIB + 4096 * 3);
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(Wipe, AFullDriveWritesNothingAndLeavesNothing) {
    files.free_space = 0;
    const WipeFreeResult result = shredder().wipe_free_space("D:\\");
    EXPECT_EQ(result.outcome, WipeOutcome::done);
    EXPECT_EQ(result.bytes_written, 0u);
    EXPECT_EQ(result.message,
              "nothing was written: the drive is already full, so there were no free clusters to "
              "overwrite");
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(Wipe, ManyFillFilesOfOneLimitEach) {
    files.free_space = 3 * 16 * MIB + 64 * MIB + 1;
    files.fill_alignment = 1;
    const FillResult result = shredder().fill_and_delete(
        "D:\\Quillmere.wipe", [&] { return files.free_space; }, no_progress, never_cancel, 4 * MIB,
        WIPE_KEEP_FREE_BYTES, 16 * MIB);
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, 3 * 16 * MIB + 64 * MIB + 1);
    EXPECT_EQ(files.names_in("D:\\"), std::vector<std::string>{"Tools"})
        << "the drive holds what it held before";
    EXPECT_TRUE(wipe_folder_gone());
}

// A refused write is slow on some file systems (they first push everything out looking for room): the
// last fill is sized to the space the drive reports, so it ends with a single refused write.
TEST_F(Wipe, TheLastFillIsSizedToTheSpaceLeft) {
    files.free_space = WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096;
    files.fill_alignment = 4096;
    const FillResult result = shredder().fill_and_delete(
        "D:\\Quillmere.wipe", [&] { return files.free_space; }, no_progress, never_cancel, 8 * MIB);
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096);
    EXPECT_EQ(files.free_space, WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096);
    EXPECT_EQ(files.refused_fill_writes, 1u);
}

TEST_F(Wipe, ADriveThatNeverShowsTheSpaceUsedStopsAfterABoundedNumberOfFiles) {
    files.free_space = 100 * MIB;
    files.free_never_falls = true;
    const FillResult result = shredder().fill_and_delete(
        "D:\\Quillmere.wipe", [&] { return files.free_space; }, no_progress, never_cancel, 8 * MIB,
        WIPE_KEEP_FREE_BYTES, 16 * MIB);
    EXPECT_EQ(result.outcome, WipeOutcome::failed);
    EXPECT_EQ(result.message,
              "stopped: the drive did not report the written space as used (the volume may be "
              "compressed or deduplicated)");
    EXPECT_EQ(result.bytes_written, 6 * 16 * MIB); // target 36 MiB: 2 + 4 files
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(Wipe, CancelRemovesWhatWasWritten) {
    files.free_space = 200 * MIB;
    int asked = 0;
    const WipeFreeResult result = shredder().wipe_free_space("D", no_progress, [&] { return ++asked == 4; });
    EXPECT_EQ(result.outcome, WipeOutcome::cancelled);
    EXPECT_EQ(result.bytes_written, 16 * MIB);
    EXPECT_EQ(result.message, "cancelled after 16,777,216 bytes; the temporary files were removed");
    EXPECT_TRUE(wipe_folder_gone());
    EXPECT_EQ(files.free_space, 200 * MIB);
}

TEST_F(Wipe, AQuotaLimitIsNotAFullDisk) {
    files.free_space = 200 * MIB;
#ifdef EDQUOT
    files.fill_write_error = std::error_code(EDQUOT, std::generic_category());
#else
    files.fill_write_error = std::make_error_code(std::errc::file_too_large);
#endif
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::failed);
    EXPECT_EQ(result.message.rfind("stopped after 0 bytes: ", 0), 0u) << result.message;
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(Wipe, AForeignFileKeepsTheFolder) {
    files.free_space = 100 * MIB;
    files.after_fill_write = [&](const std::string&) {
        if (!files.exists("D:\\Quillmere.wipe\\notes.txt")) {
            files.add_file("D:\\Quillmere.wipe\\notes.txt", {});
        }
    };
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::failed);
    EXPECT_NE(
        result.message.find("D:\\Quillmere.wipe was kept because it holds files this wipe did not create "
                            "(notes.txt); look at them before you remove the folder"),
        std::string::npos)
        << result.message;
    EXPECT_EQ(files.names_in("D:\\Quillmere.wipe"), std::vector<std::string>{"notes.txt"});
}

TEST_F(Wipe, TheWipeFolderMustBeEmptyOrAbsent) {
    files.free_space = 100 * MIB;
    files.add_file("D:\\Quillmere.wipe\\old.bin", {});
    WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.message,
              "refused: D:\\Quillmere.wipe already exists and is not empty; look inside and remove "
              "it by hand first");
    EXPECT_TRUE(files.fill_writes.empty());

    files.remove("D:\\Quillmere.wipe\\old.bin");
    result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done);
    EXPECT_TRUE(wipe_folder_gone()) << "an empty folder that the run filled is removed";

    files.add_junction("D:\\Quillmere.wipe", "E:\\");
    EXPECT_EQ(shredder().check_wipe_folder("D:\\Quillmere.wipe"),
              "D:\\Quillmere.wipe is a reparse point (a junction or symbolic link); remove it first");
    files.remove("D:\\Quillmere.wipe");
    files.add_file("D:\\Quillmere.wipe", {});
    EXPECT_EQ(shredder().check_wipe_folder("D:\\Quillmere.wipe"),
              "D:\\Quillmere.wipe exists and is not a folder; remove it first");
}

TEST_F(Wipe, LettersAndDrives) {
    files.drive_types['M'] = platform::DRIVE_TYPE_REMOTE;
    files.free_space = 0;
    for (const char* letter : {"c", "C:", "c:\\", " C: "}) {
        const WipeFreeResult result = shredder().wipe_free_space(letter, no_progress, never_cancel, 65536);
        EXPECT_EQ(result.letter, "C") << letter;
        EXPECT_EQ(result.outcome, WipeOutcome::done) << letter;
    }
    for (const char* text : {"1", "CD", ""}) {
        const WipeFreeResult result = shredder().wipe_free_space(text);
        EXPECT_EQ(result.message, "that is not a drive letter");
        EXPECT_EQ(result.letter, text);
    }
    EXPECT_EQ(
        shredder().wipe_free_space("M").message,
        "refused: M: is a network drive. Its free space can only be cleared on the device that holds the "
        "disks.");
    EXPECT_EQ(shredder().wipe_free_space("Q").message, "drive Q: is not available");
}

TEST(FillFileNames, AreWipeFourOrMoreAsciiDigitsBin) {
    EXPECT_EQ(fill_file_name(0), "wipe0000.bin");
    EXPECT_EQ(fill_file_name(42), "wipe0042.bin");
    EXPECT_EQ(fill_file_name(10000), "wipe10000.bin");
    EXPECT_EQ(wipe_folder_for("e"), "E:\\Quillmere.wipe");
    for (const char* name : {"wipe0000.bin", "wipe10000.bin", "WIPE0001.BIN", "wipe123456789.bin"}) {
        EXPECT_TRUE(is_fill_file_name(name)) << name;
    }
    for (const char* name : {"wipe000.bin", "wipe\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0.bin",
                             "wipe\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94.bin", "wipe0000.bin.tmp",
                             "xwipe0000.bin", "wipe00a0.bin", "wipe.bin"}) {
        EXPECT_FALSE(is_fill_file_name(name)) << name;
    }
}

} // namespace
} // namespace quillmere::testing
