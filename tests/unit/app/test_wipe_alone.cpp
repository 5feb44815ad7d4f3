// "Wipe free space..." on its own: the selected drive, the same confirmation as a shred, a job of kind
// "shred" with its log lines.
#include "unit/app/tabs_fixture.hpp"

namespace quillmere::app {
namespace {

using testing::TabsTest;
using WipeAlone = TabsTest;

TEST_F(WipeAlone, WipesTheSelectedDriveOnlyAfterTheConfirmation) {
    auto app = make();
    // The media information of C must have arrived first, since confirm_wipe refuses to ask
    // without it.
    ASSERT_TRUE(pump(*app, [&] { return app->info_cache().contains("C"); }));
    EXPECT_EQ(view.wipe_button, "Wipe free space of C:...");
    EXPECT_TRUE(view.wipe_button_enabled);

    // The first round declines the dialog: the warning is shown once, but no job starts and the
    // button stays usable.
    confirm_answer = false;
    app->confirm_wipe();
    ASSERT_EQ(wipe_dialogs.size(), 1u);
    // The dialog is recorded as its text, then "|", then the guidance for the drive, so one
    // comparison covers both.
    EXPECT_EQ(wipe_dialogs[0],
              "The free space of drive C: is filled with temporary files of zeros, which are "
              "then deleted; on NTFS, small files of random bytes also take every free record of its "
              "file table, so the names and small files of deleted files kept there go too. Files on "
              "the drive stay as they are; deleted files whose space is free can no longer be "
              "recovered.|C: Guidance for shred on C.");
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(wiped->empty());
    EXPECT_TRUE(view.wipe_button_enabled);

    confirm_answer = true;
    app->confirm_wipe();
    // The job counts as running as soon as confirm_wipe returns, and the button is off until it
    // ends, so a second wipe cannot be started meanwhile.
    EXPECT_TRUE(app->busy());
    EXPECT_FALSE(view.wipe_button_enabled);
    ASSERT_TRUE(settle(*app));
    EXPECT_EQ(*wiped, std::vector<std::string>{"C"});
    EXPECT_EQ(view.shred_log,
              (std::vector<std::string>{
                  "Wiping the free space of C: (this fills the drive with temporary files, on NTFS also its "
                  "file table's free records, then deletes them)...",
                  "[done] free space of C: " + std::string(WIPE_DONE_PHRASE) + " (4.0 KB written)",
                  "Done: free space wipe done."}));
    EXPECT_EQ(view.status(), "Wipe finished: free space wipe done, 4.0 KB written.");
    EXPECT_TRUE(view.wipe_button_enabled);
}

TEST_F(WipeAlone, NeedsADriveAndItsMediaInformationFirst) {
    auto app = make();
    ASSERT_TRUE(pump(*app, [&] { return app->info_cache().contains("C"); }));
    // Confirming directly after the selection, without pumping, means no answer about D has been
    // taken in.
    app->select_volume("D"); // Windows has not answered about D yet
    app->confirm_wipe();
    EXPECT_EQ(view.status(), "One moment: the information about the drive is still being read.");
    EXPECT_TRUE(wipe_dialogs.empty());

    // With no volumes left the selection is gone as well: the button loses its drive letter and is
    // disabled, and a direct call asks for a drive.
    volumes.clear();
    app->refresh_volumes();
    EXPECT_EQ(view.wipe_button, "Wipe free space...");
    EXPECT_FALSE(view.wipe_button_enabled);
    app->confirm_wipe();
    EXPECT_EQ(view.status(), "Pick a drive first: its free space is what is wiped.");
    EXPECT_TRUE(wipe_dialogs.empty());
    // Settling first gives a wrongly started job time to show up in the wiped list.
    ASSERT_TRUE(settle(*app));
    EXPECT_TRUE(wiped->empty());
}

} // namespace
} // namespace quillmere::app
