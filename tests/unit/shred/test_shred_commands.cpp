// The shred and wipe commands of quillmere-cli over the fake file system: nothing is touched without the
// word SHRED, and every item gets its result line.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "cli/commands/shredding.hpp"
#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

// D:\data holds one file that may be shredded and one that is always refused, so a run over the
// folder shows both results. The streams and the flag live here because the Console objects made
// in the tests refer to them; out keeps growing across the calls of a test until it is cleared.
class ShredCommand : public ShredTest {
protected:
    void SetUp() override {
        ShredTest::SetUp();
        files.add_file("D:\\data\\a.txt", filled(2000, std::byte{1}));
        files.add_file("D:\\data\\NTUSER.DAT", filled(10, std::byte{1}));
    }

    // Runs the command over the whole folder with typed as standard input. The terminal flag
    // decides whether the word may be asked for at all, and confirm stands for the --confirm
    // option. The input stream lives only for this one call, as does the console that points to
    // it.
    int shred(const std::string& typed, bool terminal, const std::string& confirm = "") {
        std::istringstream in(typed);
        cli::Console console{out, err, interrupted, false};
        console.in = &in;
        console.in_is_terminal = terminal;
        return cli::run_shred({.paths = {"D:\\data"}, .passes = 1, .confirm = confirm}, console, shredder());
    }

    // Looks for opens, renames and deletes in the log of the fake file system. Other entries do
    // not count, since listing the items for the preview is allowed.
    [[nodiscard]] bool touched() const {
        for (const std::string& line : files.log) {
            if (line.starts_with("open-") || line.starts_with("rename ") || line.starts_with("delete ")) {
                return true;
            }
        }
        return false;
    }

    std::ostringstream out;
    std::ostringstream err;
    std::atomic<bool> interrupted{false};
};

TEST_F(ShredCommand, NothingIsTouchedWithoutTheWord) {
    // Without a terminal nobody can be asked, so the command prints its preview, names the option
    // to pass and fails.
    EXPECT_EQ(shred("", false), cli::EXIT_FAILED);
    EXPECT_NE(out.str().find("  shred    D:\\data\\a.txt (2,000 bytes)\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("  refused  D:\\data\\NTUSER.DAT: is a registry file"), std::string::npos);
    EXPECT_NE(err.str().find("pass --confirm SHRED"), std::string::npos);
    EXPECT_EQ(shred("shred\n", true), cli::EXIT_FAILED);
    EXPECT_EQ(shred("yes\n", true), cli::EXIT_FAILED);
    // A wrong word in the option is a usage error, even at a terminal where the right one could
    // still be typed. The typed word is exact as well: "shred" in small letters was turned down
    // above.
    EXPECT_EQ(shred("", true, "yes"), cli::EXIT_USAGE);
    EXPECT_FALSE(touched());
    EXPECT_TRUE(files.exists("D:\\data\\a.txt"));
}

TEST_F(ShredCommand, TheTypedWordOrTheOptionGoesAheadWithOneLinePerItem) {
    EXPECT_EQ(shred("SHRED\n", true), cli::EXIT_FAILED); // the registry file is refused
    EXPECT_NE(err.str().find("Type SHRED to destroy the 2 items above"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("refused: D:\\data\\NTUSER.DAT: is a registry file"), std::string::npos);
    EXPECT_NE(out.str().find("shredded: D:\\data\\a.txt: overwritten (one pass), renamed and deleted\n"),
              std::string::npos);
    // The refused registry file is still inside, so the folder cannot be deleted and gets a failed
    // line of its own.
    EXPECT_NE(out.str().find("failed: D:\\data: folder kept: it is not empty"), std::string::npos);
    EXPECT_FALSE(files.exists("D:\\data\\a.txt"));

    files.add_file("D:\\other\\b.txt", filled(10, std::byte{1}));
    // The input is empty, so this run succeeds only if the option alone is enough. With nothing
    // refused, the exit code is now EXIT_OK.
    std::istringstream none;
    cli::Console console{out, err, interrupted, false};
    console.in = &none;
    EXPECT_EQ(
        cli::run_shred({.paths = {"D:\\other\\b.txt"}, .passes = 3, .confirm = "SHRED"}, console, shredder()),
        cli::EXIT_OK);
    EXPECT_NE(out.str().find("shredded: D:\\other\\b.txt: overwritten (three passes)"), std::string::npos);
}

TEST_F(ShredCommand, AShredOnNtfsClosesWithTheFolderIndexLimit) {
    files.add_stream("D:\\data\\a.txt", "summary", filled(200, std::byte{2}));
    std::istringstream none;
    cli::Console console{out, err, interrupted, false};
    console.in = &none;
    for (const std::string file_system : {"exFAT", "NTFS"}) {
        SCOPED_TRACE(file_system);
        // The round before has shredded this file, so it is put back each time.
        files.add_file("D:\\other\\b.txt", filled(10, std::byte{1}));
        out.str("");
        // The file system is asked for by the root "D:\"; any other spelling gets an empty answer,
        // and the NTFS round would then miss its note. The note also has to be the last thing
        // printed.
        const cli::ShredOptions options{
            .paths = {"D:\\other\\b.txt"},
            .passes = 1,
            .confirm = "SHRED",
            .file_system_of = [&](const std::string& root) { return root == "D:\\" ? file_system : ""; }};
        EXPECT_EQ(cli::run_shred(options, console, shredder()), cli::EXIT_OK);
        const bool noted = out.str().ends_with("Note: on NTFS the name of a shredded file or folder may "
                                               "remain in its parent folder's index until "
                                               "that folder's index is rewritten; this program writes "
                                               "through ordinary file handles, never to the "
                                               "raw volume, so that copy is out of its reach.\n");
        EXPECT_EQ(noted, file_system == "NTFS") << out.str();
    }
    out.str("");
    // With no input and no terminal this stops after the preview, which must count the stream's
    // 200 bytes apart from the 2,000 of the file.
    EXPECT_EQ(shred("", false), cli::EXIT_FAILED);
    EXPECT_NE(out.str().find("  shred    D:\\data\\a.txt (2,000 bytes and 1 named stream of 200 bytes)\n"),
              std::string::npos)
        << out.str();
}

TEST_F(ShredCommand, WipeReportsItsOutcome) {
    // A full drive leaves nothing to overwrite, which is a success and not an error. The small
    // "d:" is reported as "D:".
    files.free_space = 0;
    cli::Console console{out, err, interrupted, false};
    EXPECT_EQ(cli::run_wipe("d:", console, shredder()), cli::EXIT_OK);
    EXPECT_EQ(out.str(),
              "done: D: nothing was written: the drive is already full, so there were no free clusters "
              "to overwrite\n");
    EXPECT_EQ(cli::run_wipe("CD", console, shredder()), cli::EXIT_FAILED);
}

TEST_F(ShredCommand, LeftoversOfAnInterruptedWipeAreNamedAndRemovedOnRequest) {
    files.add_file("D:\\Quillmere.wipe\\wipe0000.bin", filled(4096, std::byte{0}));
    files.add_file("D:\\Quillmere.wipe\\wipe0001.bin", filled(8192, std::byte{0}));
    files.add_file("D:\\Quillmere.wipe\\records\\r0000000", filled(728, std::byte{7}));
    // There is plenty of free space, so the refusal comes from the leftover folder and not from a
    // full drive.
    files.free_space = 200 * 1048576;
    cli::Console console{out, err, interrupted, false};
    EXPECT_EQ(cli::run_wipe("D:", console, shredder()), cli::EXIT_FAILED);
    EXPECT_EQ(out.str(),
              "failed: D: refused: D:\\Quillmere.wipe already exists and is not empty; look inside "
              "and remove it by hand first; it holds only the files of an interrupted wipe, which "
              "quillmere-cli wipe D: --remove-leftovers removes\n");

    out.str("");
    EXPECT_EQ(cli::run_remove_leftovers("d", console, shredder()), cli::EXIT_OK);
    // The total covers both kinds of file: 4,096 + 8,192 + 728 = 13,016 bytes.
    EXPECT_EQ(out.str(),
              "done: D: removed 2 fill files, 1 small file of the file table (13,016 bytes) and the "
              "folder D:\\Quillmere.wipe\n");
    EXPECT_FALSE(files.exists("D:\\Quillmere.wipe"));

    out.str("");
    // Removing what is already gone succeeds, so the command can be repeated.
    EXPECT_EQ(cli::run_remove_leftovers("D:", console, shredder()), cli::EXIT_OK);
    EXPECT_EQ(out.str(), "done: D: nothing to remove: D:\\Quillmere.wipe does not exist\n");

    // A folder that holds anything else is the user's to look at, whatever it is called.
    files.add_file("D:\\Quillmere.wipe\\wipe0000.bin", filled(4096, std::byte{0}));
    files.add_file("D:\\Quillmere.wipe\\notes.txt", filled(10, std::byte{1}));
    out.str("");
    EXPECT_EQ(cli::run_remove_leftovers("D:", console, shredder()), cli::EXIT_FAILED);
    EXPECT_EQ(out.str().rfind("failed: D: refused: D:\\Quillmere.wipe holds something other than", 0), 0u);
    // One foreign file stops the whole removal: the fill file that would otherwise qualify stays
    // too.
    EXPECT_TRUE(files.exists("D:\\Quillmere.wipe\\wipe0000.bin"));
    out.str("");
    EXPECT_EQ(cli::run_wipe("D:", console, shredder()), cli::EXIT_FAILED);
    // The wipe must not suggest the option here, because that command would refuse this folder as
    // well.
    EXPECT_EQ(out.str().find("--remove-leftovers"), std::string::npos);
}

} // namespace
} // namespace quillmere::testing
