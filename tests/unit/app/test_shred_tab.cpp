/*
 * Exercises path handling, plan summaries, the typed confirmation and the shred list of the app,
 * using an in-memory disk and replaceable operations from the shared fixture. A change to the list
 * starts planning in the background, and the tests pump or settle the app before reading the plan,
 * the rows or the text in the view. A confirmed plan then runs as a job whose results go to the
 * log and the status line and decide which paths leave the list. Doors hold a background operation
 * at a known point, so a test can act while it is unfinished. Callbacks run code while a dialog or
 * question is open.
 */
#include "unit/app/tabs_fixture.hpp"

#include "app/logic/shred_paths.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {
namespace {

using quillmere::testing::filled;
using testing::Door;
using testing::TabsTest;

// Gives every tab test the same disk. The sizes matter because summaries and logs are compared as
// exact text: a.txt and b.txt together are 3000 bytes, which is shown as 2.9 KB. Changing a size
// or adding a file under D:\data breaks those strings and the expected plan order.
class ShredTab : public TabsTest {
protected:
    ShredTab() {
        fs.add_file("D:\\data\\a.txt", filled(1000, std::byte{1}));
        fs.add_file("D:\\data\\b.txt", filled(2000, std::byte{2}));
        fs.add_file("D:\\data\\sub\\c.txt", filled(3000, std::byte{3}));
        fs.add_file("D:\\one.txt", filled(10, std::byte{4}));
        fs.add_file("E:\\more.txt", filled(20, std::byte{5}));
        fs.add_folder("D:\\later");
        fs.add_file("D:\\later\\keep.txt", filled(30, std::byte{6}));
        fs.add_file("D:\\later\\go.txt", filled(40, std::byte{7}));
    }
};

TEST(ShredPaths, NormalFormAndKeys) {
    // Normalising works on the text alone: no file system is passed in. Separators are unified,
    // repeated ones and "." vanish, and ".." removes the part before it.
    EXPECT_EQ(normal_path("C:\\a\\..\\a"), "C:\\a");
    EXPECT_EQ(normal_path("C:/a//b/./c/"), "C:\\a\\b\\c");
    // A ".." at the root of a drive has nothing to remove and is dropped, so the path cannot climb
    // above C:\.
    EXPECT_EQ(normal_path("C:\\.."), "C:\\");
    // In a relative path the first inner ".." cancels x, and the second has no named part left to
    // cancel, so it is kept behind the leading one.
    EXPECT_EQ(normal_path("..\\x\\..\\..\\y"), "..\\..\\y");
    EXPECT_EQ(normal_path("\\\\server\\share\\a\\..\\b"), "\\\\server\\share\\b");
    EXPECT_EQ(normal_path("   "), "");
    // Being inside is strict and respects whole path parts: a trailing separator on the folder
    // makes no difference, a folder is not inside itself, and c:\ab does not count as inside c:\a
    // merely because the text begins the same way.
    EXPECT_TRUE(is_inside("c:\\a\\b", "c:\\a\\"));
    EXPECT_FALSE(is_inside("c:\\a", "c:\\a"));
    EXPECT_FALSE(is_inside("c:\\ab", "c:\\a"));
    quillmere::testing::FakeShredFiles fs;
    fs.add_folder("D:\\Real");
    fs.add_junction("D:\\Link", "D:\\Real");
    fs.add_file("D:\\Real\\x", filled(1, std::byte{1}));
    // The key also folds case, including letters outside ASCII such as Ä, so two spellings of one
    // path can be compared as plain strings.
    EXPECT_EQ(path_key("D:/Link/../ÄRGER", fs), "d:\\ärger");
    // With this drive type the set holds both the path as typed and the path behind the junction,
    // so a file reached through D:\Link is also recognised under D:\Real.
    const auto unknown_type = [](const std::string&) { return 3u; };
    EXPECT_EQ(path_keys("D:\\Link\\x", fs, unknown_type),
              (std::set<std::string>{"d:\\link\\x", "d:\\real\\x"}));
    // For this drive type the junction is not resolved, and the key of the typed path is the only
    // one returned.
    const auto remote = [](const std::string&) { return 4u; };
    EXPECT_EQ(path_keys("D:\\Link\\x", fs, remote), (std::set<std::string>{"d:\\link\\x"}));
}

TEST(ShredSummary, SentencesAndListing) {
    ShredPlan plan;
    // Ten files of 1024 bytes give the 10240 bytes set below, shown as 10 KB. The totals are
    // filled in by hand because no planner runs in this test.
    for (int i = 0; i < 10; ++i) {
        plan.items.push_back({"D:\\f" + std::to_string(i), 1024, false, ""});
    }
    // Folder items are in the plan but do not count as files and are not listed, whether accepted
    // or refused. That is why twelve items still read as "10 files".
    plan.items.push_back({"D:\\", 0, true, ""});
    plan.items.push_back({"C:\\Windows", 0, true, "is a system folder"});
    plan.refused_count = 1;
    plan.total_bytes = 10240;
    // The listing stops after six files and counts the rest: 10 - 6 = 4 more.
    const std::string listing = "\n\nD:\\f0\nD:\\f1\nD:\\f2\nD:\\f3\nD:\\f4\nD:\\f5\n... and 4 more";
    EXPECT_EQ(plan_summary(plan), "10 files, 1 refused, 10 KB total, 1 pass");
    EXPECT_EQ(shred_summary(plan), "10 files, 1 refused, 10 KB total, 1 pass" + listing);
    // Naming a drive adds the sentence about its free space between the totals and the listing.
    // Without a drive or kept folders the totals line has no full stop.
    EXPECT_EQ(shred_summary(plan, "D"),
              "10 files, 1 refused, 10 KB total, 1 pass. Then the free space of drive D: is wiped." +
                  listing);
    EXPECT_EQ(shred_summary(plan, "", {"D:\\k"}),
              "10 files, 1 refused, 10 KB total, 1 pass. 1 folder will be kept because it contains something "
              "you removed from the list." +
                  listing);
    plan.passes = 3;
    // Only the first 118 characters are compared, enough to cover the plural forms "passes",
    // "folders" and "they contain" without repeating the listing.
    EXPECT_EQ(shred_summary(plan, "", {"D:\\k", "D:\\l"}).substr(0, 118),
              "10 files, 1 refused, 10 KB total, 3 passes. 2 folders will be kept because they contain "
              "something you removed from the");
    ShredPlan refused_only;
    refused_only.items.push_back({"C:\\Windows", 0, true, "is a system folder"});
    refused_only.refused_count = 1;
    EXPECT_EQ(shred_summary(refused_only), "0 files, 1 refused, 0 B total, 1 pass");
    // A plan in which everything was refused is not empty, yet it has no work. Testing for an
    // empty item list would therefore not be enough to decide whether a shred can start.
    EXPECT_FALSE(plan_has_work(std::make_shared<const ShredPlan>(refused_only)));
}

TEST(ConfirmShred, OnlyTheWordInCapitalsConfirms) {
    ConfirmShredState dialog;
    EXPECT_EQ(dialog.hint(), "Type SHRED in capitals to enable the button.");
    // Wrong case, an extra letter, an inner space and no input are each refused. Each round also
    // shows that typing again replaces the "Not confirmed" hint left by the failed confirm of the
    // round before.
    for (const char* wrong : {"shred", "SHREDX", "SHR ED", ""}) {
        dialog.on_change(wrong);
        EXPECT_FALSE(dialog.ok_enabled()) << wrong;
        EXPECT_EQ(dialog.hint(), "Type SHRED in capitals to enable the button.");
        EXPECT_FALSE(dialog.confirm());
        EXPECT_EQ(dialog.hint(), "Not confirmed: the word must be exactly SHRED.");
        EXPECT_FALSE(dialog.result());
    }
    // Spaces around the word are ignored, whereas the space inside "SHR ED" above was not.
    dialog.on_change("  SHRED ");
    EXPECT_TRUE(dialog.ok_enabled());
    EXPECT_EQ(dialog.hint(), "Ready.");
    EXPECT_TRUE(dialog.confirm());
    EXPECT_TRUE(dialog.result());
    // Cancelling withdraws a confirmation already given, so the result cannot stay true once the
    // dialog was cancelled.
    dialog.cancel();
    EXPECT_FALSE(dialog.result());
}

TEST_F(ShredTab, AddedPathsArePlannedOnTheWorkerAndShownWithTheirGuidance) {
    auto app = make();
    EXPECT_EQ(view.plan_line, "No files added.");
    EXPECT_FALSE(view.shred_enabled);
    // The three picks are one file. The second becomes equal to the first once ".." is folded and
    // is dropped when added; the third differs in case, so the list keeps it and merging is left
    // to the plan.
    picked_files = {"D:\\data\\a.txt", "D:\\data\\..\\data\\a.txt", "d:\\DATA\\a.txt"};
    app->add_files();
    EXPECT_EQ(picker_titles.back(), "Add files to shred");
    EXPECT_EQ(app->shred_paths(), (std::vector<std::string>{"D:\\data\\a.txt", "d:\\DATA\\a.txt"}));
    // Planning has not finished when add_files returns. Until its result is taken in, the button
    // stays off, so a shred cannot start from a list that has no plan yet.
    EXPECT_EQ(view.plan_line, "Planning...");
    EXPECT_FALSE(view.shred_enabled);
    ASSERT_TRUE(settle(*app));
    // The plan itself decides that both spellings are one file.
    EXPECT_EQ(planned(*app), (std::vector<std::string>{"D:\\data\\a.txt"}));
    EXPECT_EQ(view.plan_line, "1 files, 0 refused, 1000 B total, 1 pass");
    EXPECT_EQ(view.guidance, "D: Guidance for shred on D.");
    EXPECT_TRUE(view.shred_enabled);

    // A refused folder still gets a row, with the reason as its note, and the accepted file beside
    // it stays in the plan.
    picked_folder = "C:\\Windows";
    app->add_folder();
    EXPECT_EQ(picker_titles.back(), "Add a folder to shred (everything inside it)");
    ASSERT_TRUE(settle(*app));
    ASSERT_EQ(app->shred_rows().size(), 2u);
    EXPECT_FALSE(app->shred_rows()[1].item.refused.empty());
    EXPECT_EQ(view.refused_lines, "Refused: C:\\Windows: " + app->shred_rows()[1].item.refused);
    EXPECT_EQ(app->shred_rows()[1].note, app->shred_rows()[1].item.refused);

    // The number of passes is part of the plan, so the new summary is read only after the app has
    // settled again. The counts of files and refusals do not change.
    app->set_passes(3);
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(view.plan_line, "1 files, 1 refused, 1000 B total, 3 passes");
    app->clear_shred();
    EXPECT_EQ(view.plan_line, "No files added.");
    EXPECT_TRUE(app->shred_rows().empty());
    EXPECT_FALSE(view.shred_enabled);
}

TEST_F(ShredTab, OnlyRefusedItemsLeaveShredOffAndMoreThanTwelveAreCut) {
    auto app = make();
    std::vector<std::string> paths;
    // Thirteen refused paths are one more than the view shows: twelve lines and then "..." make
    // the thirteen lines expected below.
    for (int i = 0; i < 13; ++i) {
        paths.push_back("\\\\server\\share\\f" + std::to_string(i));
    }
    app->add_shred_paths(paths);
    ASSERT_TRUE(settle(*app));
    EXPECT_FALSE(view.shred_enabled);
    EXPECT_EQ(view.guidance, "");
    const auto lines = split_at(view.refused_lines, '\n');
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines.back(), "...");
    // The button is off, but confirm_shred can still be called directly. It checks for work
    // itself, explains in the status line and opens no dialog.
    app->confirm_shred();
    EXPECT_EQ(view.status(), "Nothing to shred: add files first, or every item was refused.");
    EXPECT_TRUE(dialog_summaries.empty());
}

TEST_F(ShredTab, RemovingAFileInsideAListedFolderKeepsTheFolderWithoutPlanningAgain) {
    auto app = make();
    app->add_shred_paths({"D:\\data"});
    ASSERT_TRUE(settle(*app));
    // The contents of a folder come before the folder itself, and sub before data, so each folder
    // is reached only after what was planned inside it.
    EXPECT_EQ(planned(*app), (std::vector<std::string>{"D:\\data\\a.txt", "D:\\data\\b.txt",
                                                       "D:\\data\\sub\\c.txt", "D:\\data\\sub", "D:\\data"}));
    // The counter is compared again after the removal to prove that the exclusion was applied to
    // the existing plan rather than by planning once more.
    const int plans_before = plans->load();
    // Nothing is selected yet, so the call changes nothing and only reports that in the status
    // line.
    app->remove_shred_selected();
    EXPECT_EQ(view.status(), "Nothing was removed: select one or more rows in the list first.");
    // Removing c.txt excludes it, and both folders above it must then stay, since deleting either
    // would need c.txt gone. The plan shrinks to a.txt and b.txt: 1000 + 2000 = 3000 bytes, or 2.9
    // KB.
    select_plan_rows(*app, {"D:\\data\\sub\\c.txt"});
    app->remove_shred_selected();
    EXPECT_EQ(view.status(), "Removed 1 item from the list. Nothing on the disk was changed.");
    EXPECT_EQ(plans->load(), plans_before);
    EXPECT_EQ(planned(*app), (std::vector<std::string>{"D:\\data\\a.txt", "D:\\data\\b.txt"}));
    EXPECT_EQ(app->kept_folders(), (std::vector<std::string>{"D:\\data\\sub", "D:\\data"}));
    // The row after the two remaining files is a folder that now stays, and its note says so. It
    // keeps its row instead of vanishing from the list.
    EXPECT_EQ(app->shred_rows()[2].note, KEPT_NOTE);
    EXPECT_EQ(view.plan_line,
              "2 files, 0 refused, 2.9 KB total, 1 pass (1 removed from the list by you and left alone)");
    view.shred_selection = {99}; // a row that is not there any more
    app->remove_shred_selected();
    EXPECT_EQ(view.status(), "Nothing was removed: the selected rows are not on the list any more.");

    // Removing the listed folder's own row forgets the exclusions beneath it.
    select_plan_rows(*app, {"D:\\data"});
    app->remove_shred_selected();
    EXPECT_TRUE(app->shred_paths().empty());
    EXPECT_TRUE(app->shred_excluded().empty());
}

TEST_F(ShredTab, AListedFileInsideAnotherListedFolderIsExcludedWhenRemoved) {
    auto app = make();
    // The file is listed twice over, by its own path and through its folder. Removing it has to
    // drop the path and also exclude the file under D:\data; otherwise the next plan would pick it
    // up again through the folder.
    app->add_shred_paths({"D:\\data", "D:\\data\\a.txt"});
    ASSERT_TRUE(settle(*app));
    select_plan_rows(*app, {"D:\\data\\a.txt"});
    app->remove_shred_selected();
    EXPECT_EQ(app->shred_paths(), (std::vector<std::string>{"D:\\data"}));
    ASSERT_TRUE(settle(*app));
    const auto paths = planned(*app);
    // Counting the paths keeps this check independent of the order and of the other files in
    // D:\data.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "D:\\data\\a.txt"), 0);
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "D:\\data\\b.txt"), 1);
}

TEST_F(ShredTab, GuidanceHoldsShredUntilEveryDriveAnswered) {
    // Every media query waits at this door, which keeps the answers back until the test opens it.
    auto answer = std::make_shared<Door>();
    ops.media_info = [answer](const std::string& letter) -> MediaInfo {
        answer->wait();
        // Drive E answers with an error, which shows that a failed query must also end the
        // waiting.
        if (letter == "E") {
            throw std::runtime_error("no answer");
        }
        MediaInfo info = unknown_media(letter);
        info.media = MediaType::ssd;
        return info;
    };
    auto app = make();
    app->add_shred_paths({"D:\\one.txt", "E:\\more.txt"});
    // Waits only for the plan, because the media queries are still held at the door and the test
    // needs the state between the two.
    ASSERT_TRUE(pump(*app, [&] { return app->plan() != nullptr; }));
    EXPECT_EQ(view.guidance,
              "D: reading media information. Until Windows answers, read this as an unknown drive:\n"
              "D: Guidance for shred on D.\n"
              "E: reading media information. Until Windows answers, read this as an unknown drive:\n"
              "E: Guidance for shred on E.");
    EXPECT_FALSE(view.shred_enabled);
    // Having a plan is not enough: while a drive on the list has not answered, the confirmation is
    // refused with a request to wait.
    app->confirm_shred();
    EXPECT_EQ(view.status(), "One moment: the information about the drive is still being read.");
    answer->open();
    ASSERT_TRUE(settle(*app));
    // Both notices are gone and the button is on, although E failed. A failure counts as an answer
    // here, so one unreadable drive does not block the shred for good.
    EXPECT_EQ(view.guidance, "D: Guidance for shred on D.\nE: Guidance for shred on E.");
    EXPECT_TRUE(view.shred_enabled);
    EXPECT_EQ(app->info_cache().at("D").media, MediaType::ssd);
    // The failed answer is not stored. Code that looks up a drive in the cache must therefore
    // expect it to be absent even after its query has ended.
    EXPECT_FALSE(app->info_cache().contains("E"));
}

TEST_F(ShredTab, TheWipeBoxAlwaysMeansTheDriveItNames) {
    auto app = make(); // drive C selected
    EXPECT_EQ(view.wipe_text, "Also wipe the free space of drive C: afterwards");
    // With files from a single drive on the list the box follows that drive, D:, instead of the
    // selected C:.
    app->add_shred_paths({"D:\\one.txt"});
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(view.wipe_text, "Also wipe the free space of drive D: afterwards");
    app->set_wipe_ticked(true);
    // Files from D: and E: leave no single drive to name, so the box falls back to the selected
    // C:. The tick was given for D:, so it is taken away rather than carried over to another
    // drive.
    app->add_shred_paths({"E:\\more.txt"});
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(view.wipe_text, "Also wipe the free space of drive C: afterwards");
    EXPECT_FALSE(view.wipe_checked);
    EXPECT_FALSE(app->wipe_ticked());
    EXPECT_EQ(view.status(), "The free-space wipe box was unticked: it named drive D: and would now mean C:. "
                             "Tick it again if you want that.");
}

TEST_F(ShredTab, TheConfirmedRunIsTheCapturedPlanWhateverChangesBehindTheDialog) {
    auto app = make();
    app->add_shred_paths({"D:\\data"});
    ASSERT_TRUE(settle(*app));
    // Excluding c.txt before confirming puts an exclusion and two kept folders into the captured
    // run, so the dialog, the log and the clean-up afterwards must all deal with them.
    select_plan_rows(*app, {"D:\\data\\sub\\c.txt"});
    app->remove_shred_selected();
    app->set_wipe_ticked(true);
    const PlanPtr shown = app->plan();
    // Runs while the dialog is open. It adds a file and unticks the wipe box, and neither may
    // alter what the user is being asked to confirm. The ASSERT inside leaves only this callback,
    // not the whole test.
    while_confirming = [&] {
        EXPECT_FALSE(view.shred_enabled);
        app->add_shred_paths({"D:\\one.txt"});
        ASSERT_TRUE(settle(*app));
        app->set_wipe_ticked(false);
    };
    app->confirm_shred();
    ASSERT_EQ(dialog_summaries.size(), 1u);
    EXPECT_EQ(
        dialog_summaries[0],
        "2 files, 0 refused, 2.9 KB total, 1 pass. 2 folders will be kept because they contain something "
        "you removed from the list. Then the free space of drive D: is "
        "wiped.\n\nD:\\data\\a.txt\nD:\\data\\b.txt");
    EXPECT_EQ(dialog_guidance[0], "D: Guidance for shred on D.");
    ASSERT_TRUE(settle(*app));
    // Exactly one plan was run, and it holds neither the file added meanwhile nor the two kept
    // folders, only a.txt and b.txt.
    ASSERT_EQ(ran_plans->size(), 1u);
    std::vector<std::string> ran;
    for (const ShredItem& item : ran_plans->front().items) {
        ran.push_back(item.path);
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"D:\\data\\a.txt", "D:\\data\\b.txt"}));
    // The wipe still runs on D, although the box was unticked behind the dialog: the choice was
    // captured together with the plan.
    EXPECT_EQ(*wiped, (std::vector<std::string>{"D"}));
    // The order is part of the check: kept folders are logged before the results, and the wipe
    // starts only after the last file. Sizes use the units of the summary, so 2000 bytes read as
    // 2.0 KB.
    EXPECT_EQ(
        view.shred_log,
        (std::vector<std::string>{
            "Shredding with 1 pass(es)...",
            "[kept] D:\\data\\sub: it contains something you removed from the list, so it stays.",
            "[kept] D:\\data: it contains something you removed from the list, so it stays.",
            "[shredded] D:\\data\\a.txt: shredded (1000 B overwritten)",
            "[shredded] D:\\data\\b.txt: shredded (2.0 KB overwritten)",
            "Wiping the free space of D: (this fills the drive with temporary files, on NTFS also its "
            "file table's free records, then deletes them)...",
            "[done] free space of D: " + std::string(WIPE_DONE_PHRASE) + " (4.0 KB written)",
            "Done: 2 shredded; free space wipe done. The processed items were taken off the list; details "
            "are above."}));
    // The folder that ran leaves the list with its exclusions; the file added meanwhile stays.
    EXPECT_EQ(app->shred_paths(), (std::vector<std::string>{"D:\\one.txt"}));
    EXPECT_TRUE(app->shred_excluded().empty());
    EXPECT_EQ(planned(*app), (std::vector<std::string>{"D:\\one.txt"}));
    EXPECT_EQ(view.status(), "Shred finished: 2 shredded; free space wipe done.");
}

TEST_F(ShredTab, ExclusionsMadeDuringARunUnderANewFolderSurviveIt) {
    // Holds the shred operation, so the job is certain to be running while the list is edited
    // below.
    shred_door = std::make_shared<Door>();
    auto app = make();
    app->add_shred_paths({"D:\\one.txt"});
    ASSERT_TRUE(settle(*app));
    app->confirm_shred();
    ASSERT_TRUE(app->busy());
    app->add_shred_paths({"D:\\later"});
    // Waits for planning alone, because the job is still held at the door and cannot finish yet.
    ASSERT_TRUE(pump(*app, [&] { return !app->planning() && app->plan() != nullptr; }));
    // This exclusion lies under a folder that was not part of the running plan. The clean-up after
    // the run must drop only what belongs to the paths it processed.
    select_plan_rows(*app, {"D:\\later\\keep.txt"});
    app->remove_shred_selected();
    EXPECT_EQ(app->shred_excluded().size(), 1u);
    EXPECT_FALSE(view.shred_enabled); // off while the job runs
    shred_door->open();
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(view.shred_log.back(),
              "Done: 1 shredded. The processed items were taken off the list; details are above.");
    EXPECT_EQ(app->shred_paths(), (std::vector<std::string>{"D:\\later"}));
    // Only go.txt is planned after the run. Had the exclusion been lost, keep.txt would be back in
    // the plan and D:\later would no longer be a kept folder.
    EXPECT_EQ(planned(*app), (std::vector<std::string>{"D:\\later\\go.txt"}));
    EXPECT_EQ(app->kept_folders(), (std::vector<std::string>{"D:\\later"}));
}

// Closing stops a shred only after a yes that was told what stays behind; a job that ends while the
// question is open lets the window close at once.
TEST_F(ShredTab, ClosingDuringAShredAsksFirstAndSaysWhatStaysBehind) {
    shred_door = std::make_shared<Door>();
    auto app = make();
    app->add_shred_paths({"D:\\one.txt"});
    ASSERT_TRUE(settle(*app));
    app->confirm_shred();
    ASSERT_TRUE(app->busy());
    // Earlier questions are discarded, so the count below covers only the one asked on closing.
    questions.clear();
    answer_yes = false;
    app->on_close();
    ASSERT_EQ(questions.size(), 1u);
    // Title and text are recorded as one string with "|" between them. Only the beginning is
    // compared, so the wording after it may change without breaking the test.
    EXPECT_TRUE(questions[0].starts_with(
        std::string(CLOSE_TITLE) + "|A shred is running. Stop it and close?\n\nThe file being shredded "
                                   "when it stops stays on the disk, overwritten so far but not deleted"))
        << questions[0];
    // A "no" leaves everything as it was: the window stays and no closing is pending.
    EXPECT_FALSE(app->closing());
    EXPECT_FALSE(view.destroyed);

    // Opening the door while the question is showing lets the job end before the answer is
    // handled. Either state is then correct just after on_close, a close still pending or a window
    // already gone, so the next check accepts both.
    on_question = [&] { shred_door->open(); };
    answer_yes = true;
    app->on_close();
    EXPECT_TRUE(app->closing() || view.destroyed);
    ASSERT_TRUE(pump(*app, [&] { return view.destroyed; }));
}

TEST_F(ShredTab, CancelSkipsTheWipeAndAFailureKeepsTheList) {
    shred_door = std::make_shared<Door>();
    auto app = make();
    app->add_shred_paths({"D:\\one.txt"});
    ASSERT_TRUE(settle(*app));
    app->set_wipe_ticked(true);
    app->confirm_shred();
    // The cancel is requested before the door opens, so the job cannot get past its file without
    // the request being there.
    app->cancel_job();
    shred_door->open();
    ASSERT_TRUE(settle(*app));
    // The box was ticked, but a cancelled shred does not go on to the wipe. The list is cleared
    // all the same, unlike after the exception below.
    EXPECT_TRUE(wiped->empty());
    EXPECT_EQ(view.status(), "Shred finished: 1 cancelled.");
    EXPECT_EQ(view.shred_log.back(), "Done: 1 cancelled. The list was cleared; details are above.");

    // From here the operation throws instead of returning results, which stands for a job that
    // breaks off as a whole. A second app is made afterwards to run with it.
    ops.shred_files = [](const ShredPlan&, const ProgressFn&, const CancelFn&) -> std::vector<ShredResult> {
        throw std::invalid_argument("passes must be 1 or 3");
    };
    view.shred_log.clear();
    auto failing = make();
    failing->add_shred_paths({"D:\\one.txt"});
    ASSERT_TRUE(settle(*failing));
    // Declining the dialog starts no job and turns the button back on, so the same list can be
    // confirmed again straight away.
    confirm_answer = false;
    failing->confirm_shred();
    EXPECT_FALSE(failing->busy());
    EXPECT_TRUE(view.shred_enabled);
    confirm_answer = true;
    failing->confirm_shred();
    ASSERT_TRUE(settle(*failing));
    EXPECT_EQ(view.shred_log.back(), "Error: std::invalid_argument: passes must be 1 or 3");
    EXPECT_EQ(view.status(), "Shred stopped: std::invalid_argument: passes must be 1 or 3");
    // After an error the list stays complete and the button is enabled, so the user can try again
    // without adding the files anew.
    EXPECT_EQ(failing->shred_paths(), (std::vector<std::string>{"D:\\one.txt"}));
    EXPECT_TRUE(view.shred_enabled);
}

} // namespace
} // namespace quillmere::app
