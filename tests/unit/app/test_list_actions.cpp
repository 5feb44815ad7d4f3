// What the lists' menus, keys and empty hints offer, and removing rows from the Recover list.
#include "app/logic/list_menu.hpp"
#include "unit/app/tabs_fixture.hpp"

namespace quillmere::app {
namespace {

using testing::TabsTest;

// "caption" for an enabled entry, "(caption)" for a greyed one.
std::vector<std::string> shown(const std::vector<ListMenuEntry>& entries) {
    // Keeps the menu order, so the comparisons below check order, captions and greying together.
    std::vector<std::string> captions;
    for (const ListMenuEntry& entry : entries) {
        captions.push_back(entry.enabled ? entry.caption : "(" + entry.caption + ")");
    }
    return captions;
}

// The numbers are the rows in the list and the rows selected. Entries that act on a selection need
// at least one selected row, and "Select all" needs a row that is not yet selected. Entries that
// cannot be used are greyed, not left out.
TEST(ListMenu, OffersWhatTheListAndItsSelectionAllow) {
    using Captions = std::vector<std::string>;
    EXPECT_EQ(shown(list_menu(ListKind::scan, 5, 2, false)),
              (Captions{"&Recover selected...", "&Copy path", "Select &all"}));
    // The last argument adds the warnings entry, but only for the scan list: the Recover list is
    // also given true below and does not show it.
    EXPECT_EQ(
        shown(list_menu(ListKind::scan, 5, 0, true)),
        (Captions{"(&Recover selected...)", "(&Copy path)", "Select &all", "Show the scan's &warnings"}));
    EXPECT_EQ(shown(list_menu(ListKind::scan, 0, 0, false)),
              (Captions{"(&Recover selected...)", "(&Copy path)", "(Select &all)"}));
    // Everything selected already: nothing more to select.
    EXPECT_EQ(shown(list_menu(ListKind::recover, 3, 3, true)),
              (Captions{"&Copy path", "(Select &all)", "Re&move from the list"}));
    EXPECT_EQ(shown(list_menu(ListKind::shred, 3, 0, false)),
              (Captions{"(&Copy path)", "Select &all", "(Re&move from the list)"}));
}

TEST(ListMenu, AnEmptyListSaysWhyItIsEmptyAndWhatToDo) {
    EXPECT_EQ(empty_list_hint(ListKind::scan, {}),
              "Pick a drive and press Scan to list its deleted files and folders.");
    EXPECT_EQ(empty_list_hint(ListKind::scan, {.scanning = true}),
              "Scanning: the deleted entries appear here when the scan ends.");
    EXPECT_EQ(empty_list_hint(ListKind::scan, {.scanned = true}),
              "The scan found no deleted files or folders.");
    // entries counts what the scan found before filtering. With 4 found and an empty list, the
    // filter must be hiding them, so the hint differs from the one for a scan that found nothing.
    EXPECT_EQ(empty_list_hint(ListKind::scan, {.scanned = true, .entries = 4}),
              "No entry matches the filter or the ticked status words.");
    EXPECT_EQ(empty_list_hint(ListKind::recover, {}),
              "Pick entries on the Scan tab, then press \"Recover selected...\".");
    EXPECT_EQ(empty_list_hint(ListKind::shred, {}),
              "Add files or folders with the buttons above, or drag them here from Explorer.");
}

TEST(ListMenu, CopiedPathsJoinFolderAndNameOneALine) {
    DeletedEntry in_folder;
    in_folder.folder = "\\Photos";
    in_folder.name = "beach.jpg";
    DeletedEntry at_root;
    at_root.folder = "\\";
    at_root.name = "a.txt";
    DeletedEntry no_folder;
    no_folder.name = "(record 70)";
    // A root folder does not double the backslash, and an entry without a folder is copied as its
    // bare name. Each line ends with CR LF, the last one too, while no paths at all give an empty
    // text.
    EXPECT_EQ(clipboard_lines({entry_path(in_folder), entry_path(at_root), entry_path(no_folder)}),
              "\\Photos\\beach.jpg\r\n\\a.txt\r\n(record 70)\r\n");
    EXPECT_EQ(clipboard_lines({}), "");
}

using RecoverList = TabsTest;

TEST_F(RecoverList, RemovingRowsTakesOnlyThoseOffAndNothingElseChanges) {
    auto app = make();
    scan_and_pick(*app, {0, 1, 2});
    app->on_destination_typed("E:\\out");
    ASSERT_TRUE(view.start_enabled);
    // Kept so that the check after the removal can tell that the list was drawn again.
    const int redraws = view.recover_rows;

    app->remove_recover_rows({2, 0, 2, 99}); // a row twice and one past the end count once and not at all
    // Row numbers refer to the list as it was before the call: taking off 0 and 2 leaves the old
    // row 1, b.jpg. The status counts the 2 rows removed, not the 4 numbers passed.
    ASSERT_EQ(app->recover_entries().size(), 1u);
    EXPECT_EQ(app->recover_entries()[0].name, "b.jpg");
    EXPECT_EQ(view.status(), "Removed 2 entries from the Recover list. Nothing on the disk was changed.");
    EXPECT_GT(view.recover_rows, redraws);
    EXPECT_EQ(app->recover_outcomes().size(), 1u); // each row's outcome stays beside its row
    EXPECT_TRUE(view.recover_total.starts_with("1 file")) << view.recover_total;
    EXPECT_TRUE(view.start_enabled);
    // The source drive is still known while an entry is left.
    EXPECT_TRUE(app->recover_volume().has_value());

    // An empty selection changes only the status line.
    app->remove_recover_rows({});
    EXPECT_EQ(view.status(), "Nothing was removed: select one or more rows in the list first.");
    // Row 0 is now b.jpg, the last entry, so this empties the list and the start button goes off.
    app->remove_recover_rows({0});
    EXPECT_EQ(view.status(), "Removed 1 entry from the Recover list. Nothing on the disk was changed.");
    EXPECT_TRUE(app->recover_entries().empty());
    EXPECT_FALSE(view.start_enabled); // nothing left to recover
}

} // namespace
} // namespace quillmere::app
