#include "unit/app/tabs_fixture.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using testing::Door;
using testing::TabsTest;

using RecoverTab = TabsTest;

TEST_F(RecoverTab, PickingNeedsAScanAndASelection) {
    auto app = make();
    app->recover_selected();
    EXPECT_EQ(view.status(), "Select one or more entries in the list first.");
    app->start_scan();
    ASSERT_TRUE(pump(*app, [&] { return app->result().has_value(); }));
    app->recover_selected();
    EXPECT_EQ(view.status(), "Select one or more entries in the list first.");
    EXPECT_TRUE(app->recover_entries().empty());
    app->start_recover();
    EXPECT_EQ(view.status(), "Scan a drive and pick entries first.");
}

TEST_F(RecoverTab, PickedEntriesBelongToTheirScanAndItsDriveUntilTheNextScan) {
    auto app = make();
    scan_and_pick(*app, {0, 2});
    ASSERT_EQ(app->recover_entries().size(), 2u);
    EXPECT_EQ(app->recover_entries()[1].name, "c.jpg");
    EXPECT_TRUE(view.recover_tab_shown);
    EXPECT_EQ(view.status(), "2 entries from C: ready to recover. Choose a destination on another drive.");

    // Another drive in the picker changes nothing: checks still use C.
    app->select_volume("D");
    app->on_destination_typed("D:\\out");
    EXPECT_EQ(view.refusal, "");
    EXPECT_TRUE(view.start_enabled);
    app->on_destination_typed("C:\\out");
    EXPECT_EQ(view.refusal, "Refused: C:\\out is on drive C:, the drive being recovered from.");
    EXPECT_FALSE(view.start_enabled);
    app->on_destination_typed("");
    EXPECT_EQ(view.refusal, "");
    EXPECT_FALSE(view.start_enabled);

    // A scan empties the list when it starts and again when it ends.
    app->on_destination_typed("E:\\out");
    EXPECT_TRUE(view.start_enabled);
    app->start_scan();
    EXPECT_TRUE(app->recover_entries().empty());
    EXPECT_FALSE(app->recover_volume().has_value());
    EXPECT_FALSE(view.start_enabled);
    view.selected_rows = {1};
    app->recover_selected(); // no current result while scanning
    EXPECT_TRUE(app->recover_entries().empty());
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_TRUE(app->recover_entries().empty());
    EXPECT_FALSE(view.start_enabled);
}

TEST_F(RecoverTab, TheFullCheckRunsOnBrowseAndOnStartAndAFailingCheckRefuses) {
    auto app = make();
    scan_and_pick(*app, {0});
    // The link is invisible by spelling; Start runs the full check and starts nothing.
    app->on_destination_typed("E:\\link\\out");
    EXPECT_TRUE(view.start_enabled);
    app->start_recover();
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(view.refusal, "Refused: E:\\link\\out is on drive C:, the drive being recovered from.");
    EXPECT_FALSE(view.start_enabled);
    EXPECT_TRUE(view.recover_log.empty());

    picked_folder = "E:/link/../link//photos";
    app->pick_destination();
    EXPECT_EQ(picker_titles.back(), "Recover into this folder (must be on a different drive)");
    EXPECT_EQ(view.destination, "E:\\link\\photos");
    EXPECT_EQ(view.refusal, "Refused: E:\\link\\photos is on drive C:, the drive being recovered from.");
    picked_folder.reset();
    app->pick_destination(); // cancelled: nothing changes
    EXPECT_EQ(view.destination, "E:\\link\\photos");

    app->on_destination_typed("?:\\x");
    EXPECT_EQ(view.refusal,
              "Refused: ?:\\x is on the scanned drive C:. Writing there could overwrite the very bytes being "
              "recovered. Choose a folder on a different drive or a USB stick.");
    EXPECT_FALSE(view.start_enabled);
}

TEST_F(RecoverTab, ARunLogsOneLinePerEntryAndASummary) {
    ops.recover = [](const DeletedEntry& entry, const std::string& letter, ByteChunks& chunks,
                     const std::string& destination, const ProgressFn&, const CancelFn&) {
        std::uint64_t bytes = 0;
        while (auto chunk = chunks.next()) {
            bytes += chunk->size();
        }
        EXPECT_EQ(letter, "C");
        RecoverResult r{entry, RecoverOutcome::complete, destination + "\\" + entry.name, bytes,
                        "complete: all " + std::to_string(bytes) + " bytes"};
        if (entry.name == "b.jpg") {
            r.outcome = RecoverOutcome::best_effort;
            r.message = "best effort: 2 clusters unreadable";
        }
        return r;
    };
    auto app = make();
    scan_and_pick(*app, {0, 1, 2});
    app->on_destination_typed("  E:\\out  ");
    app->start_recover();
    EXPECT_TRUE(view.cancel_enabled);
    EXPECT_FALSE(view.start_enabled);
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_EQ(view.recover_log,
              (std::vector<std::string>{"Recovering 3 entries from C: into E:\\out",
                                        "[complete] a.jpg: all 1000 bytes (E:\\out\\a.jpg)",
                                        "[best effort] b.jpg: 2 clusters unreadable (E:\\out\\b.jpg)",
                                        "[complete] c.jpg: all 1000 bytes (E:\\out\\c.jpg)",
                                        "Done: 2 complete, 1 best effort."}));
    EXPECT_EQ(view.status(), "Recover finished: 2 complete, 1 best effort.");
    EXPECT_TRUE(view.start_enabled); // the entries stay for another run
}

TEST_F(RecoverTab, CancelDuringTheSecondEntrySkipsTheRest) {
    auto inside = std::make_shared<Door>();
    ops.recover = [inside](const DeletedEntry& entry, const std::string&, ByteChunks&, const std::string&,
                           const ProgressFn&, const CancelFn& cancel) {
        if (entry.name == "b.jpg") {
            inside->open();
            while (!cancel()) {
                std::this_thread::sleep_for(1ms);
            }
            return RecoverResult{entry, RecoverOutcome::failed, "", 0, "failed: cancelled; nothing was kept"};
        }
        return RecoverResult{entry, RecoverOutcome::complete, "E:\\o\\" + entry.name, 1, "complete"};
    };
    auto app = make();
    scan_and_pick(*app, {0, 1, 2});
    app->on_destination_typed("E:\\o");
    app->start_recover();
    inside->wait();
    app->cancel_job();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    ASSERT_EQ(view.recover_log.size(), 5u);
    EXPECT_EQ(view.recover_log[2], "[failed] b.jpg: cancelled; nothing was kept");
    EXPECT_EQ(view.recover_log[3], "Cancelled before c.jpg.");
    EXPECT_EQ(view.recover_log[4], "Done: 1 complete, 1 failed.");
}

TEST_F(RecoverTab, AFailureThatEscapesEndsTheJobAndClosingWaitsForTheWorker) {
    auto release = std::make_shared<Door>();
    auto inside = std::make_shared<Door>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ops.recover = [release, inside, ended](const DeletedEntry& entry, const std::string&, ByteChunks&,
                                           const std::string&, const ProgressFn&,
                                           const CancelFn&) -> RecoverResult {
        if (entry.name == "a.jpg") {
            throw std::runtime_error("the volume went away");
        }
        inside->open();
        release->wait();
        *ended = true;
        return RecoverResult{entry, RecoverOutcome::failed, "", 0, "failed: cancelled"};
    };
    auto app = make();
    scan_and_pick(*app, {0});
    app->on_destination_typed("E:\\o");
    app->start_recover();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_EQ(view.recover_log.back(), "Error: std::runtime_error: the volume went away");
    EXPECT_EQ(view.status(), "Recover stopped: std::runtime_error: the volume went away");

    view.selected_rows = {1};
    app->recover_selected();
    app->start_recover();
    inside->wait(); // the worker is inside the entry's copy
    answer_yes = false;
    app->on_close(); // asks first; no keeps the recovery running
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              std::string(CLOSE_TITLE) +
                  "|A recovery is running. Stop it and close?\n\nThe files already recovered stay "
                  "in the destination folder; the file being copied when it stops is removed "
                  "again, and the files after it are not recovered.");
    EXPECT_FALSE(app->closing());
    EXPECT_TRUE(app->job_alive());
    answer_yes = true;
    app->on_close();
    EXPECT_FALSE(view.destroyed);
    EXPECT_EQ(view.status(), STOPPING_TEXT);
    EXPECT_FALSE(view.start_enabled);
    release->open();
    ASSERT_TRUE(pump(*app, [&] { return view.destroyed; }));
    EXPECT_TRUE(ended->load());
}

} // namespace
} // namespace quillmere::app
