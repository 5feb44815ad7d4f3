/*
 * Drives the Recover tab through the app object, with a view that records what it is told and with
 * operations and services supplied by each test. The fixture tests follow one path: a scan gives a
 * result, selected rows go to the Recover list, a destination is checked, and a run calls
 * ops.recover entry by entry and reports to the view. Replaced operations are set before make().
 * Jobs end in the background, so a test starts one, pumps until a condition holds and then reads
 * the view. Tests that must catch a job halfway hold its worker at a door.
 */
#include "unit/app/tabs_fixture.hpp"

#include <map>

#include "app/logic/recover_texts.hpp"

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
    // The scan is done but no row is selected, so the message is the same as before the scan.
    app->recover_selected();
    EXPECT_EQ(view.status(), "Select one or more entries in the list first.");
    EXPECT_TRUE(app->recover_entries().empty());
    // Start checks the Recover list itself: with nothing picked it gives a status text instead of
    // a job.
    app->start_recover();
    EXPECT_EQ(view.status(), "Scan a drive and pick entries first.");
}

TEST_F(RecoverTab, PickedEntriesBelongToTheirScanAndItsDriveUntilTheNextScan) {
    auto app = make();
    scan_and_pick(*app, {0, 2});
    ASSERT_EQ(app->recover_entries().size(), 2u);
    // Rows 0 and 2 were picked, so index 1 of the Recover list is the scan's third row; the two
    // lists do not share row numbers.
    EXPECT_EQ(app->recover_entries()[1].name, "c.jpg");
    EXPECT_TRUE(view.recover_tab_shown);
    EXPECT_EQ(view.status(), "2 entries from C: ready to recover. Choose a destination on another drive.");

    // Another drive in the picker changes nothing: checks still use C.
    app->select_volume("D");
    // D: is now the drive in the picker, yet it is accepted as a destination, because the check
    // compares with the drive stored along with the picked entries.
    app->on_destination_typed("D:\\out");
    EXPECT_EQ(view.refusal, "");
    EXPECT_TRUE(view.start_enabled);
    app->on_destination_typed("C:\\out");
    EXPECT_EQ(view.refusal, "Refused: C:\\out is on drive C:, the drive being recovered from.");
    EXPECT_FALSE(view.start_enabled);
    // An empty destination is no error, so the refusal text is cleared, but Start still needs a
    // folder and stays off.
    app->on_destination_typed("");
    EXPECT_EQ(view.refusal, "");
    EXPECT_FALSE(view.start_enabled);

    // A scan empties the list when it starts and again when it ends.
    app->on_destination_typed("E:\\out");
    EXPECT_TRUE(view.start_enabled);
    app->start_scan();
    EXPECT_TRUE(app->recover_entries().empty());
    // The drive goes together with the entries; a drive left behind would let later destination
    // checks run against a scan that is gone.
    EXPECT_FALSE(app->recover_volume().has_value());
    EXPECT_FALSE(view.start_enabled);
    // A row is selected on purpose, so that the list stays empty because there is no result and
    // not because nothing was selected.
    view.selected_rows = {1};
    app->recover_selected(); // no current result while scanning
    EXPECT_TRUE(app->recover_entries().empty());
    // Pumping to the end of the scan shows that the pick made meanwhile was dropped, not kept back
    // and carried out once the result arrived.
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_TRUE(app->recover_entries().empty());
    EXPECT_FALSE(view.start_enabled);
}

TEST_F(RecoverTab, TheFullCheckRunsOnBrowseAndOnStartAndAFailingCheckRefuses) {
    auto app = make();
    scan_and_pick(*app, {0});
    // The link is invisible by spelling; Start runs the full check and starts nothing.
    app->on_destination_typed("E:\\link\\out");
    // Typing only looks at the spelling, and E: differs from C:, so Start is on for now.
    EXPECT_TRUE(view.start_enabled);
    app->start_recover();
    EXPECT_FALSE(app->busy());
    EXPECT_EQ(view.refusal, "Refused: E:\\link\\out is on drive C:, the drive being recovered from.");
    // The refusal found by the full check also turns Start off, and the empty log below shows that
    // no run was begun.
    EXPECT_FALSE(view.start_enabled);
    EXPECT_TRUE(view.recover_log.empty());

    // The picked path is tidied before use: slashes become backslashes, "link/.." cancels out and
    // the doubled slash shrinks to one, which leaves E:\link\photos.
    picked_folder = "E:/link/../link//photos";
    app->pick_destination();
    EXPECT_EQ(picker_titles.back(), "Recover into this folder (must be on a different drive)");
    EXPECT_EQ(view.destination, "E:\\link\\photos");
    // A browsed folder gets the full check at once, so the link is refused here without a press of
    // Start.
    EXPECT_EQ(view.refusal, "Refused: E:\\link\\photos is on drive C:, the drive being recovered from.");
    picked_folder.reset();
    app->pick_destination(); // cancelled: nothing changes
    EXPECT_EQ(view.destination, "E:\\link\\photos");

    // A path whose drive cannot be read from its spelling is treated as lying on the scanned
    // drive. The check on typing refuses it already, so doubt counts against writing.
    app->on_destination_typed("?:\\x");
    EXPECT_EQ(view.refusal,
              "Refused: ?:\\x is on the scanned drive C:. Writing there could overwrite the very bytes being "
              "recovered. Choose a folder on a different drive or a USB stick.");
    EXPECT_FALSE(view.start_enabled);
}

TEST_F(RecoverTab, ARunLogsOneLinePerEntryAndASummary) {
    ops.recover = [](const DeletedEntry& entry, const std::string& letter, ByteChunks& chunks,
                     const std::string& destination, bool, const ProgressFn&, const CancelFn&) {
        std::uint64_t bytes = 0;
        // Draining the chunks gives the byte count that comes back in the message, so the 1000 in
        // the log proves that the entry's content reached this call.
        while (auto chunk = chunks.next()) {
            bytes += chunk->size();
        }
        EXPECT_EQ(letter, "C");
        // The message starts with the outcome's own words and a colon. The log moves them into
        // brackets: "complete: all 1000 bytes" for a.jpg becomes "[complete] a.jpg: all 1000
        // bytes", followed by the path in parentheses.
        RecoverResult r{entry, RecoverOutcome::complete, destination + "\\" + entry.name, bytes,
                        "complete: all " + std::to_string(bytes) + " bytes"};
        // One entry ends differently, so the summary has to count by outcome: 2 complete and 1
        // best effort out of three.
        if (entry.name == "b.jpg") {
            r.outcome = RecoverOutcome::best_effort;
            r.message = "best effort: 2 clusters unreadable";
        }
        return r;
    };
    auto app = make();
    scan_and_pick(*app, {0, 1, 2});
    // The blanks around the path are trimmed before it is used, as the log's first line and the
    // target paths show.
    app->on_destination_typed("  E:\\out  ");
    app->start_recover();
    // Cancel and Start change places as soon as the run is started, before anything is pumped, so
    // a second press cannot start a second run.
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
    // The door is shared and captured by value, so the copy of the lambda held by the app and the
    // test body both keep it alive.
    auto inside = std::make_shared<Door>();
    ops.recover = [inside](const DeletedEntry& entry, const std::string&, ByteChunks&, const std::string&,
                           bool, const ProgressFn&, const CancelFn& cancel) {
        if (entry.name == "b.jpg") {
            inside->open();
            // Holds the entry until cancellation is seen. The loop ends only through cancel_job()
            // below, so the cancel is certain to fall inside b.jpg.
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
    // Without this wait the cancel could arrive while a.jpg is still due, and the log would have
    // other lines.
    inside->wait();
    app->cancel_job();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    // The five lines are the heading, a.jpg, b.jpg, the note about c.jpg and the summary. The
    // skipped entry is in no count: 1 complete and 1 failed make two of three.
    ASSERT_EQ(view.recover_log.size(), 5u);
    EXPECT_EQ(view.recover_log[2], "[failed] b.jpg: cancelled; nothing was kept");
    EXPECT_EQ(view.recover_log[3], "Cancelled before c.jpg.");
    EXPECT_EQ(view.recover_log[4], "Done: 1 complete, 1 failed.");
    // There is one outcome per row of the Recover list, the unreached one included, so the texts
    // stay lined up with their entries.
    EXPECT_EQ(app->recover_outcomes(),
              (std::vector<std::string>{"recovered", "failed: cancelled; nothing was kept",
                                        std::string(NOT_REACHED_CELL)}));
}

// The Scan list's row that shows the entry named `name`.
std::size_t row_named(const QuillmereApp& app, const std::string& name) {
    // Looks the row up by name, since the list is sorted and added entries shift the positions.
    // The first match wins if a name occurs twice.
    for (std::size_t row = 0; row < app.scan_list().row_count(); ++row) {
        if (app.scan_list().row_entry(row).name == name) {
            return row;
        }
    }
    // ADD_FAILURE marks the test as failed but does not stop it, so a row number must still be
    // returned.
    ADD_FAILURE() << name << " is not listed";
    return 0;
}

// The bytes of a picture file, handed out in one chunk.
class PictureChunks final : public ByteChunks {
public:
    // Hands out the data on the first call and the end marker on later ones; a reader that loops
    // until nullopt stops after one round.
    std::optional<std::vector<std::byte>> next() override {
        if (given_) {
            return std::nullopt;
        }
        given_ = true;
        // The 1000 bytes are filler except for the first eight, which are overwritten with the PNG
        // signature. That is enough to be taken for a picture, while the real decoding is left to
        // ops.decode_picture.
        std::vector<std::byte> png(1000, std::byte{1});
        const std::string_view signature = "\x89PNG\r\n\x1A\n";
        std::transform(signature.begin(), signature.end(), png.begin(), [](char c) { return std::byte(c); });
        return png;
    }

private:
    bool given_ = false;
};

TEST_F(RecoverTab, APreviewShowsTheFirstBytesOfTheSelectedEntry) {
    ops.read_entry = [](const VolumeInfo&, const DeletedEntry& entry, const ProgressFn&, const CancelFn&,
                        const std::shared_ptr<BlockSource>&) -> std::unique_ptr<ByteChunks> {
        if (entry.name == "c.jpg") {
            return std::make_unique<PictureChunks>();
        }
        return std::make_unique<testing::OneChunk>(entry.size_bytes);
    };
    // Shared with the lambda, so the test can switch the decoder from success to failure after the
    // app was made. It is atomic because the decoder may be called while a job runs.
    auto decodable = std::make_shared<std::atomic<bool>>(true);
    ops.decode_picture = [decodable](std::span<const std::byte> encoded, unsigned max_width, unsigned,
                                     std::string& problem) -> std::optional<platform::DecodedImage> {
        EXPECT_EQ(encoded.size(), 1000u);
        EXPECT_EQ(max_width, PREVIEW_PICTURE_WIDTH);
        if (!*decodable) {
            // The reason given here must turn up inside the note that the view shows with the hex
            // dump.
            problem = "the decoder found no picture";
            return std::nullopt;
        }
        return platform::DecodedImage{.width = 2, .height = 1, .pixels = std::vector<std::byte>(8)};
    };
    auto app = make();
    app->preview_selected();
    EXPECT_EQ(view.status(), "Select an entry in the list first.");
    // Only b.jpg goes to the Recover list, so its row 0 is the Scan list's row 1. The two preview
    // calls further down depend on this difference.
    scan_and_pick(*app, {1});
    view.selected_rows = {1};
    app->preview_selected();
    ASSERT_TRUE(pump(*app, [&] { return view.previews.size() == 1; }));
    EXPECT_EQ(view.preview_names, std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(view.previews[0].kind, PreviewKind::hex);
    // The dump opens with the offset, then the bytes; each byte of this entry reads 07.
    EXPECT_TRUE(view.previews[0].text.starts_with("00000000  07 07 07")) << view.previews[0].text;

    view.selected_rows = {2};
    app->preview_selected();
    ASSERT_TRUE(pump(*app, [&] { return view.previews.size() == 2; }));
    EXPECT_EQ(view.previews[1].kind, PreviewKind::image);
    ASSERT_TRUE(view.previews[1].picture.has_value());
    EXPECT_EQ(view.previews[1].picture->width, 2u);

    *decodable = false;
    app->preview_recover_row(0); // the Recover list's b.jpg is no picture: hex again
    app->preview_selected();     // a newer preview replaces it
    // Two previews were asked for but only one more arrives. Its note speaks of the decoder, so it
    // belongs to c.jpg, the later request.
    ASSERT_TRUE(pump(*app, [&] { return view.previews.size() == 3; }));
    EXPECT_EQ(view.previews[2].kind, PreviewKind::hex);
    EXPECT_EQ(view.previews[2].note,
              "The picture could not be shown (the decoder found no picture; it may be "
              "damaged or cut short), so its first bytes are.");
    app->cancel_preview();
    EXPECT_FALSE(app->job_alive());
}

// The result holds each direct child of the destination once, spelled with the destination's own
// prefix. "e:\out\a.jpg" matches in spite of its case and becomes "E:\Out\a.jpg"; the two files
// under Trip give one "E:\Out\Trip". "E:\Outer\x.jpg" shares letters but not the folder, D: is
// another drive, and the destination itself is not an item in itself.
TEST(RecoverTexts, TheFileManagerSelectsWhatLiesDirectlyInTheDestination) {
    EXPECT_EQ(
        items_to_select("E:\\Out\\", {"e:\\out\\a.jpg", "E:\\Out\\Trip\\b.jpg", "E:\\Out\\Trip\\c\\d.jpg",
                                      "E:\\Outer\\x.jpg", "D:\\y.jpg", "E:\\Out"}),
        (std::vector<std::string>{"E:\\Out\\a.jpg", "E:\\Out\\Trip"}));
}

TEST_F(RecoverTab, AFolderBringsItsFilesKeepsTheirFoldersAndOpensWhereTheyWent) {
    DeletedEntry album = testing::tab_entry("Album");
    album.is_dir = true;
    album.size_bytes = 0;
    DeletedEntry inner = testing::tab_entry("d.jpg", 3 << 20);
    // The file lies one level below Album, so picking the folder has to reach files in its
    // subfolders too.
    inner.folder = "\\Photos\\Album\\2023";
    scan_entries.push_back(album);
    scan_entries.push_back(inner);
    // Notes the keep_folders flag of each call, to compare the box in the view with what the
    // operation is really told.
    auto kept = std::make_shared<std::vector<bool>>();
    ops.recover = [kept](const DeletedEntry& entry, const std::string&, ByteChunks&, const std::string& dest,
                         bool keep_folders, const ProgressFn&, const CancelFn&) {
        kept->push_back(keep_folders);
        if (entry.name == "a.jpg") {
            return RecoverResult{entry, RecoverOutcome::best_effort, dest + "\\Photos\\a.jpg", 10,
                                 "best effort: only 10 of 1,000 bytes could be read"};
        }
        return RecoverResult{entry, RecoverOutcome::complete, dest + "\\Photos\\Album\\2023\\d.jpg", 1,
                             "complete: all 1 bytes"};
    };
    services.show_in_folder = [this](const std::string& folder, const std::vector<std::string>& items) {
        opened.emplace_back(folder, items);
        return true;
    };
    auto app = make();
    app->start_scan();
    ASSERT_TRUE(pump(*app, [&] { return app->result().has_value() && !app->busy(); }));
    view.selected_rows = {row_named(*app, "a.jpg"), row_named(*app, "Album")};
    app->recover_selected();
    // Each row's name with what the run made of it.
    const auto outcomes = [&] {
        // Keyed by name, so the test does not depend on the order in which picked files are
        // listed.
        std::map<std::string, std::string> by_name;
        for (std::size_t row = 0; row < app->recover_entries().size(); ++row) {
            by_name[app->recover_entries()[row].name] = app->recover_outcomes().at(row);
        }
        return by_name;
    };
    // Album itself is not listed; it was replaced by d.jpg, the file under it. Outcomes are empty
    // until a run fills them.
    EXPECT_EQ(outcomes(), (std::map<std::string, std::string>{{"a.jpg", ""}, {"d.jpg", ""}}));
    // A folder among the picked rows ticks the box by itself.
    EXPECT_TRUE(view.keep_folders_box);
    // 3 << 20 is 3,145,728 bytes; with the 1000 of a.jpg that is still 3.0 MB after rounding.
    EXPECT_EQ(view.recover_total, "2 files, 3.0 MB in all");
    EXPECT_FALSE(view.open_folder_enabled);

    app->on_destination_typed("E:\\out\\");
    app->start_recover();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_EQ(*kept, (std::vector<bool>{true, true}));
    EXPECT_EQ(outcomes(),
              (std::map<std::string, std::string>{{"a.jpg", "partly: only 10 of 1,000 bytes could be read"},
                                                  {"d.jpg", "recovered"}}));
    EXPECT_TRUE(view.open_folder_enabled);
    app->open_destination_folder();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, "E:\\out");
    // Both files were written below E:\out\Photos, so one item is selected, and the typed trailing
    // backslash is gone from the folder.
    EXPECT_EQ(opened[0].second, std::vector<std::string>{"E:\\out\\Photos"});

    // Files alone go flat unless the box is ticked; a list of one file says so.
    view.selected_rows = {row_named(*app, "b.jpg")};
    // A new pick replaces the list and clears the old outcomes and the box, while the destination
    // stays and serves the next run.
    app->recover_selected();
    EXPECT_FALSE(view.keep_folders_box);
    EXPECT_EQ(view.recover_total, "1 file, 1000 B in all");
    EXPECT_EQ(app->recover_outcomes(), std::vector<std::string>{""});
    app->set_keep_folders(true);
    app->start_recover();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    EXPECT_EQ(kept->back(), true);
}

TEST_F(RecoverTab, AFailureThatEscapesEndsTheJobAndClosingWaitsForTheWorker) {
    // Two doors work in opposite directions: the worker opens "inside" to say it has arrived, and
    // the test opens "release" to let it go on.
    auto release = std::make_shared<Door>();
    auto inside = std::make_shared<Door>();
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ops.recover = [release, inside, ended](const DeletedEntry& entry, const std::string&, ByteChunks&,
                                           const std::string&, bool, const ProgressFn&,
                                           const CancelFn&) -> RecoverResult {
        if (entry.name == "a.jpg") {
            throw std::runtime_error("the volume went away");
        }
        inside->open();
        // This wait pays no heed to cancellation, so the close below cannot finish until the test
        // lets the worker go.
        release->wait();
        *ended = true;
        return RecoverResult{entry, RecoverOutcome::failed, "", 0, "failed: cancelled"};
    };
    auto app = make();
    scan_and_pick(*app, {0});
    app->on_destination_typed("E:\\o");
    app->start_recover();
    ASSERT_TRUE(pump(*app, [&] { return !app->busy(); }));
    // The escaped exception ends the log with its type and text, in place of the usual summary
    // line.
    EXPECT_EQ(view.recover_log.back(), "Error: std::runtime_error: the volume went away");
    EXPECT_EQ(view.status(), "Recover stopped: std::runtime_error: the volume went away");

    // A failed job leaves the app usable: another entry can be picked and run with the destination
    // typed earlier.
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
    // Yes starts the closing, but the window stays, with Start off and a status text, while the
    // worker is still held at the door.
    EXPECT_FALSE(view.destroyed);
    EXPECT_EQ(view.status(), STOPPING_TEXT);
    EXPECT_FALSE(view.start_enabled);
    release->open();
    ASSERT_TRUE(pump(*app, [&] { return view.destroyed; }));
    // The worker sets this flag as its last step before returning, so finding it set shows that
    // the window did not go before the copy was over.
    EXPECT_TRUE(ended->load());
}

} // namespace
} // namespace quillmere::app
