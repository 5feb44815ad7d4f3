// The shredder over the fake file system: passes, results, the checks on the open handle, the read-only
// mark, cancel and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

using platform::ATTRIBUTE_READONLY;

// The shredder writes in blocks of this size, so the sizes, offsets and cancel points in the tests
// are counted in it.
constexpr std::size_t MIB = 1048576;

class Shredding : public ShredTest {
protected:
    // Plans and shreds in one go. Tests that change something between the two steps call them
    // separately. The rng supplies only the overwrite data; new names are drawn from the fixture's
    // own random source.
    std::vector<ShredResult> run(const std::vector<std::string>& paths, int passes = 1,
                                 const CancelFn& cancel = never_cancel, const RandomFn& rng = {}) {
        plan = shredder().plan(paths, passes);
        return shredder().shred(plan, progress_fn(), cancel, rng);
    }

    ProgressFn progress_fn() {
        // The calls are kept in order and without merging repeats, so a test can compare the whole
        // sequence. The text argument is ignored.
        return [this](std::uint64_t done, std::uint64_t total, std::string_view) {
            progress.emplace_back(done, total);
        };
    }

    // Keeps the order of the log. A write line holds the path, the offset and the length; the
    // prefixes end in a space or a dash so that they match one kind of entry.
    [[nodiscard]] std::vector<std::string> log_with(std::string_view prefix) const {
        std::vector<std::string> lines;
        for (const std::string& line : files.log) {
            if (line.starts_with(prefix)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    ShredPlan plan;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
};

TEST_F(Shredding, OnePassWritesRandomChunksThenEmptiesRenamesAndDeletes) {
    files.add_file("D:\\data\\report.txt", filled(5 * MIB / 2, std::byte{0x5A}));
    // Holding the node keeps the content readable after the name is deleted, which is how the test
    // can see that the file was emptied first.
    auto node = files.node("D:\\data\\report.txt");
    const auto results = run({"D:\\data\\report.txt"});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded);
    EXPECT_EQ(results[0].message, "overwritten (one pass), renamed and deleted");
    EXPECT_EQ(results[0].bytes_overwritten, 2621440u);
    // 2,621,440 bytes are two full blocks and a rest of 524,288.
    EXPECT_EQ(log_with("write "), (std::vector<std::string>{"write D:\\data\\report.txt 0 1048576",
                                                            "write D:\\data\\report.txt 1048576 1048576",
                                                            "write D:\\data\\report.txt 2097152 524288"}));
    // One call follows each block, and a last one repeats the final count when the item is done.
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                            {MIB, 2621440}, {2 * MIB, 2621440}, {2621440, 2621440}, {2621440, 2621440}}));
    EXPECT_TRUE(node->content.empty());
    EXPECT_TRUE(files.names_in("D:\\data").empty());
    const auto renames = log_with("rename ");
    // The name is changed twice before the delete, so the last name in the folder is already a
    // random one replaced by another.
    ASSERT_EQ(renames.size(), 2u);
    // The log line ends with the new path, so the text after its last backslash is the new name.
    // Like report.txt it has ten characters, with the dot at index 6.
    const std::string new_name = renames[0].substr(renames[0].rfind('\\') + 1);
    EXPECT_EQ(new_name.size(), std::string("report.txt").size());
    EXPECT_EQ(new_name[6], '.');
    EXPECT_EQ(log_with("delete ").size(), 1u);
    // Flushed after the pass and after the cut, before the rename.
    const auto truncate = std::find(files.log.begin(), files.log.end(), "truncate D:\\data\\report.txt");
    // This must be an ASSERT, since the lines below read the entries on either side of the
    // iterator. The flush before the cut matters because blocks still in the cache could be
    // dropped with the file's length and never reach the disk.
    ASSERT_NE(truncate, files.log.end());
    EXPECT_EQ(*(truncate - 1), "flush D:\\data\\report.txt");
    EXPECT_EQ(*(truncate + 1), "flush D:\\data\\report.txt");
}

// Progress counts every pass, so 2,621,440 bytes three times make 7,864,320, in 3 passes of 3
// blocks. The plan's own total counts each file once.
TEST_F(Shredding, ThreePassesWriteZerosOnesAndRandom) {
    files.add_file("D:\\data\\a.bin", filled(5 * MIB / 2, std::byte{0x5A}));
    const auto results = run({"D:\\data\\a.bin"}, 3);
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded);
    EXPECT_EQ(results[0].message, "overwritten (three passes), renamed and deleted");
    EXPECT_EQ(results[0].bytes_overwritten, 7864320u);
    EXPECT_EQ(log_with("write ").size(), 9u);
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{7864320, 7864320}));
}

// With no bytes to write, the name is still worth hiding, so both renames and the delete take
// place.
TEST_F(Shredding, AnEmptyFileIsStillRenamedAndDeleted) {
    files.add_file("D:\\data\\empty.txt", {});
    const auto results = run({"D:\\data\\empty.txt"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded);
    EXPECT_EQ(results[0].bytes_overwritten, 0u);
    EXPECT_EQ(log_with("rename ").size(), 2u);
    EXPECT_FALSE(files.exists("D:\\data\\empty.txt"));
}

TEST_F(Shredding, AShortRandomBlockStopsTheFileWithoutDeletingIt) {
    files.add_file("D:\\data\\a.bin", filled(3 * MIB, std::byte{0x5A}));
    int calls = 0;
    // The source is asked once per block. The first block is complete and gets written; the second
    // comes back one byte short and stops the file before it is written, hence the count of
    // 1,048,576 in the message.
    const RandomFn short_source = [&](std::span<std::byte> out) {
        return ++calls == 2 ? out.size() - 1 : out.size();
    };
    const auto results = run({"D:\\data\\a.bin"}, 1, never_cancel, short_source);
    EXPECT_EQ(results[0].outcome, ShredOutcome::failed);
    EXPECT_EQ(results[0].message,
              "overwriting stopped after 1,048,576 bytes, the file was not deleted: the random "
              "source returned 1048575 bytes instead of 1048576");
    EXPECT_TRUE(files.exists("D:\\data\\a.bin"));
}

TEST_F(Shredding, ANameSwappedForAHardLinkIsNotWritten) {
    files.add_file("D:\\data\\a.bin", filled(100, std::byte{1}));
    files.add_file("D:\\data\\other.bin", filled(100, std::byte{2}));
    plan = shredder().plan({"D:\\data\\a.bin"});
    // The hook runs when the file is opened, after the checks by path have passed, so only the
    // checks on the open handle can notice the swap. The test on the first byte makes it act once:
    // after the swap that byte is 2.
    files.before_open = [&](const std::string&, platform::ShredFileSystem::Access) {
        if (files.exists("D:\\data\\a.bin") && files.node("D:\\data\\a.bin")->content[0] == std::byte{1}) {
            files.remove("D:\\data\\a.bin");
            files.add_hard_link("D:\\data\\other.bin", "D:\\data\\a.bin");
        }
    };
    const auto results = shredder().shred(plan);
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
    // The handle now belongs to other.bin, whose two names give it a link count of 2. Writing
    // through it would destroy a file that was not listed.
    EXPECT_EQ(results[0].message, std::string(CHANGED_REASON) +
                                      ": the opened file has 2 hard links, so its "
                                      "bytes are reachable under a name you did not list");
    EXPECT_TRUE(log_with("write ").empty());
    EXPECT_EQ(files.node("D:\\data\\other.bin")->content, filled(100, std::byte{2}));
}

TEST_F(Shredding, ANameSwappedForAnotherFileOrALinkIsNotWritten) {
    struct Swap {
        std::string name;
        std::function<void(FakeShredFiles&)> swap;
        std::string reason;
    };
    // The replacement file also has 100 bytes, so its size gives nothing away and the identity of
    // the file has to be compared.
    const std::vector<Swap> swaps = {
        {"another file", [](FakeShredFiles& f) { f.add_file("D:\\data\\a.bin", filled(100, std::byte{3})); },
         "the name now leads to a different file than the one that was checked"},
        {"a symbolic link",
         [](FakeShredFiles& f) { f.add_symlink("D:\\data\\a.bin", "D:\\keep\\target.bin"); },
         "the opened file is a reparse point (a link or a placeholder)"},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        files.add_file("D:\\data\\a.bin", filled(100, std::byte{1}));
        files.add_file("D:\\keep\\target.bin", filled(100, std::byte{2}));
        plan = shredder().plan({"D:\\data\\a.bin"});
        bool swapped = false;
        // The flag limits the swap to the first open; a later open must find the swapped file and
        // not another new one.
        files.before_open = [&](const std::string&, platform::ShredFileSystem::Access) {
            if (!swapped) {
                swapped = true;
                files.remove("D:\\data\\a.bin");
                swap.swap(files);
            }
        };
        const auto results = shredder().shred(plan);
        EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
        EXPECT_EQ(results[0].message, std::string(CHANGED_REASON) + ": " + swap.reason);
        EXPECT_TRUE(log_with("write ").empty());
        EXPECT_EQ(files.node("D:\\keep\\target.bin")->content, filled(100, std::byte{2}));
        files.remove("D:\\data\\a.bin");
        // The hook refers to the locals of this round, so it has to be cleared before they go out
        // of scope.
        files.before_open = nullptr;
    }
}

TEST_F(Shredding, WhatChangedAfterThePlanWasShownIsNotTouched) {
    struct Change {
        std::string name;
        std::function<void(FakeShredFiles&)> change;
        std::string reason;
    };
    // These changes happen before shredding starts, so they are found by path and no handle is
    // opened. The first file differs in both identity and size, and identity is reported; the
    // second keeps its identity and differs only in size; the third has the planned size and
    // differs only in identity.
    const std::vector<Change> changes = {
        {"another file moved onto the planned name",
         [](FakeShredFiles& f) {
             f.remove("D:\\data\\a.bin");
             f.add_file("D:\\data\\a.bin", filled(50000, std::byte{3}));
         },
         "the name now leads to a different file than the one that was checked"},
        {"the planned file grew",
         [](FakeShredFiles& f) { f.node("D:\\data\\a.bin")->content = filled(50000, std::byte{1}); },
         "it held 1,000 bytes when it was planned and now holds 50,000"},
        {"another folder put in place of the planned one",
         [](FakeShredFiles& f) {
             f.remove("D:\\data\\a.bin");
             f.remove("D:\\data");
             f.add_file("D:\\data\\a.bin", filled(1000, std::byte{3}));
         },
         "the name now leads to a different file than the one that was checked"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Assigning over the fake keeps the same object, so the shredder's reference to it stays
        // valid, while the files, injected errors and log start afresh.
        files = FakeShredFiles();
        files.add_file("D:\\data\\a.bin", filled(1000, std::byte{1}));
        plan = shredder().plan({"D:\\data"});
        change.change(files);
        // Copied after the change, because what the user has there now is what must survive.
        const auto kept = files.node("D:\\data\\a.bin")->content;
        const auto results = shredder().shred(plan);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
        EXPECT_EQ(results[0].message, std::string(CHANGED_REASON) + ": " + change.reason);
        // A replaced folder fails its own identity check and is refused. In the other two cases
        // the folder is the planned one, but it still holds the refused file, so its removal
        // fails.
        EXPECT_EQ(results[1].outcome,
                  change.name.starts_with("another folder") ? ShredOutcome::refused : ShredOutcome::failed);
        EXPECT_TRUE(log_with("open-").empty());
        EXPECT_EQ(files.node("D:\\data\\a.bin")->content, kept);
    }
}

TEST_F(Shredding, AHandleOfAnotherSizeThanPlannedIsNotWritten) {
    files.add_file("D:\\data\\a.bin", filled(1000, std::byte{1}));
    plan = shredder().plan({"D:\\data\\a.bin"});
    // The growth happens at the moment of opening, after the check by path has seen 1,000 bytes.
    // The size is therefore compared again on the handle, where it is 3,000.
    files.before_open = [&](const std::string&, platform::ShredFileSystem::Access) {
        files.node("D:\\data\\a.bin")->content = filled(3000, std::byte{1});
    };
    const auto results = shredder().shred(plan);
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
    EXPECT_EQ(results[0].message,
              std::string(CHANGED_REASON) + ": it held 1,000 bytes when it was planned and now holds 3,000");
    EXPECT_TRUE(log_with("write ").empty());
}

TEST_F(Shredding, NamesEndingInADotOrASpaceAreShreddedByTheirExactNames) {
    // There is no file named data9. with the dot, only its neighbour data9, so that request is
    // refused. The files under D:\list and D:\solo do exist with their odd endings and must be
    // opened by those exact names.
    files.add_file("D:\\data\\data9", filled(100, std::byte{9}));
    files.add_file("D:\\list\\name", filled(10, std::byte{1}));
    files.add_file("D:\\list\\name.", filled(10, std::byte{2}));
    files.add_file("D:\\list\\sp ", filled(10, std::byte{3}));
    files.add_file("D:\\solo\\only.", filled(10, std::byte{4}));
    const auto results = run({"D:\\data\\data9.", "D:\\list", "D:\\solo\\only."});
    // One refused path, three files and the folder from D:\list, and only. make six results.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
    EXPECT_EQ(results[0].message,
              "ends in a dot or a space, which ordinary Windows paths drop, and so it could be taken for "
              "D:\\data\\data9, which you did not list; list that one by its own name if you mean it");
    // Starts at 1 because the first result is the refusal.
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].outcome, ShredOutcome::shredded)
            << results[i].path << ": " << results[i].message;
    }
    EXPECT_EQ(results[2].path, "D:\\list\\name.");
    EXPECT_EQ(results[3].path, "D:\\list\\sp ");
    // A path that lost its last dot on the way would have hit this file.
    EXPECT_EQ(files.node("D:\\data\\data9")->content, filled(100, std::byte{9}));
    EXPECT_FALSE(files.exists("D:\\list"));
    EXPECT_TRUE(files.names_in("D:\\solo").empty());
}

TEST_F(Shredding, NamedStreamsAreOverwrittenAndEmptiedBeforeTheMainData) {
    // The plan counts the streams with the main data: 1,000 + 200 + 40,000 = 41,200 bytes.
    files.add_file("D:\\data\\doc.txt", filled(1000, std::byte{1}));
    auto summary = files.add_stream("D:\\data\\doc.txt", "summary", filled(200, std::byte{2}));
    auto hidden = files.add_stream("D:\\data\\doc.txt", "hidden", filled(40000, std::byte{3}));
    plan = shredder().plan({"D:\\data\\doc.txt"});
    ASSERT_EQ(plan.items[0].streams.size(), 2u);
    EXPECT_EQ(plan.total_bytes, 41200u);
    const RandomFn pattern = [](std::span<std::byte> out) {
        std::fill(out.begin(), out.end(), std::byte{0x42});
        return out.size();
    };
    const auto results = shredder().shred(plan, progress_fn(), never_cancel, pattern);
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded) << results[0].message;
    EXPECT_EQ(results[0].bytes_overwritten, 41200u);
    EXPECT_EQ(progress.back(), (std::pair<std::uint64_t, std::uint64_t>{41200, 41200}));
    EXPECT_TRUE(summary->content.empty());
    EXPECT_TRUE(hidden->content.empty());
    // The streams go before the main data, and hidden before summary although it was added second.
    EXPECT_EQ(log_with("write "), (std::vector<std::string>{"write D:\\data\\doc.txt:hidden:$DATA 0 40000",
                                                            "write D:\\data\\doc.txt:summary:$DATA 0 200",
                                                            "write D:\\data\\doc.txt 0 1000"}));
    // One cut for each stream and one for the main data; cutting the main data does not shorten
    // the streams.
    EXPECT_EQ(log_with("truncate ").size(), 3u);
    EXPECT_FALSE(files.exists("D:\\data\\doc.txt"));
}

TEST_F(Shredding, AFileWhoseStreamCannotBeOpenedOrListedIsNotShredded) {
    files.add_file("D:\\data\\doc.txt", filled(1000, std::byte{1}));
    files.add_stream("D:\\data\\doc.txt", "locked", filled(200, std::byte{2}));
    // Stream errors are keyed by the full stream name, in lower case like the paths.
    files.open_errors["d:\\data\\doc.txt:locked:$data"] = std::make_error_code(std::errc::io_error);
    const auto results = run({"D:\\data\\doc.txt"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::failed);
    EXPECT_EQ(results[0].message.rfind("its named stream locked could not be opened for writing, so the file "
                                       "was not deleted: ",
                                       0),
              0u)
        << results[0].message;
    // The main data is untouched because the stream is opened before any of it is written, so a
    // locked stream costs the user nothing.
    EXPECT_EQ(files.node("D:\\data\\doc.txt")->content, filled(1000, std::byte{1}));

    // If the streams cannot even be listed, the plan already refuses the file, and its bytes do
    // not count towards the total. Otherwise data in an unknown stream could be left behind while
    // the file was reported as shredded.
    files.stream_list_error = std::make_error_code(std::errc::io_error);
    plan = shredder().plan({"D:\\data\\doc.txt"});
    EXPECT_EQ(plan.items[0].refused.rfind("cannot be examined: its named streams cannot be listed: ", 0), 0u);
    EXPECT_EQ(plan.total_bytes, 0u);
}

TEST_F(Shredding, AHandleThatLivesElsewhereIsNotWritten) {
    files.add_file("D:\\data\\a.bin", filled(10, std::byte{1}));
    // The handle reports its final path in the extended UNC form. The message shows it in the
    // usual form with two backslashes.
    files.final_path_override = "\\\\?\\UNC\\server\\share\\a.bin";
    const auto results = run({"D:\\data\\a.bin"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
    EXPECT_EQ(results[0].message,
              std::string(CHANGED_REASON) + ": the opened file really lives at \\\\server\\share\\a.bin");
    EXPECT_TRUE(log_with("write ").empty());
}

TEST_F(Shredding, AReadOnlyFileIsShreddedThroughTheHandleThatPassedTheChecks) {
    files.add_file("D:\\data\\ro.txt", filled(10, std::byte{1}), ATTRIBUTE_READONLY);
    const auto results = run({"D:\\data\\ro.txt"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded);
    // Exactly one change of attributes, to 0: the mark is taken off once and not put back, because
    // the file is deleted.
    EXPECT_EQ(log_with("attributes "), std::vector<std::string>{"attributes D:\\data\\ro.txt 0"});
}

TEST_F(Shredding, AReadOnlyFileOpenedForWritingAnywayLosesItsMarkBeforeTheDelete) {
    // Here opening for writing succeeds despite the mark. Windows will not delete a read-only file
    // in the ordinary way, so the mark has to be cleared even though nothing has failed up to that
    // point.
    files.read_only_blocks_writing = false;
    files.add_file("D:\\data\\ro.txt", filled(10, std::byte{1}), ATTRIBUTE_READONLY);
    const auto results = run({"D:\\data\\ro.txt"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::shredded) << results[0].message;
    EXPECT_FALSE(files.exists("D:\\data\\ro.txt"));
}

TEST_F(Shredding, AReadOnlyFileKeepsItsMarkOnEveryExitThatIsNotShredded) {
    struct Failure {
        std::string name;
        std::function<void(FakeShredFiles&)> arrange;
        ShredOutcome outcome;
    };
    // The four cases stop at different stages: at the open, during the write, after the overwrite
    // at the rename, and at the check of the handle. Whatever took the mark off must put it back
    // on each of these ways out.
    const std::vector<Failure> failures = {
        {"held open by another program",
         [](FakeShredFiles& f) {
             f.open_errors["d:\\data\\ro.txt"] = std::make_error_code(std::errc::device_or_resource_busy);
         },
         ShredOutcome::failed},
        {"write fails", [](FakeShredFiles& f) { f.write_error = std::make_error_code(std::errc::io_error); },
         ShredOutcome::failed},
        {"rename fails",
         [](FakeShredFiles& f) {
             f.rename_errors["d:\\data\\ro.txt"] = std::make_error_code(std::errc::io_error);
         },
         ShredOutcome::failed},
        {"handle lives elsewhere", [](FakeShredFiles& f) { f.final_path_override = "E:\\x"; },
         ShredOutcome::refused},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        files = FakeShredFiles();
        files.add_file("D:\\data\\ro.txt", filled(10, std::byte{1}), ATTRIBUTE_READONLY);
        plan = shredder().plan({"D:\\data\\ro.txt"});
        // Arranged after planning, so that the plan is made from an ordinary file and the failure
        // strikes during the shredding.
        failure.arrange(files);
        const auto results = shredder().shred(plan);
        EXPECT_EQ(results[0].outcome, failure.outcome) << results[0].message;
        ASSERT_TRUE(files.exists("D:\\data\\ro.txt"));
        EXPECT_NE(files.node("D:\\data\\ro.txt")->attributes & ATTRIBUTE_READONLY, 0u);
    }
    // The log is renewed with the fake in each round, so this looks at the last case, where the
    // handle lives elsewhere.
    EXPECT_EQ(log_with("write ").size(), 0u);
}

TEST_F(Shredding, AReadOnlyNameSwappedForALinkCostsTheOtherFileNothing) {
    files.add_file("D:\\data\\ro.txt", filled(10, std::byte{1}), ATTRIBUTE_READONLY);
    files.add_file("D:\\keep\\ro-target.txt", filled(10, std::byte{2}), ATTRIBUTE_READONLY);
    plan = shredder().plan({"D:\\data\\ro.txt"});
    files.remove("D:\\data\\ro.txt");
    // The planned name now leads to another read-only file. Clearing the mark before the checks
    // would change that file, so the log must show no change of attributes at all, not even one
    // that was undone.
    files.add_hard_link("D:\\keep\\ro-target.txt", "D:\\data\\ro.txt");
    const auto results = shredder().shred(plan);
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused);
    EXPECT_TRUE(log_with("attributes ").empty());
    EXPECT_TRUE(log_with("write ").empty());
}

TEST_F(Shredding, CancelInTheSecondPassLeavesTheFileOverwrittenSoFar) {
    files.add_file("D:\\data\\a.bin", filled(3 * MIB, std::byte{0x5A}));
    files.add_file("D:\\data\\b.bin", filled(10, std::byte{0x5A}));
    files.add_file("D:\\data\\h1", {});
    files.add_hard_link("D:\\data\\h1", "D:\\data\\h2");
    int asked = 0;
    // The callback says yes only once, at the sixth question, and the last item is still
    // cancelled, so the shredder remembers the answer.
    const auto results = run({"D:\\data\\a.bin", "D:\\data\\h1", "D:\\data\\b.bin"}, 3, [&] {
        return ++asked == 6;
    }); // item, 3 chunks of zeros, 1 chunk of ones, cancel
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].outcome, ShredOutcome::cancelled);
    // Three blocks of zeros and one of ones are 4 × 1,048,576 = 4,194,304 bytes.
    EXPECT_EQ(results[0].message,
              "cancelled after 4,194,304 bytes: the file is overwritten so far but was not deleted");
    const auto content = files.node("D:\\data\\a.bin")->content;
    ASSERT_EQ(content.size(), 3 * MIB);
    // The first block already holds the ones of the second pass, while the next still holds the
    // zeros of the first. The length is unchanged, as the file is cut only after the last pass.
    EXPECT_EQ(content[0], std::byte{0xFF});
    EXPECT_EQ(content[MIB - 1], std::byte{0xFF});
    EXPECT_EQ(content[MIB], std::byte{0});
    // This file was refused in the plan for its two hard links, and a refusal keeps its own reason
    // even after a cancel.
    EXPECT_EQ(results[1].outcome, ShredOutcome::refused);
    EXPECT_EQ(results[2].outcome, ShredOutcome::cancelled);
    EXPECT_EQ(results[2].message, "cancelled before this item was touched");
    EXPECT_EQ(files.node("D:\\data\\b.bin")->content, filled(10, std::byte{0x5A}));
}

TEST_F(Shredding, FoldersGoAfterTheirContentsAndStayWhenSomethingInsideStays) {
    files.add_file("D:\\tree\\sub\\a.txt", filled(10, std::byte{1}));
    files.add_file("D:\\tree\\keep\\NTUSER.DAT", filled(10, std::byte{1}));
    const auto results = run({"D:\\tree"});
    // keep sorts before sub, and each folder follows its contents: NTUSER.DAT, keep, a.txt, sub,
    // tree.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].outcome, ShredOutcome::refused); // keep\NTUSER.DAT
    EXPECT_EQ(results[1].message,
              "folder kept: it is not empty (something inside was refused, failed or cancelled)");
    EXPECT_EQ(results[2].outcome, ShredOutcome::shredded); // sub\a.txt
    EXPECT_EQ(results[3].message, "empty folder removed"); // sub
    // The folder tree is kept because keep is still inside it, so one refused file holds every
    // folder above it in place.
    EXPECT_EQ(results[4].outcome, ShredOutcome::failed);   // tree
    EXPECT_TRUE(files.exists("D:\\tree\\keep"));
    EXPECT_FALSE(files.exists("D:\\tree\\sub"));
    EXPECT_EQ(log_with("rename ").size(), 3u); // a.txt twice and sub once, never a folder that is kept
}

TEST_F(Shredding, PathsThatChangedAfterPlanningAreLeftAlone) {
    files.add_file("D:\\data\\gone.txt", {});
    files.add_file("D:\\moved\\x.txt", {});
    plan = shredder().plan({"D:\\data\\gone.txt", "D:\\moved\\x.txt"});
    files.remove("D:\\data\\gone.txt");
    files.remove("D:\\moved\\x.txt");
    files.remove("D:\\moved");
    files.add_file("E:\\other\\x.txt", filled(4, std::byte{9}));
    files.add_junction("D:\\moved", "E:\\other");
    const auto results = shredder().shred(plan);
    // A file that has vanished is reported and does not stop the items after it.
    EXPECT_EQ(results[0].message, "does not exist");
    EXPECT_EQ(results[1].outcome, ShredOutcome::refused);
    EXPECT_EQ(results[1].message,
              "now leads somewhere else than when it was listed (E:\\other\\x.txt), so it was left alone");
    // Neither path gets as far as an open, so the file now behind D:\moved is not touched.
    EXPECT_TRUE(log_with("open-").empty());
}

TEST_F(Shredding, RenameAndDeleteFailuresSayWhereTheFileWasLeft) {
    files.add_file("D:\\data\\a.txt", filled(10, std::byte{1}));
    files.add_file("D:\\data\\b.txt", filled(10, std::byte{1}));
    files.rename_errors["d:\\data\\a.txt"] = std::make_error_code(std::errc::io_error);
    // The names drawn for b.txt: "q.xyz", then "a.bcd", whose deletion fails.
    for (const char c : std::string("qxyzabcd")) {
        // For letters, the distance from "a" equals the index in the name alphabet. Each name
        // takes four bytes, one for the base and three for the extension.
        random.script.push_back(static_cast<std::byte>(c - 'a'));
    }
    files.delete_errors["d:\\data\\a.bcd"] = std::make_error_code(std::errc::permission_denied);
    // The overwrite data comes from a separate source, so that it does not use up the bytes
    // scripted for the names.
    const RandomFn pattern = [](std::span<std::byte> out) {
        std::fill(out.begin(), out.end(), std::byte{0x42});
        return out.size();
    };
    // b.txt is listed first so that it, and not a.txt, draws the scripted names.
    const auto results = run({"D:\\data\\b.txt", "D:\\data\\a.txt"}, 1, never_cancel, pattern);
    EXPECT_EQ(results[1].outcome, ShredOutcome::failed);
    EXPECT_EQ(
        results[1].message.rfind("overwritten and emptied, but it could not be renamed or deleted: ", 0), 0u);
    // The rename fails only after the overwrite and the cut, so the file keeps its old name but
    // has no content left.
    EXPECT_TRUE(files.node("D:\\data\\a.txt")->content.empty());
    EXPECT_EQ(results[0].outcome, ShredOutcome::failed);
    // The message gives the new name because the old one no longer exists, and the user could not
    // find the remains without it.
    EXPECT_EQ(results[0].message,
              "overwritten and renamed to a.bcd, but not deleted: Permission denied (another "
              "program may have it open, or you may not have the rights)");
}

TEST_F(Shredding, AFolderThatCannotBeRemovedGetsItsNameBack) {
    files.add_folder("D:\\data\\empty");
    for (const char c : std::string("Zqrst")) {
        // "Z" gives 25, the same byte as "z", so the five draws spell zqrst, the name whose
        // removal is set to fail below.
        random.script.push_back(static_cast<std::byte>(c >= 'a' ? c - 'a' : c - 'A'));
    }
    files.remove_errors["d:\\data\\zqrst"] = std::make_error_code(std::errc::permission_denied);
    const auto results = run({"D:\\data\\empty"});
    EXPECT_EQ(results[0].outcome, ShredOutcome::failed);
    EXPECT_EQ(results[0].message.rfind("folder not removed: Permission denied", 0), 0u);
    // The folder was already renamed when the removal failed. It is renamed back, since it stays
    // and the user must be able to find it.
    EXPECT_TRUE(files.exists("D:\\data\\empty"));
}

TEST_F(Shredding, BadPassesFailBeforeAnythingIsTouched) {
    files.add_file("D:\\data\\a.txt", filled(10, std::byte{1}));
    plan = shredder().plan({"D:\\data\\a.txt"});
    // The plan is a plain struct that a caller can alter after planning, so shred checks the
    // passes again by itself. The empty log shows that the check comes before any file is opened.
    plan.passes = 2;
    EXPECT_THROW((void)shredder().shred(plan), std::invalid_argument);
    EXPECT_TRUE(files.log.empty());
}

// The file is still shredded in the normal way; the note is only added to the success message.
TEST_F(Shredding, CompressedFilesGetTheNote) {
    files.add_file("D:\\data\\c.bin", filled(10, std::byte{1}), platform::ATTRIBUTE_COMPRESSED);
    const auto results = run({"D:\\data\\c.bin"});
    EXPECT_EQ(
        results[0].message,
        "overwritten (one pass), renamed and deleted; note: NTFS stored this file compressed, sparse or "
        "encrypted, so the overwrite may have landed on different clusters than the original bytes");
}

} // namespace
} // namespace quillmere::testing
