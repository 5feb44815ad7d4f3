#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "app/logic/lower_case.hpp"
#include "app/logic/scan_list.hpp"

namespace quillmere::app {
namespace {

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
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.txt", "b.txt", "Old", "report.docx", "Äpfel.jpg"}));
    EXPECT_EQ(list.count_text(), "5 deleted entries, 2 intact");
}

TEST_F(ScanListTest, FilterMatchesNameOrFolderInAnyCase) {
    list.set_filter_text("  DOC ");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"b.txt", "report.docx"}));
    EXPECT_EQ(list.count_text(), "2 shown of 5 deleted entries, 2 intact");

    list.set_filter_text("äPFEL");
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"Äpfel.jpg"}));
}

TEST_F(ScanListTest, UntickedStatusesAreHidden) {
    list.set_status_shown(EntryStatus::intact, false);
    list.apply_filters();
    EXPECT_EQ(names(list), (std::vector<std::string>{"a.txt", "b.txt", "Äpfel.jpg"}));
    EXPECT_EQ(list.count_text(), "3 shown of 5 deleted entries, 2 intact");
}

TEST_F(ScanListTest, ClickingAColumnTwiceReversesAndKeepsTiesInPlace) {
    list.sort_by("size");
    EXPECT_EQ(names(list), (std::vector<std::string>{"Old", "b.txt", "Äpfel.jpg", "a.txt", "report.docx"}));
    list.sort_by("size");
    EXPECT_TRUE(list.sort_reverse());
    // b.txt and Äpfel.jpg are both 100 bytes: they keep the order they had.
    EXPECT_EQ(names(list), (std::vector<std::string>{"report.docx", "a.txt", "b.txt", "Äpfel.jpg", "Old"}));
    list.sort_by("name");
    EXPECT_FALSE(list.sort_reverse());
    EXPECT_EQ(list.row_entry(0).name, "a.txt");
}

TEST_F(ScanListTest, EveryColumnHasItsKey) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"folder", {"a.txt", "Old", "b.txt", "Äpfel.jpg", "report.docx"}},
        {"status", {"Old", "report.docx", "Äpfel.jpg", "b.txt", "a.txt"}},
        {"notes", {"a.txt", "Old", "report.docx", "Äpfel.jpg", "b.txt"}},
        {"no such column", {"a.txt", "b.txt", "Old", "report.docx", "Äpfel.jpg"}},
    };
    for (const auto& [column, expected] : cases) {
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
    list.set_table(make_scan_table({dated, entry("undated", "\\", 1, EntryStatus::intact), old}));
    list.sort_by("modified");
    EXPECT_EQ(names(list), (std::vector<std::string>{"undated", "old", "dated"}));
}

TEST(ScanListCells, FolderNotesAndCells) {
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "", true)), "folder");
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "X", true)), "folder; X");
    EXPECT_EQ(notes_cell(entry("d", "\\", 0, EntryStatus::intact, "Folder record torn", true)),
              "Folder record torn");
    EXPECT_EQ(notes_cell(entry("f", "\\", 0, EntryStatus::intact, "X")), "X");

    ScanList list;
    list.set_table(make_scan_table({entry("f.bin", "\\a", 1536, EntryStatus::partly_overwritten, "n")}));
    EXPECT_EQ(list.cell(0, ScanColumn::name), "f.bin");
    EXPECT_EQ(list.cell(0, ScanColumn::folder), "\\a");
    EXPECT_EQ(list.cell(0, ScanColumn::size), "1.5 KB");
    EXPECT_EQ(list.cell(0, ScanColumn::modified), "");
    EXPECT_EQ(list.cell(0, ScanColumn::status), "partly overwritten");
    EXPECT_EQ(list.cell(0, ScanColumn::notes), "n");
    EXPECT_EQ(status_color(EntryStatus::intact), 0x1a7f37u);
    EXPECT_EQ(status_color(EntryStatus::overwritten), 0x8a8a8au);
}

TEST(ScanListLimit, ListsEveryVisibleEntry) {
    std::vector<DeletedEntry> many;
    for (int i = 0; i < 25000; ++i) {
        many.push_back(
            entry("f" + std::to_string(i), "\\", 1, i % 5 == 0 ? EntryStatus::intact : EntryStatus::unknown));
    }
    ScanList list;
    list.set_table(make_scan_table(std::move(many)));
    EXPECT_EQ(list.row_count(), 25000u);
    EXPECT_EQ(list.row_entry(24999).name, "f9999");
    EXPECT_EQ(list.count_text(), "25,000 deleted entries, 5,000 intact");
}

TEST(ScanListEmpty, NoScanAndAnEmptyScan) {
    ScanList list;
    EXPECT_EQ(list.row_count(), 0u);
    list.set_table(make_scan_table({}));
    EXPECT_EQ(list.count_text(), "0 deleted entries, 0 intact");
}

TEST_F(ScanListTest, SelectedRowsGiveTheirEntriesInListOrder) {
    list.sort_by("size");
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
    std::mt19937 random(7);
    std::vector<DeletedEntry> entries;
    for (int i = 0; i < 600; ++i) {
        entries.push_back(entry(names[random() % names.size()], folders[random() % folders.size()], 1,
                                STATUS_WORDS[random() % 4], notes[random() % notes.size()]));
    }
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
            return std::make_pair(std::string(1, static_cast<char>('0' + (word - std::begin(STATUS_WORDS)))),
                                  name);
        }
        return std::make_pair(name, std::string());
    };
    for (const std::string column : {"name", "folder", "notes", "status"}) {
        std::vector<std::size_t> expected(entries.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            expected[i] = i;
        }
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            return key(entries[a], column) < key(entries[b], column);
        });
        ScanList list;
        list.set_table(make_scan_table(entries));
        if (column != "name") {
            list.sort_by(column);
        }
        EXPECT_EQ(list.visible(), expected) << column;
        // Descending: equal keys keep the ascending order they had.
        list.sort_by(column);
        std::vector<std::size_t> reversed = expected;
        std::stable_sort(reversed.begin(), reversed.end(), [&](std::size_t a, std::size_t b) {
            return key(entries[b], column) < key(entries[a], column);
        });
        EXPECT_EQ(list.visible(), reversed) << column;
    }
}

} // namespace
} // namespace quillmere::app
