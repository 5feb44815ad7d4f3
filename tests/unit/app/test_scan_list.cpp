/*
 * Checks how the Scan list sorts, filters, counts and words its rows. Small tables with
 * hand-written orders pin each rule; larger random tables are compared with a slow, plain model of
 * the same rules. Table rows keep their scan positions, and the list shows them through a sequence
 * of indexes, which visible() exposes for the comparison. A filter or checkbox change is followed
 * by apply_filters(), while sort_by() takes effect at once. A fresh list is sorted by name, and
 * sorting again by the current column flips the direction, so the order of calls matters
 * throughout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <tuple>

#include "app/logic/lower_case.hpp"
#include "app/logic/scan_list.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {
namespace {

// Leaves the modified time unset; tests that need one fill it in afterwards.
DeletedEntry entry(std::string name, std::string folder, std::uint64_t size, EntryStatus status,
                   std::string notes = "", bool is_dir = false) {
    DeletedEntry e;
    e.name = std::move(name);
    e.folder = std::move(folder);
    e.size_bytes = size;
    e.status = status;
    e.notes = std::move(notes);
    e.is_dir = is_dir;
    return e;
}

// Reads through the rows, so the names come in the order and selection the list shows, not in scan
// order.
std::vector<std::string> names(const ScanList& list) {
    std::vector<std::string> out;
    for (std::size_t row = 0; row < list.row_count(); ++row) {
        out.push_back(list.row_entry(row).name);
    }
    return out;
}

class ScanListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scan order differs from each order expected below, so no sort can pass by leaving
        // the rows alone. Two entries share the size 100 and two share the root folder, which
        // gives ties to settle.
        list.set_table(make_scan_table({
            entry("report.docx", "\\Work", 300, EntryStatus::intact),
            entry("b.txt", "\\Docs", 100, EntryStatus::overwritten, "clusters reused"),
            entry("Äpfel.jpg", "\\Pictures", 100, EntryStatus::partly_overwritten),
            entry("a.txt", "\\", 200, EntryStatus::unknown),
            entry("Old", "\\", 0, EntryStatus::intact, "", true),
        }));
    }
    ScanList list;
};

TEST_F(ScanListTest, SortsByNameAtFirstAndCountsEverything) {
    // Case is ignored, so "Old" falls between "b.txt" and "report.docx". "Äpfel.jpg" comes last
    // because its first letter lies beyond the ASCII ones; no language's alphabet is applied.
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.txt", "b.txt", "Old", "report.docx", "Äpfel.jpg"}));
    // The folder "Old" counts as an entry and as one of the two intact ones.
    EXPECT_EQ(list.count_text(), "5 deleted entries, 2 intact");
}

TEST_F(ScanListTest, FilterMatchesNameOrFolderInAnyCase) {
    // The text is trimmed and lower-cased to "doc". It is found in the folder of b.txt and in the
    // name of report.docx, so either place is enough.
    list.set_filter_text("  DOC ");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"b.txt", "report.docx"}));
    // The intact count covers the whole scan: two are reported although only one of the shown rows
    // is intact.
    EXPECT_EQ(list.count_text(), "2 shown of 5 deleted entries, 2 intact");

    // Lower-casing has to reach beyond ASCII here, or "äPFEL" would not meet "Äpfel".
    list.set_filter_text("äPFEL");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"Äpfel.jpg"}));
}

TEST_F(ScanListTest, UntickedStatusesAreHidden) {
    // This hides report.docx and Old, which leaves 3 of 5; the count of intact entries stays at 2
    // even though none is shown.
    list.set_status_shown(EntryStatus::intact, false);
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.txt", "b.txt", "Äpfel.jpg"}));
    EXPECT_EQ(list.count_text(), "3 shown of 5 deleted entries, 2 intact");
}

TEST_F(ScanListTest, ClickingAColumnTwiceReversesAndKeepsTiesInPlace) {
    list.sort_by("size");
    // The sizes run 0, 100, 100, 200, 300. Size has no second key, so the tie at 100 keeps the
    // name order from before the click.
    EXPECT_EQ(names(list), (std::vector<std::string>{"Old", "b.txt", "Äpfel.jpg", "a.txt", "report.docx"}));
    list.sort_by("size");
    EXPECT_TRUE(list.sort_reverse());
    // b.txt and Äpfel.jpg are both 100 bytes: they keep the order they had.
    EXPECT_EQ(names(list), (std::vector<std::string>{"report.docx", "a.txt", "b.txt", "Äpfel.jpg", "Old"}));
    // Moving to another column always begins ascending, even though the last sort was a descending
    // one.
    list.sort_by("name");
    EXPECT_FALSE(list.sort_reverse());
    EXPECT_EQ(list.row_entry(0).name, "a.txt");
}

TEST_F(ScanListTest, EveryColumnHasItsKey) {
    // Equal folders, statuses and notes are settled by name. Statuses run intact, partly
    // overwritten, overwritten, unknown. Notes sort by the stored text, not the cell: "Old" shows
    // "folder" but has empty notes, so it stands near the front instead of after "clusters
    // reused". An unknown column falls back to the name order.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"folder", {"a.txt", "Old", "b.txt", "Äpfel.jpg", "report.docx"}},
        {"status", {"Old", "report.docx", "Äpfel.jpg", "b.txt", "a.txt"}},
        {"notes", {"a.txt", "Old", "report.docx", "Äpfel.jpg", "b.txt"}},
        {"no such column", {"a.txt", "b.txt", "Old", "report.docx", "Äpfel.jpg"}},
    };
    for (const auto& [column, expected] : cases) {
        // A new list for each case starts from the same state, so neither a reversed direction nor
        // ties left by the case before can leak in.
        ScanList fresh;
        fresh.set_table(make_scan_table(list.entries()));
        fresh.sort_by(column);
        EXPECT_EQ(names(fresh), expected) << column;
    }
}

TEST(ScanListModified, NoTimeSortsFirst) {
    using namespace std::chrono;
    ScanList list;
    auto dated = entry("dated", "\\", 1, EntryStatus::intact);
    dated.modified = DateTime{sys_days{2000y / January / 1}};
    auto old = entry("old", "\\", 1, EntryStatus::intact);
    old.modified = DateTime{sys_days{1990y / January / 1}};
    // The undated entry sits in the middle and the newer date first, so the expected order needs
    // real moves. A missing time counts as earlier than any date.
    list.set_table(make_scan_table({dated, entry("undated", "\\", 1, EntryStatus::intact), old}));
    list.sort_by("modified");
    EXPECT_EQ(names(list), (std::vector<std::string>{"undated", "old", "dated"}));
}

TEST(ScanListCells, FolderNotesAndCells) {
    // For a folder the cell leads with "folder", joined to existing notes by a semicolon. Notes
    // that already open with that word, in whatever case, stand alone, so it is not said twice.
    // Files show just their notes.
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "", true)), "folder");
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "X", true)), "folder; X");
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "Folder record torn", true)),
              "Folder record torn");
    EXPECT_EQ(notes_cell(entry("f", "\\", 0, EntryStatus::intact, "X")), "X");

    ScanList list;
    list.set_table(make_scan_table({entry("f.bin", "\\a", 1536, EntryStatus::partly_overwritten, "n")}));
    EXPECT_EQ(list.cell(0, ScanColumn::name), "f.bin");
    EXPECT_EQ(list.cell(0, ScanColumn::folder), "\\a");
    // 1536 / 1024 = 1.5, so sizes are worded in steps of 1024 with one decimal.
    EXPECT_EQ(list.cell(0, ScanColumn::size), "1.5 KB");
    // An entry without a time gives an empty cell, not a made-up date.
    EXPECT_EQ(list.cell(0, ScanColumn::modified), "");
    EXPECT_EQ(list.cell(0, ScanColumn::status), "partly overwritten");
    EXPECT_EQ(list.cell(0, ScanColumn::notes), "n");
    list.set_table(make_scan_table({entry("d", "\\a", 4096, EntryStatus::intact, "", true)}));
    EXPECT_EQ(list.cell(0, ScanColumn::size), "") << "a folder's own size is not what it holds";
    EXPECT_EQ(status_color(EntryStatus::intact), 0x1a7f37u);
    EXPECT_EQ(status_color(EntryStatus::overwritten), 0x8a8a8au);
}

TEST(ScanListLimit, ListsEveryVisibleEntry) {
    std::vector<DeletedEntry> many;
    for (int i = 0; i < 25000; ++i) {
        // Each fifth entry is intact: 25000 / 5 = 5000, which the count text shows with a
        // thousands separator.
        many.push_back(
            entry("f" + std::to_string(i), "\\", 1, i % 5 == 0 ? EntryStatus::intact : EntryStatus::unknown));
    }
    ScanList list;
    list.set_table(make_scan_table(std::move(many)));
    EXPECT_EQ(list.row_count(), 25000u);
    // Names compare as text and not as numbers, so "f9999" comes after "f24999" and takes the last
    // row.
    EXPECT_EQ(list.row_entry(24999).name, "f9999");
    EXPECT_EQ(list.count_text(), "25,000 deleted entries, 5,000 intact");
}

TEST(ScanListEmpty, NoScanAndAnEmptyScan) {
    ScanList list;
    // A list that was given no table yet must already answer as an empty one.
    EXPECT_EQ(list.row_count(), 0u);
    list.set_table(make_scan_table({}));
    EXPECT_EQ(list.count_text(), "0 deleted entries, 0 intact");
}

TEST_F(ScanListTest, SelectedRowsGiveTheirEntriesInListOrder) {
    list.sort_by("size");
    // By size the rows are Old, b.txt, Äpfel.jpg, a.txt, report.docx, so 1 and 4 mean b.txt and
    // report.docx. Row 99 lies past the end and is skipped without an error.
    const auto chosen = list.selected_entries({1, 4, 99});
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].name, "b.txt");
    EXPECT_EQ(chosen[1].name, "report.docx");
}

// Every text column against a plain stable sort of lower-cased texts, over names, folders and notes that
// repeat, differ only in case, share long prefixes, hold non-ASCII letters or invalid UTF-8.
TEST(ScanListOrder, TextColumnsSortAsTheirLowerCasedTextsThenByName) {
    const std::vector<std::string> names = {"a",
                                            "A",
                                            "report.docx",
                                            "Report.docx",
                                            "report.docx.bak",
                                            "ÄPFEL",
                                            "äpfel",
                                            "Zebra",
                                            "zebra_longer_than_eight",
                                            "\xff\xfe"};
    const std::vector<std::string> folders = {"\\",           "\\Docs",      "\\DOCS",
                                              "\\docs\\2023", "\\Übersicht", "\\übersicht"};
    const std::vector<std::string> notes = {"", "clusters reused", "Clusters reused", "name from $I30"};
    // The fixed seed makes a run repeatable. The entries may still differ between compilers, which
    // choose the order of the random() calls within one argument list; this does no harm, as the
    // expected order is computed from the same entries.
    std::mt19937 random(7);
    std::vector<DeletedEntry> entries;
    for (int i = 0; i < 600; ++i) {
        entries.push_back(entry(names[random() % names.size()], folders[random() % folders.size()], 1,
                                STATUS_WORDS[random() % 4], notes[random() % notes.size()]));
    }
    // Gives the column's text first and the lower-cased name second, so a pair comparison settles
    // ties by name. For the name column the second half is empty and equal names stay tied.
    const auto key = [](const DeletedEntry& e, const std::string& column) {
        const std::string name = lower_text(e.name);
        if (column == "folder") {
            return std::make_pair(lower_text(e.folder), name);
        }
        if (column == "notes") {
            return std::make_pair(lower_text(e.notes), name);
        }
        if (column == "status") {
            const auto* word = std::find(std::begin(STATUS_WORDS), std::end(STATUS_WORDS), e.status);
            // The place in STATUS_WORDS becomes one digit, '0' to '3', so that comparing text
            // gives the order of the places. This holds for up to ten statuses.
            return std::make_pair(std::string(1, static_cast<char>('0' + (word - std::begin(STATUS_WORDS)))),
                                  name);
        }
        return std::make_pair(name, std::string());
    };
    for (const std::string column : {"name", "folder", "notes", "status"}) {
        std::vector<std::size_t> expected(entries.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Starting from the scan positions makes the stable sort leave full ties in scan
            // order, which is what the list is held to.
            expected[i] = i;
        }
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            return key(entries[a], column) < key(entries[b], column);
        });
        ScanList list;
        list.set_table(make_scan_table(entries));
        // A new list is already sorted by name; a click on that column here would turn it to
        // descending.
        if (column != "name") {
            list.sort_by(column);
        }
        EXPECT_EQ(list.visible(), expected) << column;
        // Descending: equal keys keep the ascending order they had.
        list.sort_by(column);
        // Sorts the ascending result again with the comparison swapped, instead of turning it end
        // to end. If entries 3 and 8 have equal keys, they stay 3, 8 in both directions, where a
        // plain reversal would give 8, 3.
        std::vector<std::size_t> reversed = expected;
        std::stable_sort(reversed.begin(), reversed.end(), [&](std::size_t a, std::size_t b) {
            return key(entries[b], column) < key(entries[a], column);
        });
        EXPECT_EQ(list.visible(), reversed) << column;
    }
}

} // namespace
} // namespace quillmere::app

namespace quillmere::app {
namespace {

// The list as the window describes it, done the plain way: filter the entries in scan order, then a
// stable sort by the column's key computed on each entry; descending reverses the comparison only.
class PlainList {
public:
    // Filtering at once, with no text and all statuses shown, puts the model in the state of a
    // list that has just been given its table.
    explicit PlainList(std::vector<DeletedEntry> entries) : entries_(std::move(entries)) { apply_filters(); }

    // Only stores the text; the rows change at the next apply_filters(), and the same goes for
    // set_status_shown().
    void set_filter_text(const std::string& text) { needle_ = lower_text(trim(text)); }
    void set_status_shown(std::size_t place, bool shown) { shown_.at(place) = shown; }
    void apply_filters() {
        // Starts over from the scan order, so ties come out in scan order whatever was sorted
        // before. sort_by() instead reorders the rows as they stand, and its ties keep the order
        // of the previous sort.
        visible_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const DeletedEntry& e = entries_[i];
            const bool text_ok = needle_.empty() || lower_text(e.name).find(needle_) != std::string::npos ||
                                 lower_text(e.folder).find(needle_) != std::string::npos;
            if (shown_.at(status_rank(e.status)) && text_ok) {
                visible_.push_back(i);
            }
        }
        sort_visible();
    }
    void sort_by(const std::string& column) {
        // Must come before column_ is overwritten, as it compares with the old column. Clicking
        // "size" three times from the name order gives ascending, descending, ascending.
        reverse_ = column == column_ && !reverse_;
        column_ = column;
        sort_visible();
    }
    [[nodiscard]] const std::vector<std::size_t>& visible() const { return visible_; }

private:
    using Key = std::tuple<std::string, std::uint64_t, std::string>;
    // One tuple shape serves each column: slots that a column does not use hold the same constant
    // for all entries and so never decide. Size and time leave the name slot empty, so their ties
    // are left to the stable sort.
    [[nodiscard]] Key key(const DeletedEntry& e) const {
        if (column_ == "size") {
            return {"", e.size_bytes, ""};
        }
        if (column_ == "modified") {
            // The earliest possible time first; the times used here are all after 1970.
            return {"",
                    e.modified ? static_cast<std::uint64_t>(e.modified->time_since_epoch().count()) + 1 : 0,
                    ""};
        }
        const std::string name = lower_text(e.name);
        if (column_ == "folder") {
            return {lower_text(e.folder), 0, name};
        }
        if (column_ == "notes") {
            return {lower_text(e.notes), 0, name};
        }
        if (column_ == "status") {
            return {"", status_rank(e.status), name};
        }
        // The name order, which is also where an unknown column ends up.
        return {name, 0, ""};
    }
    void sort_visible() {
        std::stable_sort(visible_.begin(), visible_.end(), [this](std::size_t a, std::size_t b) {
            // Swapping the operands keeps equal entries in place when descending; negating the
            // comparison would call equal keys less than each other, which std::stable_sort does
            // not allow.
            return reverse_ ? key(entries_[b]) < key(entries_[a]) : key(entries_[a]) < key(entries_[b]);
        });
    }

    std::vector<DeletedEntry> entries_;
    std::string needle_;
    // Indexed by status_rank(), which must agree with the positions in STATUS_WORDS, since the
    // test below uses one number for both.
    std::array<bool, 4> shown_{true, true, true, true};
    std::string column_ = "name";
    bool reverse_ = false;
    // Positions in entries_, in display order, directly comparable with the list's own visible().
    std::vector<std::size_t> visible_;
};

// Names that tie, differ only in case (ASCII and not), share long beginnings (many longer than the
// eight bytes read at once, and in runs longer than a handful), end in NUL bytes or hold invalid UTF-8;
// sizes and times that tie; folders that differ in case only.
std::vector<DeletedEntry> awkward_entries(std::size_t count, unsigned seed) {
    const std::vector<std::string> stems = {"IMG_20230101_", "img_20230101_", "Äpfel", "äpfel",      "ΣΟΦΙΑ ",
                                            "abc",           "ABC",           "x",     "report.docx"};
    // The strings with NUL bytes need an explicit length; built from the literal alone they would
    // end at the first NUL and be empty.
    const std::vector<std::string> tails = {
        "", "1", "10", "2", std::string("\0", 1), std::string("\0\0", 2), "\xff", ".jpg"};
    const std::vector<std::string> folders = {"\\",
                                              "\\Docs",
                                              "\\DOCS",
                                              "\\docs\\2023",
                                              "\\Übersicht",
                                              "\\übersicht",
                                              "\\Users\\Anna\\Pictures\\Holidays 2023"};
    const std::vector<std::string> notes = {"", "clusters reused", "Clusters reused", "name from $I30"};
    std::mt19937 random(seed);
    std::vector<DeletedEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        // The parts can meet in equal names: "abc" + "1" + "1" is the same as "abc" + "11" + "".
        // Sizes are 0, 1000, 2000 or 3000, so they tie often, and about one entry in five is a
        // folder.
        DeletedEntry e = entry(stems[random() % stems.size()] + std::to_string(random() % 40) +
                                   tails[random() % tails.size()],
                               folders[random() % folders.size()], random() % 4 * 1000,
                               STATUS_WORDS[random() % 4], notes[random() % notes.size()], random() % 5 == 0);
        // About a third of the entries have no time, and the rest share three neighbouring
        // seconds, so sorting by time gives large groups of ties.
        if (random() % 3 != 0) {
            e.modified = DateTime{std::chrono::seconds(1'600'000'000 + random() % 3)};
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Sequences of clicks, filters and checkboxes, against the plain list after every step: ties must keep
// the order the previous steps left them in.
TEST(ScanListOrder, EveryStepListsWhatThePlainListLists) {
    const std::vector<std::string> columns = {"name", "folder", "size", "modified", "status", "notes"};
    // The filters cover no text, blanks to trim, case beyond ASCII, matches in folders, a match
    // across stem and number as in "abc1", and bytes that are not valid UTF-8.
    const std::vector<std::string> filters = {"",     "ABC",       " äPFEL ", "σοφια",
                                              "docs", "übersicht", "c1",      "1\xff"};
    for (const unsigned seed : {1U, 2U, 3U}) {
        const auto entries = awkward_entries(700, seed);
        PlainList plain(entries);
        ScanList list;
        list.set_table(make_scan_table(entries));
        ASSERT_EQ(list.visible(), plain.visible()) << "seed " << seed;
        std::mt19937 random(seed);
        for (int step = 0; step < 60; ++step) {
            // Values 0 and 1 both mean a sort, so about half of the steps are clicks on a column
            // and a quarter each are filters and checkboxes.
            const unsigned what = random() % 4;
            std::string done;
            if (what < 2) {
                const std::string& column = columns[random() % columns.size()];
                list.sort_by(column);
                plain.sort_by(column);
                done = "sort " + column;
            } else if (what == 2) {
                const std::string& text = filters[random() % filters.size()];
                list.set_filter_text(text);
                plain.set_filter_text(text);
                done = "filter " + text;
            } else {
                // The same place drives both lists, through STATUS_WORDS here and as a bare index
                // in the model. Steps may untick all four, so an empty list is compared as well.
                const std::size_t place = random() % 4;
                const bool shown = random() % 2 == 0;
                list.set_status_shown(STATUS_WORDS[place], shown);
                plain.set_status_shown(place, shown);
                done = "status " + std::to_string(place);
            }
            // Runs after sorts too, so each step compares rows that were filtered afresh and then
            // sorted by the current column and direction.
            list.apply_filters();
            plain.apply_filters();
            // Stops at the first difference, since both lists carry their state forward and later
            // steps would only repeat it; the message names the step that caused it.
            ASSERT_EQ(list.visible(), plain.visible())
                << "seed " << seed << ", step " << step << ": " << done;
        }
    }
}

// Enough entries for the names to be lower-cased and ordered, and the rows sorted, on two threads.
TEST(ScanListOrder, ABigScanListsWhatThePlainListLists) {
    const auto entries = awkward_entries(70'000, 9);
    PlainList plain(entries);
    ScanList list;
    list.set_table(make_scan_table(entries));
    EXPECT_EQ(list.visible(), plain.visible());
    // There is no apply_filters() between these clicks, so ties depend on the sort before: entries
    // with equal times must keep the descending size order of the second click.
    for (const char* column : {"size", "size", "modified"}) {
        list.sort_by(column);
        plain.sort_by(column);
        EXPECT_EQ(list.visible(), plain.visible()) << column;
    }
    // The filter is applied while the list is sorted by time, and that column must stay in force
    // for the rows that remain.
    list.set_filter_text("Äpfel1");
    plain.set_filter_text("Äpfel1");
    list.apply_filters();
    plain.apply_filters();
    EXPECT_EQ(list.visible(), plain.visible());
}

// The names are searched as one buffer: a match across the end of one name and the start of the next
// is none.
TEST(ScanListFilter, AMatchNeverSpansTwoNames) {
    ScanList list;
    // In table order "ab" is followed directly by "cd", so their joined letters would contain "bc"
    // at the seam. Only "abcd" holds it within one name.
    list.set_table(make_scan_table({entry("ab", "\\x", 1, EntryStatus::intact),
                                    entry("cd", "\\y", 1, EntryStatus::intact),
                                    entry("abcd", "\\z", 1, EntryStatus::intact)}));
    list.set_filter_text("bc");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"abcd"}));
    // No name contains an "x", so the single hit comes from the folder "\x" of "ab".
    list.set_filter_text("x");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"ab"}));
}

} // namespace
} // namespace quillmere::app
