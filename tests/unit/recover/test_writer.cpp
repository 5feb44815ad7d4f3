// The recovery writer on real files in temporary folders: every result is either the exact bytes under
// a new name with the right outcome, or nothing at all with a "failed" sentence.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "quillmere/recover.hpp"
#include "unit/recover/chunks.hpp"
#include "unit/recover/recover_test_support.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillmere {
namespace {

using testing::pattern;
using testing::ScriptedChunks;
using testing::TempFolder;
using testing::utf8_path;

// The letter that a scanned image file gets: no drive of this computer has it.
constexpr std::string_view IMAGE_LETTER = "Q";

// True in a Windows program that runs under Wine.
bool under_wine() {
#if defined(_WIN32)
    // GetModuleHandleW only looks up a module that is already loaded and takes no reference, so
    // there is nothing to free. Wine's own ntdll exports wine_get_version and the one of Windows
    // does not, so the presence of that export answers the question.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Builds a scan result with a fixed reference, so a test spells out only what it is about: name,
// size, status and notes. Fields not named in the initializer keep their defaults; the folder test
// sets is_dir itself afterwards.
DeletedEntry entry_of(const std::string& name, std::uint64_t size, EntryStatus status = EntryStatus::intact,
                      const std::string& notes = "") {
    return DeletedEntry{
        .name = name, .size_bytes = size, .status = status, .ref = "mft:40:2", .notes = notes};
}

// The bytes a reader hands over, in order, as the one file they should become. An empty chunk adds
// nothing.
std::vector<std::byte> joined(const std::vector<std::vector<std::byte>>& chunks) {
    std::vector<std::byte> all;
    for (const auto& chunk : chunks) {
        all.insert(all.end(), chunk.begin(), chunk.end());
    }
    return all;
}

// The sizes add up to the recorded one: 70,000 + 0 + 1,000 + 24 = 71,024. The empty chunk in
// second place matters: a copy that took it for the end of the data would stop at 70,000 bytes and
// be graded as short.
TEST(RecoverWriter, SavesTheBytesUnderTheirNameAndCallsItComplete) {
    TempFolder dest;
    // The second argument of pattern is the position at which the piece starts in the whole, so
    // the chunks continue one another and a swapped or repeated chunk shows up in the comparison.
    const std::vector<std::vector<std::byte>> parts = {
        pattern(70000), {}, pattern(1000, 70000), pattern(24, 71000)};
    ScriptedChunks chunks(parts);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
    const auto progress = [&](std::uint64_t done, std::uint64_t total, std::string_view label) {
        EXPECT_EQ(label, "photo.jpg");
        reported.emplace_back(done, total);
    };
    const auto result = recover(entry_of("photo.jpg", 71024), IMAGE_LETTER, chunks, dest.text(), progress);
    EXPECT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
    EXPECT_EQ(result.message,
              "complete: all 71,024 bytes were read, and the file's space was still marked free "
              "(intact)");
    EXPECT_EQ(result.bytes_written, 71024u);
    EXPECT_EQ(utf8_path(result.written_path), dest.path() / "photo.jpg");
    EXPECT_EQ(testing::read_file(dest.path() / "photo.jpg"), joined(parts));
    // One name in the folder also proves that no temporary file stayed behind next to the result.
    EXPECT_EQ(dest.names(), std::vector<std::string>{"photo.jpg"});
    // Only the first and the last report are fixed: nothing done before the first byte, and done
    // equal to total at the end. How many come between them is left to the writer.
    EXPECT_EQ(reported.front(), std::make_pair(std::uint64_t{0}, std::uint64_t{71024}));
    EXPECT_EQ(reported.back(), std::make_pair(std::uint64_t{71024}, std::uint64_t{71024}));
}

// A reader without chunks is a full success when the recorded size is 0. The same reader with a
// recorded size of 10 is a failure that leaves no file, as LeavesNothingWhenNoByteCouldBeRead
// shows, so the size has to be looked at before an empty result is judged.
TEST(RecoverWriter, AnEmptyEntryBecomesAnEmptyFile) {
    TempFolder dest;
    ScriptedChunks chunks({});
    const auto result = recover(entry_of("empty.txt", 0), IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(result.message,
              "complete: all 0 bytes were read, and the file's space was still marked free (intact)");
    EXPECT_TRUE(std::filesystem::is_regular_file(dest.path() / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(dest.path() / "empty.txt"), 0u);
}

TEST(RecoverWriter, StopsAtTheRecordedSizeWithoutTakingMoreChunks) {
    TempFolder dest;
    // With 5,000 bytes recorded, the first chunk gives 4,096 and the second only its first 904.
    // The rest of the second chunk lies behind the end of the file and must not be saved.
    ScriptedChunks chunks({pattern(4096), pattern(4096, 4096), pattern(4096, 8192)});
    const auto result = recover(entry_of("cut.bin", 5000), IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(result.outcome, RecoverOutcome::complete);
    // Two chunks hold 8,192 bytes, which covers the 5,000, so the third is never asked for. As
    // chunks are read ahead on another thread, the reading side has to observe the recorded size
    // too, not just the side that writes.
    EXPECT_EQ(chunks.taken, 2u);
    EXPECT_EQ(testing::read_file(dest.path() / "cut.bin"), pattern(5000));
}

// The plain name is tried first, then "(recovered N)" before the extension, counting up from 1.
// With the plain name and number 1 taken, the result gets number 2.
TEST(RecoverWriter, NeverReplacesAFileThatIsThere) {
    TempFolder dest;
    testing::write_file(dest.path() / "photo.jpg", "mine");
    testing::write_file(dest.path() / "photo (recovered 1).jpg", "also mine");
    ScriptedChunks chunks({pattern(10)});
    const auto result = recover(entry_of("photo.jpg", 10), IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(utf8_path(result.written_path), dest.path() / "photo (recovered 2).jpg");
    EXPECT_EQ(testing::read_file(dest.path() / "photo (recovered 2).jpg"), pattern(10));
    // The sizes are enough to tell the files apart: "mine" has 4 bytes and "also mine" 9, while
    // the recovered file has 10.
    EXPECT_EQ(testing::read_file(dest.path() / "photo.jpg").size(), 4u);
    EXPECT_EQ(testing::read_file(dest.path() / "photo (recovered 1).jpg").size(), 9u);

    // A name taken while the bytes were being copied is not replaced either.
    ScriptedChunks racing({pattern(10)});
    // The hook runs before the first chunk is handed over, when the recovery has already begun.
    // Number 3 is free until then and taken afterwards, so a name found free at the start cannot
    // be relied on at the end: the save has to notice the newcomer and move on to number 4.
    racing.before_each = [&](std::size_t taken) {
        if (taken == 0) {
            testing::write_file(dest.path() / "photo (recovered 3).jpg", "arrived meanwhile");
        }
    };
    const auto second = recover(entry_of("photo.jpg", 10), IMAGE_LETTER, racing, dest.text());
    EXPECT_EQ(utf8_path(second.written_path), dest.path() / "photo (recovered 4).jpg") << second.message;
    EXPECT_EQ(testing::read_file(dest.path() / "photo (recovered 3).jpg").size(), 17u);
}

TEST(RecoverWriter, KeepsWhatWasReadBeforeAReadErrorAsBestEffort) {
    TempFolder dest;
    ScriptedChunks chunks({pattern(3000), pattern(3000, 3000)});
    // One chunk is delivered and the next request throws, so 3,000 of the 6,000 bytes are there.
    // They are kept, since part of a document is worth more than none; the message carries the
    // reader's own error text and ends with the note from the scan.
    chunks.fail_after = 1;
    const auto result = recover(entry_of("a.doc", 6000, EntryStatus::intact, "resident name only"),
                                IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(result.outcome, RecoverOutcome::best_effort);
    EXPECT_EQ(result.message, "best effort: only 3,000 of 6,000 bytes could be read (cluster 77 could not be "
                              "read), so the file is shorter than the original. Note: resident name only");
    EXPECT_EQ(result.bytes_written, 3000u);
    EXPECT_EQ(testing::read_file(dest.path() / "a.doc"), pattern(3000));
}

TEST(RecoverWriter, LeavesNothingWhenNoByteCouldBeRead) {
    TempFolder dest;
    ScriptedChunks chunks({pattern(10)});
    // The reader throws before the first chunk. Unlike the 3,000 bytes of the test above, zero
    // bytes are not worth a file: the path stays empty and the folder must be as it was.
    chunks.fail_after = 0;
    const auto result = recover(entry_of("a.doc", 10), IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_EQ(result.message, "no bytes could be read for this entry: cluster 77 could not be read");
    EXPECT_EQ(result.written_path, "");
    EXPECT_EQ(result.bytes_written, 0u);
    EXPECT_TRUE(dest.names().empty());

    // This reader ends at once without an error, so the sentence has no cause to add after the
    // colon.
    ScriptedChunks nothing({});
    EXPECT_EQ(recover(entry_of("b.doc", 10), IMAGE_LETTER, nothing, dest.text()).message,
              "no bytes could be read for this entry");
    EXPECT_TRUE(dest.names().empty());
}

TEST(RecoverWriter, CancellingMidCopyRemovesThePartialFile) {
    TempFolder dest;
    int asked = 0;
    // The question is asked once ahead of each chunk: the first two answers let 1,000 bytes
    // through each, and the third stops the copy at 2,000. The count is part of the check: one
    // more question asked before the copy would stop it at 1,000 bytes and change the message.
    const auto cancel_on_third = [&] { return ++asked >= 3; };
    ScriptedChunks chunks({pattern(1000), pattern(1000), pattern(1000), pattern(1000)});
    const auto result =
        recover(entry_of("big.iso", 4000), IMAGE_LETTER, chunks, dest.text(), no_progress, cancel_on_third);
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_EQ(result.message, "cancelled after 2,000 of 4,000 bytes; the partial file was removed");
    EXPECT_TRUE(dest.names().empty());

    // A reader that stops because it was told to, with its own cancellation error.
    ScriptedChunks reader({pattern(1000), pattern(1000)});
    // The type of the exception decides here. An ordinary read error after 1,000 bytes would keep
    // them as best effort, but a cancellation has to remove them, even though the cancel function
    // passed to recover never said yes.
    reader.fail_after = 1;
    reader.failure = [] { throw testing::TestReaderCancelled(); };
    EXPECT_EQ(recover(entry_of("big.iso", 4000), IMAGE_LETTER, reader, dest.text()).message,
              "cancelled after 1,000 of 4,000 bytes; the partial file was removed");
    EXPECT_TRUE(dest.names().empty());

    // A reader that just ends early while the user has asked to stop. The chunks are read ahead on
    // another thread, so the stop is keyed to what the copy has written (reported on the copying
    // thread) and seen only by the check after the reader has ended.
    bool first_chunk_written = false;
    // Questions count only once the first 1,000 bytes are written, because && skips the increment
    // before that. The first one after it is still answered no, which lets the copy go on and find
    // the reader at its end; the second is answered yes. Without a check at that point the short
    // file would be kept as best effort.
    int asks_since = 0;
    ScriptedChunks short_reader({pattern(1000)});
    const auto mark_written = [&](std::uint64_t done, std::uint64_t, std::string_view) {
        first_chunk_written = done == 1000;
    };
    EXPECT_EQ(recover(entry_of("big.iso", 4000), IMAGE_LETTER, short_reader, dest.text(), mark_written,
                      [&] { return first_chunk_written && ++asks_since > 1; })
                  .message,
              "cancelled after 1,000 of 4,000 bytes; the partial file was removed");
    EXPECT_TRUE(dest.names().empty());
}

TEST(RecoverWriter, GradesWhatTheScanAndTheBytesSay) {
    struct Case {
        EntryStatus status;
        std::string notes;
        std::vector<std::byte> bytes;
        std::uint64_t size;
        RecoverOutcome outcome;
        std::string message;
    };
    // Zeros are a finding of their own: the first two rows below have the status intact and no
    // notes, yet the content alone brings them down to best effort.
    const std::vector<std::byte> zeros(512);
    // A row gives one chunk and a recorded size, so 512 bytes against 1,024 makes the short case.
    // A complete outcome needs all of it to fit: full length, free clusters, content that is not
    // all zeros, and no note that casts doubt on the location. The FAT32 sentence stands in for
    // its note, while the rows on pieces and on the cleared half repeat theirs after "Note:".
    const Case cases[] = {
        {EntryStatus::intact, "", zeros, 512, RecoverOutcome::best_effort,
         "best effort: all 512 bytes read as zeros: the drive or a free-space wipe had already erased this "
         "file"},
        {EntryStatus::intact, "", zeros, 1024, RecoverOutcome::best_effort,
         "best effort: only 512 of 1,024 bytes could be read, and they all read as zeros: the drive or a "
         "free-space wipe had already erased this file"},
        {EntryStatus::partly_overwritten, "", pattern(512), 512, RecoverOutcome::best_effort,
         "best effort: all 512 bytes were read, but the file's clusters are marked partly overwritten, so "
         "the "
         "content may not be the original"},
        {EntryStatus::intact, "first bytes read as zeros; chain lost on delete: Assumes Contiguous",
         pattern(512), 512, RecoverOutcome::best_effort,
         "best effort: all 512 bytes were read from free clusters, but FAT32 forgets where a file's pieces "
         "were "
         "when it is deleted, so this assumes the file was stored in one piece"},
        {EntryStatus::intact, "stored in pieces: found through the old chain", pattern(512), 512,
         RecoverOutcome::best_effort,
         "best effort: all 512 bytes were read from free clusters, but the file was stored in pieces and "
         "exFAT "
         "does not promise the links between them survive a delete, so check the file opens. Note: stored in "
         "pieces: found through the old chain"},
        {EntryStatus::intact, "Windows cleared the upper half of the start cluster on delete", pattern(512),
         512, RecoverOutcome::best_effort,
         "best effort: all 512 bytes were read from free clusters, but Windows cleared half of this file's "
         "location when it was deleted and the rest was inferred, so check the file opens. Note: Windows "
         "cleared the upper half of the start cluster on delete"},
        {EntryStatus::intact, "resident", pattern(512), 512, RecoverOutcome::complete,
         "complete: all 512 bytes were read, and the file's space was still marked free (intact)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TempFolder dest;
        ScriptedChunks chunks({c.bytes});
        const auto result =
            recover(entry_of("f.bin", c.size, c.status, c.notes), IMAGE_LETTER, chunks, dest.text());
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
        // Best effort changes the wording, not the content: the file holds exactly what was read,
        // with no padding up to the recorded size.
        EXPECT_EQ(testing::read_file(utf8_path(result.written_path)), c.bytes);
    }
}

TEST(RecoverWriter, RefusesWhatCannotBeRecoveredBeforeWritingAnything) {
    // The same reader goes through all the refusals, so the count of taken chunks at the end
    // speaks for every call at once.
    TempFolder dest;
    ScriptedChunks chunks({pattern(10)});
    DeletedEntry folder = entry_of("photos", 0);
    folder.is_dir = true;
    EXPECT_EQ(recover(folder, IMAGE_LETTER, chunks, dest.text()).message, FOLDER_SENTENCE);
    EXPECT_EQ(recover(entry_of("a", 10), "\\\\.\\Q:", chunks, dest.text()).message,
              "refused: the source drive letter is not valid, so the destination cannot be checked");
    EXPECT_EQ(recover(entry_of("a", 10), IMAGE_LETTER, chunks, "  ").message,
              "no destination folder was given");
    EXPECT_EQ(recover(entry_of("a", 10), IMAGE_LETTER, chunks, std::nullopt).message,
              "no destination folder was given");
    // The temporary folder is on the drive that the system calls its own (Z: for the POSIX tree, C: under
    // Windows): recovering from that drive into it is refused.
    const std::string own = std::string(1, platform::system_path_facts().absolute_path(dest.text()).front());
    const auto refused = recover(entry_of("a", 10), own, chunks, dest.text());
    EXPECT_EQ(refused.outcome, RecoverOutcome::failed);
    EXPECT_TRUE(refused.message.starts_with("refused: ")) << refused.message;
    EXPECT_EQ(chunks.taken, 0u);
    EXPECT_TRUE(dest.names().empty());
}

TEST(RecoverWriter, MakesAMissingDestinationFolder) {
    TempFolder base;
    // Two levels are missing, so making only the last folder would not be enough.
    const auto folder = base.path() / "new" / "deeper";
    ScriptedChunks chunks({pattern(10)});
    const auto result = recover(entry_of("a.txt", 10), IMAGE_LETTER, chunks, testing::utf8_of(folder));
    EXPECT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
    EXPECT_EQ(testing::read_file(folder / "a.txt"), pattern(10));

    // A regular file stands where a parent folder would have to be, so making the folder fails for
    // any user. The reader is already used up by now, which does not matter, as the call has to
    // fail before it reads.
    testing::write_file(base.path() / "file", "x");
    const std::string not_a_folder = testing::utf8_of(base.path() / "file" / "sub");
    const auto failed = recover(entry_of("a.txt", 10), IMAGE_LETTER, chunks, not_a_folder);
    EXPECT_EQ(failed.outcome, RecoverOutcome::failed);
    // The system's own error text follows in the brackets and differs between systems, so only the
    // part before it is compared.
    EXPECT_TRUE(failed.message.starts_with(
        "the destination folder does not exist and could not be made: " + not_a_folder + " ("))
        << failed.message;
}

#if !defined(_WIN32)
TEST(RecoverWriter, AFolderThatTakesNoFilesFailsWithoutWriting) {
    // Nobody may create files in /proc, not even root (for whom a read-only mode means nothing).
    ScriptedChunks chunks({pattern(10)});
    const auto result = recover(entry_of("a.txt", 10), IMAGE_LETTER, chunks, "/proc");
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_TRUE(result.message.starts_with("cannot write to /proc: ")) << result.message;
    // Whether the folder takes files is found out before the first read, so a hopeless destination
    // costs no reading from the source.
    EXPECT_EQ(chunks.taken, 0u);
}
#endif

TEST(RecoverWriter, ADestinationThatVanishesMidCopyLeavesNothing) {
    TempFolder base;
    const auto folder = base.path() / "out";
    ScriptedChunks chunks({pattern(1000), pattern(1000)});
    bool vanished = false;
    // The folder goes away between the first and the second chunk, while the partial file is open.
    // The error code overload keeps a failed removal from throwing inside the reader, where it
    // would look like a read error.
    chunks.before_each = [&](std::size_t taken) {
        if (taken == 1) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            vanished = !std::filesystem::exists(folder);
        }
    };
    const auto result = recover(entry_of("gone.bin", 2000), IMAGE_LETTER, chunks, testing::utf8_of(folder));
    if (!vanished) {
        // Windows keeps a folder while a file in it is open: the copy then simply completes.
        EXPECT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
        GTEST_SKIP() << "the system kept the folder while a file in it was open";
    }
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_EQ(result.written_path, "");
    EXPECT_FALSE(std::filesystem::exists(folder / "gone.bin"));
    // On POSIX systems an open file can still be written after its name is gone, so the loss may
    // show only when the file is to get its final name. A writer that notices earlier reports the
    // write instead, and both sentences are accepted.
    EXPECT_TRUE(result.message.starts_with("the recovered bytes could not be saved as gone.bin: ") ||
                result.message.starts_with("writing to "))
        << result.message;
}

TEST(RecoverWriter, HostileNamesLandInsideTheDestination) {
    struct Case {
        std::string name;
        std::string saved;
    };
    // Slashes, backslashes and control characters are dropped, so "../../etc/passwd" becomes the
    // single name "....etcpasswd". Characters such as : < > turn into an underscore, trailing dots
    // and blanks go, and a name with nothing left becomes recovered.bin. Device names get a prefix
    // even with an extension or a blank after them, because Windows reserves "CON.txt" as well as
    // "CON".
    const Case cases[] = {
        {"..", "recovered.bin"},
        {"../../etc/passwd", "....etcpasswd"},
        {"..\\..\\Windows\\win.ini", "....Windowswin.ini"},
        {"a/b\\c", "abc"},
        {"C:evil.txt", "C_evil.txt"},
        {"x<y>.txt", "x_y_.txt"},
        {"CON.txt", "recovered_CON.txt"},
        {"com1 .log", "recovered_com1 .log"},
        {"nul", "recovered_nul"},
        {std::string("\x01\x1f/\\. . ", 8), "recovered.bin"},
        {"report. . .", "report"},
        {"stream:$DATA", "stream_$DATA"},
        {"\\\\server\\share\\x", "serversharex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dest;
        ScriptedChunks chunks({pattern(7)});
        const auto result = recover(entry_of(c.name, 7), IMAGE_LETTER, chunks, dest.text());
        ASSERT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
        const auto written = utf8_path(result.written_path);
        EXPECT_EQ(written.parent_path(), dest.path());
        EXPECT_EQ(written.filename(), utf8_path(c.saved));
        // The folder listing has to agree with the reported path. With a colon left in the name,
        // NTFS would store the bytes in a named stream of a file called "stream", and the listing
        // would show that.
        EXPECT_EQ(dest.names(), std::vector<std::string>{c.saved});
    }
}

TEST(RecoverWriter, LongNamesAreCutSoThatTheSavedNameIsTheReportedOne) {
    // 127 characters outside the Basic Multilingual Plane: 254 UTF-16 units, more than any file system
    // takes once the temporary suffix is added.
    std::string emoji;
    // One round adds one character: four bytes in UTF-8 and two UTF-16 units. The whole name is
    // 127 characters but 508 bytes, so a limit of 200 counted in characters alone would let it
    // pass uncut.
    for (int i = 0; i < 127; ++i) {
        emoji += "\xF0\x9F\x93\xB7"; // U+1F4F7
    }
    // A cut at 200 characters that ends in a blank, which Windows would silently drop.
    const std::string blank_at_cut = std::string(199, 'a') + " " + std::string(100, 'b');
    for (const auto& name : {emoji, emoji + ".jpg", blank_at_cut}) {
        // Only the emoji names are left out under Wine; the name with the blank is plain ASCII and
        // runs everywhere.
        if (name != blank_at_cut && under_wine()) {
            // Wine keeps names as UTF-8 on a Linux file system, which takes 255 bytes: fewer than the
            // 222 UTF-16 units of this name as Windows stores them.
            std::cout << "[ SKIPPED  ] a long emoji name under Wine, whose Linux file system counts bytes\n";
            continue;
        }
        TempFolder dest;
        ScriptedChunks chunks({pattern(5)});
        const auto result = recover(entry_of(name, 5), IMAGE_LETTER, chunks, dest.text());
        ASSERT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
        EXPECT_TRUE(std::filesystem::exists(utf8_path(result.written_path))) << result.written_path;
        EXPECT_EQ(dest.names().size(), 1u);
        // Checking that the path exists is not enough: Windows drops a trailing blank when it
        // opens a path, so a wrong report would still find the file. The name from the folder
        // listing is the one really stored.
        EXPECT_EQ(utf8_path(result.written_path).filename(), utf8_path(dest.names().front()));
    }
}

} // namespace
} // namespace quillmere
