/*
 * Checks how folders left behind by an interrupted free-space wipe are recognised, offered and
 * removed. The first two tests call the find and remove functions directly on the in-memory file
 * system. The others go through the app, which asks a question for a folder it found and reports
 * the outcome in the status line. A found leftover carries the list of files seen at that moment,
 * and removal compares the folder with it again, so a change in between stops the removal.
 */
#include "unit/app/tabs_fixture.hpp"

namespace quillmere::app {
namespace {

using quillmere::testing::filled;
using testing::TabsTest;

class Leftovers : public TabsTest {
protected:
    // Makes the folder and fills each named file with size zero bytes.
    void wipe_files(const std::string& folder, const std::vector<std::string>& names,
                    std::size_t size = 100) {
        fs.add_folder(folder);
        for (const auto& name : names) {
            fs.add_file(folder + "\\" + name, filled(size, std::byte{0}));
        }
    }
};

// A fill file is "wipe", at least four ASCII digits and ".bin", in either case, so D:\d passes
// with five digits and D:\h fails with three. One foreign item rules out the whole folder, as in
// D:\b. An empty folder, as in D:\c, and one that does not exist are passed over.
TEST_F(Leftovers, OnlyAFolderOfFillFilesAndNothingElseQualifies) {
    wipe_files("D:\\a", {"wipe0000.bin", "WIPE0001.BIN"});
    wipe_files("D:\\b", {"wipe0000.bin", "notes.txt"});
    fs.add_folder("D:\\c");
    wipe_files("D:\\d", {"wipe9999.bin", "wipe10000.bin"});
    wipe_files("D:\\e", {"wipe\u0660\u0661\u0662\u0663.bin"}); // Arabic-Indic digits
    wipe_files("D:\\f", {"wipe0000.bin"});
    // A folder with the name of a fill file is not a fill file, so D:\f is ruled out.
    fs.add_folder("D:\\f\\wipe0001.bin");
    wipe_files("D:\\real", {"wipe0000.bin"});
    // The target would qualify by itself, so D:\g is left out only because it is a junction.
    fs.add_junction("D:\\g", "D:\\real");
    wipe_files("D:\\h", {"wipe000.bin"});

    const auto found = find_leftover_wipes(
        {"D:\\a", "D:\\b", "D:\\c", "D:\\d", "D:\\e", "D:\\f", "D:\\g", "D:\\h", "D:\\missing"}, fs);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].folder, "D:\\a");
    // The names keep their case on disk, and capitals come first, as in byte order.
    EXPECT_EQ(found[0].files, (std::vector<std::string>{"WIPE0001.BIN", "wipe0000.bin"}));
    EXPECT_EQ(found[0].size_bytes, 200u);
    EXPECT_EQ(found[1].folder, "D:\\d");
    EXPECT_EQ(
        leftover_question(found[0]),
        "An earlier free-space wipe did not finish cleaning up (the program was closed or the PC lost "
        "power).\n\nD:\\a holds 2 temporary wipe files, 200 B in total, and nothing else.\n\nRemove them "
        "now to get the space back? Answer No if another Quillmere window is wiping that drive right now.");
}

// The wipe's file-table step makes small files in a folder of its own inside the wipe folder: an
// interrupted wipe leaves them too, and they are removed by the same rules.
TEST_F(Leftovers, TheSmallFilesOfTheFileTableAreLeftoversToo) {
    wipe_files("D:\\a", {"wipe0000.bin"});
    // The small files are called "r" and seven digits, in either case.
    wipe_files("D:\\a\\records", {"r0000000", "R0000001"}, 728);
    // Unlike a wholly empty folder, one that holds just an empty records folder does qualify.
    fs.add_folder("D:\\b\\records");
    // The rule of nothing else inside also holds one level down: notes.txt rules out all of D:\c.
    wipe_files("D:\\c\\records", {"r0000000", "notes.txt"});
    wipe_files("D:\\d", {"wipe0000.bin"});
    // The next cases each break one rule: a folder where a small file should be, a file called
    // records, a subfolder with another name, and a records folder that is a junction.
    fs.add_folder("D:\\d\\records\\r0000000");
    wipe_files("D:\\e", {"wipe0000.bin", "records"});
    wipe_files("D:\\f\\other", {"r0000000"});
    wipe_files("D:\\real", {"r0000000"});
    fs.add_junction("D:\\g\\records", "D:\\real");

    const auto found =
        find_leftover_wipes({"D:\\a", "D:\\b", "D:\\c", "D:\\d", "D:\\e", "D:\\f", "D:\\g"}, fs);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].folder, "D:\\a");
    EXPECT_EQ(found[0].files, std::vector<std::string>{"wipe0000.bin"});
    EXPECT_TRUE(found[0].has_records_folder);
    EXPECT_EQ(found[0].record_files, (std::vector<std::string>{"R0000001", "r0000000"}));
    // 100 + 2 * 728 is 1556 bytes, shown as 1.5 KB. The question counts the fill file and the two
    // small files together as 3.
    EXPECT_EQ(found[0].size_bytes, 100u + 2 * 728);
    EXPECT_NE(leftover_question(found[0]).find("D:\\a holds 3 temporary wipe files, 1.5 KB in total"),
              std::string::npos);
    EXPECT_EQ(found[1].folder, "D:\\b");

    const LeftoverRemoval removal = remove_leftover_wipe(found[0], fs);
    EXPECT_TRUE(removal.problems.empty());
    EXPECT_EQ(removal.bytes_freed, 100u + 2 * 728);
    EXPECT_FALSE(fs.exists("D:\\a"));

    // A small file added after the question makes the removal touch nothing.
    wipe_files("D:\\h\\records", {"r0000000"});
    const auto offered = find_leftover_wipes({"D:\\h"}, fs);
    ASSERT_EQ(offered.size(), 1u);
    // The new file has a proper name, so it is the difference from the offered list that stops the
    // removal, not a foreign item.
    fs.add_file("D:\\h\\records\\r0000001", filled(1, std::byte{0}));
    EXPECT_EQ(remove_leftover_wipe(offered[0], fs).problems,
              std::vector<std::string>{"D:\\h changed after it was checked, so nothing in it was removed"});
    EXPECT_TRUE(fs.exists("D:\\h\\records\\r0000000"));
}

TEST_F(Leftovers, OfferedOnLocalDrivesAndRemovedOnlyAfterAYes) {
    volumes.push_back(testing::tab_drive("F"));
    volumes.push_back(testing::tab_drive("N"));
    // D is not listed and gets the default type 3. Only D and E lead to a question, although all
    // five drives hold the same leftover.
    drive_types = {{"C", 5}, {"E", 2}, {"N", 4}, {"F", 0}};
    fs.add_folder("F:\\");
    fs.add_folder("N:\\");
    for (const char* letter : {"C", "D", "E", "F", "N"}) {
        wipe_files(std::string(letter) + ":\\Quillmere.wipe", {"wipe0000.bin"}, 1024);
    }
    auto app = make();
    // This list holds each drive's letter; the choice by drive type is made later, when the
    // cleanup is offered.
    EXPECT_EQ(app->leftover_letters(), (std::vector<std::string>{"C", "D", "E", "F", "N"}));
    answer_yes = false;
    app->offer_leftover_cleanup();
    ASSERT_TRUE(pump(*app, [&] { return questions.size() == 2; }));
    EXPECT_TRUE(questions[0].starts_with("Leftover wipe files|An earlier free-space wipe"));
    EXPECT_NE(questions[0].find("D:\\Quillmere.wipe holds 1 temporary wipe file, 1.0 KB in total"),
              std::string::npos);
    EXPECT_NE(questions[1].find("E:\\Quillmere.wipe"), std::string::npos);
    // After two refusals the status names only the last folder, whereas after two removals it
    // holds both sentences.
    EXPECT_EQ(view.status(),
              "Left alone: E:\\Quillmere.wipe (1.0 KB). Delete that folder yourself to get the space back.");
    EXPECT_TRUE(fs.exists("D:\\Quillmere.wipe\\wipe0000.bin"));

    questions.clear();
    answer_yes = true;
    app->offer_leftover_cleanup();
    // Waits for E's sentence because it comes last; a check made earlier could see the status with
    // D's result alone.
    ASSERT_TRUE(
        pump(*app, [&] { return view.status().ends_with("E:\\Quillmere.wipe: 1.0 KB are free again."); }));
    EXPECT_EQ(view.status(), "Removed the leftover wipe files in D:\\Quillmere.wipe: 1.0 KB are free again. "
                             "Removed the leftover wipe files in E:\\Quillmere.wipe: 1.0 KB are free again.");
    EXPECT_FALSE(fs.exists("D:\\Quillmere.wipe"));
    EXPECT_FALSE(fs.exists("E:\\Quillmere.wipe"));
    EXPECT_TRUE(fs.exists("C:\\Quillmere.wipe\\wipe0000.bin")); // a CD drive is never looked at
    EXPECT_TRUE(fs.exists("N:\\Quillmere.wipe\\wipe0000.bin")); // nor a network drive
}

TEST_F(Leftovers, AFolderThatChangedAfterTheQuestionIsNotTouched) {
    wipe_files("D:\\Quillmere.wipe", {"wipe0000.bin", "wipe0001.bin"});
    // This error plays no part in the first offer, which stops before it deletes anything. It
    // takes effect in the second.
    fs.delete_errors["d:\\quillmere.wipe\\wipe0001.bin"] = std::make_error_code(std::errc::permission_denied);
    auto app = make();
    answer_yes = true;
    // The hook runs while the question is open, after the folder was checked and before the
    // removal starts. The added file follows the naming rule, so the change itself is what counts.
    on_question = [&] { fs.add_file("D:\\Quillmere.wipe\\wipe0002.bin", filled(5, std::byte{0})); };
    app->offer_leftover_cleanup();
    ASSERT_TRUE(pump(*app, [&] { return view.status().ends_with("nothing in it was removed."); }));
    EXPECT_EQ(
        view.status(),
        "D:\\Quillmere.wipe: D:\\Quillmere.wipe changed after it was checked, so nothing in it was removed.");
    EXPECT_TRUE(fs.exists("D:\\Quillmere.wipe\\wipe0000.bin"));

    // Asked again: one file cannot be deleted, so the folder stays too; what could go, went.
    on_question = nullptr;
    // This offer looks at the folder afresh, so wipe0002.bin is now part of the list and no longer
    // counts as a change.
    app->offer_leftover_cleanup();
    ASSERT_TRUE(pump(*app, [&] { return view.status().find("could not be removed") != std::string::npos; }));
    EXPECT_TRUE(view.status().starts_with("D:\\Quillmere.wipe: wipe0001.bin could not be removed ("))
        << view.status();
    // The folder still holds wipe0001.bin, so its own removal fails and is reported as well.
    EXPECT_NE(view.status().find("; the folder D:\\Quillmere.wipe could not be removed ("),
              std::string::npos);
    EXPECT_FALSE(fs.exists("D:\\Quillmere.wipe\\wipe0000.bin"));
    EXPECT_TRUE(fs.exists("D:\\Quillmere.wipe\\wipe0001.bin"));
}

TEST_F(Leftovers, NothingIsOfferedWhileAJobRuns) {
    wipe_files("D:\\Quillmere.wipe", {"wipe0000.bin"});
    // Set before the shred starts, so that the job is held at the door and is still running when
    // the cleanup is offered.
    shred_door = std::make_shared<testing::Door>();
    auto app = make();
    fs.add_file("D:\\x.txt", filled(1, std::byte{1}));
    app->add_shred_paths({"D:\\x.txt"});
    // The plan must have arrived before confirm_shred() can start a job from it.
    ASSERT_TRUE(settle(*app));
    app->confirm_shred();
    ASSERT_TRUE(app->job_alive());
    app->offer_leftover_cleanup();
    shred_door->open();
    // Gives a late question time to show up before the list is checked to be empty.
    ASSERT_TRUE(settle(*app));
    EXPECT_TRUE(questions.empty());
}

} // namespace
} // namespace quillmere::app
