// The free-space wipe over the fake drive: the reserve, the final fill to full, clean-up on every way out.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "quillmere/text.hpp"
#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

constexpr std::uint64_t MIB = 1048576;

// Fixture for runs against the fake drive `files` from ShredTest. Tests set its fields before a
// run, because they decide how much room there is and which writes fail, then read the same object
// afterwards to see what was written and what stayed behind.
class Wipe : public ShredTest {
protected:
    [[nodiscard]] bool wipe_folder_gone() const { return !files.exists("D:\\Quillmere.wipe"); }
};

// The default reserve is 64 MiB, so of the 100 MiB free the first stage may take 36 MiB: four
// chunks of 8 MiB and a short one of 4 MiB. A second stage then writes the remaining 64 MiB.
// Cutting the fifth chunk short is what keeps the first stage from eating into the reserve.
TEST_F(Wipe, KeepsTheReserveWhileFillingThenFillsTheRestAndRemovesEverything) {
    files.free_space = 100 * MIB;
    std::vector<std::uint64_t> seen;
    const WipeFreeResult result = shredder().wipe_free_space(
        "d:", [&](std::uint64_t written, std::uint64_t, std::string_view) { seen.push_back(written); });
    EXPECT_EQ(result.letter, "D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    // An ASSERT, not an EXPECT: the next check builds a range up to begin() + 5, which would run
    // past the end of a shorter list. The sixth write shows that filling went on beyond the
    // reserve.
    ASSERT_GE(files.fill_writes.size(), 6u);
    EXPECT_EQ(std::vector<std::uint64_t>(files.fill_writes.begin(), files.fill_writes.begin() + 5),
              (std::vector<std::uint64_t>{8 * MIB, 8 * MIB, 8 * MIB, 8 * MIB, 4 * MIB}));
    EXPECT_EQ(result.bytes_written, 100 * MIB) << "the reserve is overwritten too, at the end";
    EXPECT_EQ(result.message,
              "wrote 104,857,600 bytes and removed the temporary files: " + std::string(WIPE_DONE_PHRASE));
    EXPECT_EQ(seen.back(), 100 * MIB);
    // Deleting the fill files gives their clusters back, so free space ends where it started even
    // though every free byte was written once.
    EXPECT_EQ(files.free_space, 100 * MIB);
    EXPECT_TRUE(wipe_folder_gone());
    std::vector<std::string> created;
    for (const std::string& line : files.log) {
        if (line.starts_with("create ")) {
            created.push_back(line);
        }
    }
    // Two files and no more: the first stops at the reserve, the second takes the rest.
    EXPECT_EQ(created, (std::vector<std::string>{"create D:\\Quillmere.wipe\\wipe0000.bin",
                                                 "create D:\\Quillmere.wipe\\wipe0001.bin"}));
}

// With about 10 MiB free, less than the 64 MiB reserve, there is nothing to write ahead of the
// reserve. The whole amount, including the three odd 4,096-byte pieces, must still be written, so
// a subtraction of the reserve must not wrap around or end the run early.
TEST_F(Wipe, FreeSpaceBelowTheReserveIsOverwrittenToo) {
    files.free_space = 10 * MIB + 4096 * 3;
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, 10 * MIB + 4096 * 3);
    EXPECT_TRUE(wipe_folder_gone());
}

// Zero free bytes count as done, not as a failure, with a message of their own.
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
    // With files limited to 16 MiB, the part above the reserve needs three full files and one more
    // byte; the 64 MiB reserve comes on top. The odd byte checks that nothing is lost to rounding,
    // which is why the fake's alignment is set to 1.
    files.free_space = 3 * 16 * MIB + 64 * MIB + 1;
    files.fill_alignment = 1;
    // Free space is passed as a callable, so it can be asked for again as the files grow. The
    // trailing arguments are the chunk size, the reserve and the largest size of one fill file.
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
    // The amount above the reserve, 5 MiB and 12,288 bytes, is no multiple of the 8 MiB chunk, so
    // chunk-sized writes alone could not end exactly at the last free cluster.
    files.free_space = WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096;
    files.fill_alignment = 4096;
    const FillResult result = shredder().fill_and_delete(
        "D:\\Quillmere.wipe", [&] { return files.free_space; }, no_progress, never_cancel, 8 * MIB);
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096);
    EXPECT_EQ(files.free_space, WIPE_KEEP_FREE_BYTES + 5 * MIB + 3 * 4096);
    EXPECT_EQ(files.refused_fill_writes, 1u);
}

// Free space stays at 100 MiB however much is written, so a loop that waits for it to fall would
// never end. The bound is the number of whole files in the target plus four: 36 / 16 gives 2, so
// the run gives up after 6 files, or 96 MiB, and still removes them.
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
    // The callback says yes on the fourth question only and no again after that, so a single yes
    // has to be enough to end the run. The 16 MiB expected below are two chunks of 8 MiB; asking
    // more or less often per chunk would change that number.
    const WipeFreeResult result = shredder().wipe_free_space("D", no_progress, [&] { return ++asked == 4; });
    EXPECT_EQ(result.outcome, WipeOutcome::cancelled);
    EXPECT_EQ(result.bytes_written, 16 * MIB);
    EXPECT_EQ(result.message, "cancelled after 16,777,216 bytes; the temporary files were removed");
    EXPECT_TRUE(wipe_folder_gone());
    EXPECT_EQ(files.free_space, 200 * MIB);
}

// Only a full disk may end the fill as a success. Any other write error has to come out as a
// failure, or a run stopped by a quota would claim that the free space had been overwritten.
TEST_F(Wipe, AQuotaLimitIsNotAFullDisk) {
    files.free_space = 200 * MIB;
#ifdef EDQUOT
    files.fill_write_error = std::error_code(EDQUOT, std::generic_category());
#else
    files.fill_write_error = std::make_error_code(std::errc::file_too_large);
#endif
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::failed);
    // rfind with position 0 tests for a prefix. The rest of the message is left open because the
    // wording of the error differs between systems.
    EXPECT_EQ(result.message.rfind("stopped after 0 bytes: ", 0), 0u) << result.message;
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(Wipe, AForeignFileKeepsTheFolder) {
    files.free_space = 100 * MIB;
    // The hook runs after every fill write, so the exists check plants the file once. It has to
    // appear during the run: a folder that already held it would be refused before the first
    // write.
    files.after_fill_write = [&](const std::string&) {
        if (!files.exists("D:\\Quillmere.wipe\\notes.txt")) {
            files.add_file("D:\\Quillmere.wipe\\notes.txt", {});
        }
    };
    const WipeFreeResult result = shredder().wipe_free_space("D");
    // The outcome is failed because the clean-up could not finish. The run deletes its own fill
    // files and leaves the foreign one alone, so the folder has to stay.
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
    // The refusal comes before any write, so the older file is not mixed with new fill files.
    EXPECT_TRUE(files.fill_writes.empty());

    files.remove("D:\\Quillmere.wipe\\old.bin");
    result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done);
    EXPECT_TRUE(wipe_folder_gone()) << "an empty folder that the run filled is removed";

    // A junction here would lead the fill onto another drive, E:, so it is refused even though
    // nothing is inside it.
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
    // A full drive makes every accepted spelling finish without writing, so the loop tests only
    // how the letter is read.
    files.free_space = 0;
    // Case, a colon, a trailing backslash and surrounding blanks are all accepted and come back as
    // the bare capital letter.
    for (const char* letter : {"c", "C:", "c:\\", " C: "}) {
        const WipeFreeResult result = shredder().wipe_free_space(letter, no_progress, never_cancel, 65536);
        EXPECT_EQ(result.letter, "C") << letter;
        EXPECT_EQ(result.outcome, WipeOutcome::done) << letter;
    }
    for (const char* text : {"1", "CD", ""}) {
        const WipeFreeResult result = shredder().wipe_free_space(text);
        EXPECT_EQ(result.message, "that is not a drive letter");
        // Text that is no drive letter is handed back unchanged, so the caller can show what was
        // typed.
        EXPECT_EQ(result.letter, text);
    }
    EXPECT_EQ(
        shredder().wipe_free_space("M").message,
        "refused: M: is a network drive. Its free space can only be cleared on the device that holds the "
        "disks.");
    EXPECT_EQ(shredder().wipe_free_space("Q").message, "drive Q: is not available");
}

// The file-table step over a fake NTFS drive: 1,000 free records, 200 bytes of index for every name.
class WipeFileTable : public Wipe {
protected:
    void SetUp() override {
        // The base set-up has to come first, as the fields below adjust the drive it prepares.
        Wipe::SetUp();
        files.table = platform::FileTableFacts{.file_system = "NTFS", .record_bytes = 1024};
        files.free_records = FREE_RECORDS;
        files.index_bytes_per_name = 200;
        files.free_space = 100 * MIB;
    }

    // Counts the small files created over the whole run, not those still present: the fake keeps
    // their contents after they are deleted.
    [[nodiscard]] std::size_t small_files() const { return files.small_file_contents.size(); }

    static constexpr std::uint64_t FREE_RECORDS = 1000;
};

TEST_F(WipeFileTable, TakesEveryFreeRecordWithRandomBytesAfterTheFillAndRemovesEverything) {
    // UINT64_MAX marks that no small file has been seen yet, so the hook records the state of the
    // drive at the first one only.
    std::uint64_t free_at_first_small_file = UINT64_MAX;
    std::size_t fill_files_left_then = 0;
    files.after_small_file = [&](const std::string&) {
        if (free_at_first_small_file == UINT64_MAX) {
            free_at_first_small_file = files.free_space;
            fill_files_left_then = files.names_in("D:\\Quillmere.wipe").size() - 1; // less the records folder
        }
    };
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(result.bytes_written, 100 * MIB);
    // The fill reached the last cluster first; the step then freed the newest fill file, which holds
    // nothing but zeros, for the folder's index; the other one stayed until the end.
    EXPECT_EQ(fill_files_left_then, 1u);
    EXPECT_LT(free_at_first_small_file, WIPE_KEEP_FREE_BYTES);
    // The exact count is not fixed, because files are created until the table has visibly grown.
    // It must reach at least 1,000, or some free record would have kept its old content.
    ASSERT_GE(small_files(), FREE_RECORDS);
    EXPECT_LE(files.table_grown_records, 2 * 256) << "the table grows by at most two windows of files";
    for (const std::vector<std::byte>& content : files.small_file_contents) {
        ASSERT_EQ(content.size(), 728u) << "the data reaches the end of a 1,024-byte record";
    }
    // Two differing contents show that the data is not one constant pattern.
    EXPECT_NE(files.small_file_contents[0], files.small_file_contents[1]);
    EXPECT_EQ(result.message, "wrote 104,857,600 bytes and removed the temporary files: free clusters were "
                              "overwritten with zeros, and " +
                                  group_digits(small_files()) +
                                  " free file records with random bytes, so the names and small files of "
                                  "deleted files kept in them are gone too; names that folders' indexes "
                                  "still keep in their slack can remain until those folders' indexes are "
                                  "rewritten");
    EXPECT_TRUE(wipe_folder_gone());
    // Records added to the table become free again when the small files go, so they add to the
    // 1,000 free at the start.
    EXPECT_EQ(files.free_records, FREE_RECORDS + files.table_grown_records);
}

TEST_F(WipeFileTable, StopsWhenNoRoomIsLeftForTheIndexAndSaysSo) {
    // One name would need 200 MiB of index while the drive has 100 MiB in all, so not even the
    // first small file can be created. The fill itself succeeded, so the outcome stays done and
    // the message carries the limitation.
    files.index_bytes_per_name = 200 * MIB; // more than all the fill files together free
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::done) << result.message;
    EXPECT_EQ(small_files(), 0u);
    EXPECT_NE(result.message.find("and 0 free file records with random bytes, but the drive had no room for "
                                  "more, so the file table may still keep names and small files of deleted "
                                  "files"),
              std::string::npos)
        << result.message;
    EXPECT_TRUE(wipe_folder_gone());
}

TEST_F(WipeFileTable, CancelRemovesTheSmallFilesTheirFolderAndTheFillFiles) {
    bool stop = false;
    // Numbering starts at 0, so r0000099 is the hundredth file. The flag is set again for each
    // file, so the run has to ask between two files to stop at exactly 100.
    files.after_small_file = [&](const std::string& path) { stop = path.ends_with("r0000099"); };
    const WipeFreeResult result = shredder().wipe_free_space("D", no_progress, [&] { return stop; });
    EXPECT_EQ(result.outcome, WipeOutcome::cancelled);
    EXPECT_EQ(result.message, "cancelled after 104,857,600 bytes; the temporary files were removed");
    EXPECT_EQ(small_files(), 100u);
    EXPECT_TRUE(wipe_folder_gone());
    // 100 files fit in the 1,000 free records, so the table did not grow and the count returns to
    // its start.
    EXPECT_EQ(files.free_records, FREE_RECORDS);
}

TEST_F(WipeFileTable, AForeignFileAmongTheSmallFilesKeepsBothFolders) {
    files.after_small_file = [&](const std::string& path) {
        // Planted halfway through the small files, after the fill. The records folder cannot be
        // removed with a foreign file in it, and so its parent has to stay as well.
        if (path.ends_with("r0000010")) {
            files.add_file("D:\\Quillmere.wipe\\records\\notes.txt", {});
        }
    };
    const WipeFreeResult result = shredder().wipe_free_space("D");
    EXPECT_EQ(result.outcome, WipeOutcome::failed);
    EXPECT_NE(result.message.find("D:\\Quillmere.wipe\\records was kept because it holds files this wipe did "
                                  "not create (notes.txt)"),
              std::string::npos)
        << result.message;
    EXPECT_EQ(files.names_in("D:\\Quillmere.wipe"), std::vector<std::string>{"records"})
        << "every fill file is gone";
    EXPECT_EQ(files.names_in("D:\\Quillmere.wipe\\records"), std::vector<std::string>{"notes.txt"});
}

TEST_F(WipeFileTable, OtherFileSystemsHaveNoRecordsToTake) {
    for (const char* file_system : {"FAT32", "exFAT"}) {
        files.table = platform::FileTableFacts{.file_system = file_system, .record_bytes = 0};
        // Set anew for each round so that both start from the same 100 MiB that the message names.
        files.free_space = 100 * MIB;
        const WipeFreeResult result = shredder().wipe_free_space("D");
        EXPECT_EQ(result.message, "wrote 104,857,600 bytes and removed the temporary files: free clusters "
                                  "were overwritten with zeros, and with them the entries of deleted "
                                  "folders; the names of deleted files kept in folders that still exist "
                                  "can remain")
            << file_system;
    }
    EXPECT_EQ(small_files(), 0u);
}

TEST(RecordFiles, NamesAndTheDataThatFillsARecord) {
    EXPECT_EQ(record_file_name(0), "r0000000");
    EXPECT_EQ(record_file_name(9999999), "r9999999");
    // The check is wider than what record_file_name produces: it ignores case and takes more than
    // seven digits, but not fewer.
    for (const char* name : {"r0000000", "R1234567", "r12345678"}) {
        EXPECT_TRUE(is_record_file_name(name)) << name;
    }
    for (const char* name : {"r000000", "x0000000", "r00000a0", "r0000000.bin", ""}) {
        EXPECT_FALSE(is_record_file_name(name)) << name;
    }
    // Header and update sequence (56 or 72), $STANDARD_INFORMATION (96), $FILE_NAME (24 + 66 + the name
    // in UTF-16, to 8), the $DATA header (24) and the end marker (8).
    EXPECT_EQ(resident_data_bytes(1024, 8), 1024u - 56 - 96 - 112 - 24 - 8);
    EXPECT_EQ(resident_data_bytes(4096, 8), 4096u - 72 - 96 - 112 - 24 - 8);
    // 255 characters take 24 + 66 + 510 = 600 bytes, already a multiple of 8, so 240 bytes are
    // left for data.
    EXPECT_EQ(resident_data_bytes(1024, 255), 1024u - 56 - 96 - 600 - 24 - 8);
    // The fixed parts add up to 784 bytes, more than the 512 of the record. The result must stop
    // at 0, since an unsigned subtraction would wrap to a huge size.
    EXPECT_EQ(resident_data_bytes(512, 255), 0u);
}

TEST(FillFileNames, AreWipeFourOrMoreAsciiDigitsBin) {
    EXPECT_EQ(fill_file_name(0), "wipe0000.bin");
    EXPECT_EQ(fill_file_name(42), "wipe0042.bin");
    // Four digits are a minimum width: a larger number makes the name longer and is not cut, so
    // names stay distinct past 9,999.
    EXPECT_EQ(fill_file_name(10000), "wipe10000.bin");
    EXPECT_EQ(wipe_folder_for("e"), "E:\\Quillmere.wipe");
    for (const char* name : {"wipe0000.bin", "wipe10000.bin", "WIPE0001.BIN", "wipe123456789.bin"}) {
        EXPECT_TRUE(is_fill_file_name(name)) << name;
    }
    // The escaped names carry bytes outside ASCII where the digits belong, so a check that accepts
    // anything but 0 to 9 fails here. The others cover too few digits, text before or after the
    // pattern, and a letter among the digits.
    for (const char* name : {"wipe000.bin", "wipe\xD9\xA0\xD9\xA0\xD9\xA0\xD9\xA0.bin",
                             "wipe\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93\xEF\xBC\x94.bin", "wipe0000.bin.tmp",
                             "xwipe0000.bin", "wipe00a0.bin", "wipe.bin"}) {
        EXPECT_FALSE(is_fill_file_name(name)) << name;
    }
}

} // namespace
} // namespace quillmere::testing
