// Entry sets, the folder walk and the status of deleted entries, on small volumes written in memory.
#include <gtest/gtest.h>

#include <tuple>

#include "quillmere/exfat/internal.hpp"
#include "support/exfat_builder.hpp"

namespace quillmere::exfat {
namespace {

using namespace testkit;

// Gives the first entry of that name, or nullptr when none has it. The pointer points into the
// result's own vector, so the result must outlive it. With two entries of one name the later one
// can't be reached this way, so the tests that look up by name keep their names distinct.
const DeletedEntry* find(const ReaderScan& result, std::string_view name) {
    for (const auto& entry : result.entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

// Builds one tree that mixes live and deleted parents, then compares the whole list row by row.
// That pins the order as well as the content: what lies in \Old\Deeper comes before what lies in
// \Live, so a folder's subtree is finished before its next sibling folder is read.
TEST(ExfatScan, ListsDeletedFilesAndFoldersWithPathsSizesAndTimes) {
    VolumeBuilder builder;
    const std::uint32_t root = builder.root();
    builder.add_set(root, {.name = u"live.txt", .first_cluster = 10, .size = 100});
    builder.set_used(10);
    // The offsets where the builder put this set are kept, because the expected reference at the
    // end is made from them. Its 5000 bytes take two clusters of 4096, 11 and 12, and both are
    // left free.
    const Written gone =
        builder.add_set(root, {.name = u"gone.txt", .deleted = true, .first_cluster = 11, .size = 5000});
    builder.add_set(root,
                    {.name = u"Old", .is_dir = true, .deleted = true, .first_cluster = 20, .size = 4096});
    builder.add_set(20, {.name = u"inner.jpg", .deleted = true, .first_cluster = 21, .size = 9000});
    builder.add_set(20,
                    {.name = u"Deeper", .is_dir = true, .deleted = true, .first_cluster = 30, .size = 4096});
    builder.add_set(30, {.name = u"deepest.bin", .deleted = true, .first_cluster = 31, .size = 1});
    builder.add_set(root, {.name = u"Live", .is_dir = true, .first_cluster = 40, .size = 4096});
    builder.set_used(40);
    // A live folder is walked for its deleted sets too. With size 0 there is no data to lose, so
    // the entry counts as intact although it carries a note of its own.
    builder.add_set(40, {.name = u"under live.txt", .deleted = true, .first_cluster = 41, .size = 0});
    auto source = builder.source();

    const ReaderScan result = scan(*source);
    using Row = std::tuple<std::string, std::string, std::uint64_t, bool, EntryStatus, std::string>;
    std::vector<Row> rows;
    for (const auto& entry : result.entries) {
        rows.emplace_back(entry.folder, entry.name, entry.size_bytes, entry.is_dir, entry.status,
                          entry.notes);
        EXPECT_EQ(entry.file_system, FileSystem::exfat);
        // No set here gives a time, so each has the default stamp of SetSpec. The offset byte 0x80
        // means UTC, which keeps the expected value independent of this computer's zone.
        EXPECT_EQ(entry.modified, exfat_datetime(SetSpec{}.modified, 0, 0x80));
    }
    const std::vector<Row> expected{
        {"\\", "gone.txt", 5000, false, EntryStatus::intact, ""},
        {"\\", "Old", 0, true, EntryStatus::intact, ""}, // a folder is listed with size 0
        {"\\Old", "inner.jpg", 9000, false, EntryStatus::intact, ""},
        {"\\Old", "Deeper", 0, true, EntryStatus::intact, ""},
        {"\\Old\\Deeper", "deepest.bin", 1, false, EntryStatus::intact, ""},
        {"\\Live", "under live.txt", 0, false, EntryStatus::intact, std::string(NOTE_EMPTY)},
    };
    EXPECT_EQ(rows, expected);
    // Live sets count as seen too: four in the root, two in Old, one in Deeper and one in Live
    // make 8. Without live.txt and the folder Live, 6 deleted ones are left.
    EXPECT_EQ(result.stats.records_seen, 8u);
    EXPECT_EQ(result.stats.deleted_found, 6u);
    EXPECT_EQ(result.stats.intact, 6u);
    EXPECT_TRUE(result.stats.warnings.empty());
    EXPECT_FALSE(result.stats.cancelled);
    // A reference holds the byte offsets of the file entry and of the stream entry, then the first
    // cluster and the size. A change to this form shows up here.
    EXPECT_EQ(find(result, "gone.txt")->ref, "exfat:" + std::to_string(gone.primary_offset) + ":" +
                                                 std::to_string(gone.stream_offset) + ":11:5000");
}

// A set without a FAT chain is one run, so its grade follows from counting used bits over that
// run. Four clusters from 50 are 50 to 53: none used is intact, 2 of 4 is partly overwritten, 4 of
// 4 is overwritten. The grade itself adds no note.
TEST(ExfatScan, GradesFilesInOnePieceFromTheBitmap) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> used;
        EntryStatus status;
    };
    const Case cases[] = {
        {"all free", {}, EntryStatus::intact},
        {"two of four reused", {51, 53}, EntryStatus::partly_overwritten},
        {"all reused", {50, 51, 52, 53}, EntryStatus::overwritten},
    };
    for (const Case& c : cases) {
        VolumeBuilder builder;
        builder.add_set(builder.root(),
                        {.name = u"four.bin", .deleted = true, .first_cluster = 50, .size = 4 * 4096});
        for (auto cluster : c.used) {
            builder.set_used(cluster);
        }
        auto source = builder.source();
        const ReaderScan result = scan(*source);
        ASSERT_EQ(result.entries.size(), 1u) << c.what;
        EXPECT_EQ(result.entries[0].status, c.status) << c.what;
        EXPECT_EQ(result.entries[0].notes, "") << c.what;
    }
}

// For a file that had a FAT chain, the old chain must have exactly as many clusters as the size
// needs, each of them free. Any mismatch gives unknown, even with a single cluster in use: the
// place of the other pieces is then in doubt, so partly overwritten would claim too much.
TEST(ExfatScan, TrustsAnOldChainOnlyWhenItIsWholeAndFree) {
    struct Case {
        const char* what;
        std::vector<std::uint32_t> chain;
        std::vector<std::uint32_t> used;
        EntryStatus status;
        std::string_view note;
    };
    const std::string_view gone = NOTE_CHAIN_GONE;
    const Case cases[] = {
        {"whole and free", {60, 61, 70, 71}, {}, EntryStatus::intact, NOTE_OLD_CHAIN},
        {"FAT entries zeroed", {}, {}, EntryStatus::unknown, gone},
        {"one cluster too long", {60, 61, 70, 71, 72}, {}, EntryStatus::unknown, gone},
        {"one cluster short", {60, 61, 70}, {}, EntryStatus::unknown, gone},
        {"one cluster in use", {60, 61, 70, 71}, {70}, EntryStatus::unknown, gone},
    };
    for (const Case& c : cases) {
        VolumeBuilder builder;
        builder.add_set(builder.root(), {.name = u"frag.bin",
                                         .deleted = true,
                                         .first_cluster = 60,
                                         .size = 4 * 4096 - 10,
                                         .no_fat_chain = false});
        // Without a chain the FAT entry of cluster 60 stays zero, which is the "FAT entries
        // zeroed" case.
        if (!c.chain.empty()) {
            builder.chain(c.chain);
        }
        for (auto cluster : c.used) {
            builder.set_used(cluster);
        }
        auto source = builder.source();
        const ReaderScan result = scan(*source);
        ASSERT_EQ(result.entries.size(), 1u) << c.what;
        EXPECT_EQ(result.entries[0].status, c.status) << c.what;
        EXPECT_EQ(result.entries[0].notes, c.note) << c.what;
    }
}

// A damaged bitmap that marks a live file's clusters free must not make the deleted files that lay there
// look intact.
TEST(ExfatScan, CountsClustersOfLiveFilesAsInUseWhenTheBitmapForgotThem) {
    // The live file holds clusters 50 and 51 while the bitmap calls them free. The deleted files
    // are laid around it: under.bin covers 49 to 52 and so loses two of four, covered.bin loses
    // both of its clusters, and elsewhere.bin at 70 is the control that must stay intact without a
    // note.
    VolumeBuilder builder;
    const std::uint32_t root = builder.root();
    builder.add_set(root,
                    {.name = u"live.bin", .first_cluster = 50, .size = 2 * 4096}); // bitmap bits left clear
    builder.add_set(root, {.name = u"under.bin", .deleted = true, .first_cluster = 49, .size = 4 * 4096});
    builder.add_set(root, {.name = u"covered.bin", .deleted = true, .first_cluster = 50, .size = 2 * 4096});
    builder.add_set(root, {.name = u"chained.bin",
                           .deleted = true,
                           .first_cluster = 51,
                           .size = 2 * 4096,
                           .no_fat_chain = false});
    // The chain has the right length and both its bits are clear in the bitmap, so by the bitmap
    // alone it would pass as whole. Cluster 51 belongs to live.bin, and that claim must break it.
    builder.chain({51, 60});
    builder.add_set(root, {.name = u"elsewhere.bin", .deleted = true, .first_cluster = 70, .size = 4096});
    // A deleted folder whose sets still look in use: their clusters were freed with it, rightly.
    builder.add_set(root,
                    {.name = u"Gone", .is_dir = true, .deleted = true, .first_cluster = 80, .size = 4096});
    builder.add_set(80, {.name = u"looks live.bin", .first_cluster = 81, .size = 4096});
    builder.add_set(root, {.name = u"beside.bin", .deleted = true, .first_cluster = 81, .size = 4096});
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    const std::string live_note(NOTE_LIVE_CLAIM);
    EXPECT_EQ(find(result, "under.bin")->status, EntryStatus::partly_overwritten);
    EXPECT_EQ(find(result, "under.bin")->notes, live_note);
    EXPECT_EQ(find(result, "covered.bin")->status, EntryStatus::overwritten);
    EXPECT_EQ(find(result, "chained.bin")->status, EntryStatus::unknown);
    EXPECT_EQ(find(result, "chained.bin")->notes, std::string(NOTE_CHAIN_GONE) + "; " + live_note);
    EXPECT_EQ(find(result, "elsewhere.bin")->status, EntryStatus::intact);
    EXPECT_EQ(find(result, "elsewhere.bin")->notes, "");
    EXPECT_EQ(find(result, "beside.bin")->status, EntryStatus::intact);
    // The 2 clusters are 50 and 51. Cluster 81 is not among them, since the set that names it lies
    // in a deleted folder; counting it would give 3 here and would spoil the grade of beside.bin.
    EXPECT_EQ(result.stats.warnings,
              std::vector<std::string>{
                  "The allocation bitmap marks 2 clusters as free that live files still use, so "
                  "it is damaged; deleted entries on those clusters are not counted as intact."});
    EXPECT_EQ(result.stats.intact, 3u); // elsewhere.bin, Gone, beside.bin
    EXPECT_EQ(result.stats.partly, 1u);
    EXPECT_EQ(result.stats.overwritten, 1u);
    EXPECT_EQ(result.stats.unknown, 1u);
}

// With 256 clusters the valid numbers are 2 to 257. Cluster 300 is outside at once, while a run of
// ten from 250 starts inside and ends at 259.
TEST(ExfatScan, SaysUnknownForLocationsOffTheVolume) {
    VolumeBuilder builder;
    builder.add_set(builder.root(),
                    {.name = u"first outside", .deleted = true, .first_cluster = 300, .size = 10});
    builder.add_set(builder.root(),
                    {.name = u"run outside", .deleted = true, .first_cluster = 250, .size = 10 * 4096});
    // The largest size checks the rounding up to clusters. Adding 4095 to it in 64 bits would wrap
    // to 4094 and give zero clusters, a run that fits anywhere.
    builder.add_set(builder.root(),
                    {.name = u"huge", .deleted = true, .first_cluster = 10, .size = UINT64_MAX});
    // The same size with a FAT chain is judged by the chain, which cannot be that long, so the
    // note speaks of the chain and not of the end of the volume.
    builder.add_set(builder.root(), {.name = u"huge chain",
                                     .deleted = true,
                                     .first_cluster = 10,
                                     .size = UINT64_MAX,
                                     .no_fat_chain = false});
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    ASSERT_EQ(result.entries.size(), 4u);
    EXPECT_EQ(result.entries[0].notes, NOTE_PAST_END);
    EXPECT_EQ(result.entries[1].notes, NOTE_PAST_END);
    EXPECT_EQ(result.entries[2].notes, NOTE_PAST_END);
    EXPECT_EQ(result.entries[3].notes, NOTE_CHAIN_GONE);
    for (const auto& entry : result.entries) {
        EXPECT_EQ(entry.status, EntryStatus::unknown) << entry.name;
    }
}

// A name entry holds 15 UTF-16 units, so the longest name, 255 units, fills 17 of them. With the
// stream entry that makes 18 secondary entries, the most a set may have. The camera sign is a
// surrogate pair, two units that must become one UTF-8 sequence of four bytes.
TEST(ExfatSets, DecodesLongAndNonLatinNamesAndCutsReusedOnes) {
    VolumeBuilder builder;
    const std::u16string long_name(255, u'x');
    builder.add_set(builder.root(), {.name = long_name, .deleted = true, .first_cluster = 10, .size = 1});
    builder.add_set(
        builder.root(),
        {.name = u"\u65e5\u672c \U0001F4F7.jpg", .deleted = true, .first_cluster = 11, .size = 1});
    // 20 units stated, one name entry left: the second was reused by a live set written over it.
    Bytes cut =
        set_entries({.name = u"twenty-character-nm!", .deleted = true, .first_cluster = 12, .size = 1});
    // Keeps the file entry, the stream entry and the first name entry, so 15 of the 20 units
    // remain. The live set added next lands where the second name entry was, and the reader must
    // not take its bytes for the rest of the name.
    cut.resize(3 * ENTRY_SIZE);
    builder.add_raw(builder.root(), cut);
    builder.add_set(builder.root(), {.name = u"new.txt", .first_cluster = 13, .size = 1});
    builder.set_used(13);
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    ASSERT_EQ(result.entries.size(), 3u);
    EXPECT_EQ(result.entries[0].name, std::string(255, 'x'));
    EXPECT_EQ(result.entries[0].notes, "");
    EXPECT_EQ(result.entries[1].name, "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xb7.jpg");
    EXPECT_EQ(result.entries[1].notes, "");
    EXPECT_EQ(result.entries[2].name, "twenty-characte");
    EXPECT_EQ(result.entries[2].notes, NOTE_NAME_CUT);
    EXPECT_EQ(result.stats.records_seen, 4u);
}

TEST(ExfatSets, SkipsSetsThatCannotBeReadAndDoubtsOnesThatDoNotAddUp) {
    VolumeBuilder builder;
    const std::uint32_t root = builder.root();
    // A deleted file entry followed by a live stream entry.
    Bytes mixed = set_entries({.name = u"mixed", .deleted = true, .first_cluster = 10, .size = 1});
    // The top bit of the type byte marks an entry as in use. Setting it on the stream entry alone
    // makes the two halves disagree, so they cannot belong to one deleted set.
    mixed[ENTRY_SIZE] |= std::byte{0x80};
    builder.add_raw(root, mixed);
    // Secondary counts 1 and 19.
    for (const int count : {1, 19}) {
        Bytes odd = set_entries({.name = u"odd", .deleted = true, .first_cluster = 10, .size = 1});
        put_le(odd, 1, count, 1);
        builder.add_raw(root, odd);
    }
    // A size altered after the set was written: the checksum no longer matches.
    Bytes altered = set_entries({.name = u"altered", .deleted = true, .first_cluster = 10, .size = 4096});
    put_le(altered, ENTRY_SIZE + 24, 3 * 4096, 8);
    builder.add_raw(root, altered);
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].name, "altered");
    // A failed checksum does not hide a deleted entry in this scan, but its size and place can no
    // longer be relied on, so it is unknown even though its clusters are free.
    EXPECT_EQ(result.entries[0].status, EntryStatus::unknown);
    EXPECT_EQ(result.entries[0].notes, NOTE_CHECKSUM);
    // The three skipped sets are still counted as seen, along with the altered one.
    EXPECT_EQ(result.stats.records_seen, 4u);
}

TEST(ExfatWalk, ReadsOnlyTheFreeClustersOfADeletedFolder) {
    VolumeBuilder builder;
    builder.add_set(
        builder.root(),
        {.name = u"Gone", .is_dir = true, .deleted = true, .first_cluster = 20, .size = 3 * 4096});
    // The first cluster full of entries of no interest, the second reused (zeros would end the folder),
    // and one set in the third.
    Bytes filler(4096);
    // A zero type byte ends a folder, so each slot of the first cluster gets a nonzero one.
    // Otherwise reading would stop there and the third cluster would not be reached.
    for (std::size_t at = 0; at < filler.size(); at += ENTRY_SIZE) {
        filler[at] = std::byte{0x20};
    }
    builder.write_clusters(20, filler);
    // Cluster 21 keeps its zero bytes. If the walk read it despite its used bit, those zeros would
    // end the folder and "in third" would be missing from the result.
    builder.set_used(21);
    builder.write_clusters(
        22, set_entries({.name = u"in third", .deleted = true, .first_cluster = 101, .size = 1}));
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    ASSERT_NE(find(result, "in third"), nullptr);
    EXPECT_EQ(find(result, "in third")->folder, "\\Gone");
}

TEST(ExfatWalk, StopsAtLoopsAndBelowTheDeepestLevel) {
    VolumeBuilder builder;
    // A live folder whose own entries name the root again: the walk must not go round.
    builder.add_set(builder.root(), {.name = u"Loop", .is_dir = true, .first_cluster = 20, .size = 4096});
    builder.set_used(20);
    builder.add_set(20, {.name = u"Back", .is_dir = true, .first_cluster = builder.root(), .size = 4096});
    // Placed after the set that loops back, this file shows that the walk skips the loop and
    // carries on with the same folder.
    builder.add_set(20, {.name = u"after.txt", .deleted = true, .first_cluster = 30, .size = 1});
    // A chain of 202 nested deleted folders, each one cluster.
    std::uint32_t folder = 40;
    builder.add_set(builder.root(),
                    {.name = u"L1", .is_dir = true, .deleted = true, .first_cluster = folder, .size = 4096});
    // Each step writes a folder into the one before it: level 2 lies in cluster 40 and names 41,
    // and level 202 lies in 240 and names 241, still inside the volume. Names repeat every ten
    // levels, which does no harm as each has a different parent.
    for (int level = 2; level <= 202; ++level) {
        const std::u16string name = u"L" + std::u16string(1, static_cast<char16_t>(u'0' + level % 10));
        builder.add_set(
            folder,
            {.name = name, .is_dir = true, .deleted = true, .first_cluster = folder + 1, .size = 4096});
        ++folder;
    }
    auto source = builder.source();
    const ReaderScan result = scan(*source);
    ASSERT_NE(find(result, "after.txt"), nullptr);
    EXPECT_EQ(
        result.stats.warnings,
        std::vector<std::string>{"The folder \\Loop\\Back leads back to a folder that was already read (a "
                                 "loop in the folder tree), so it was skipped."});
    // Folders at depths 1 to 201 are listed (the one at 201 is listed by its parent but not walked).
    EXPECT_EQ(result.stats.deleted_found, 1u + 201u);
}

TEST(ExfatWalk, ReportsProgressAndStopsWhenCancelled) {
    VolumeBuilder builder;
    builder.add_set(builder.root(), {.name = u"Many", .is_dir = true, .first_cluster = 20, .size = 4 * 4096});
    builder.set_used(20, 4);
    // A set with a one-letter name takes 3 entries of 32 bytes, so 150 of them fill 14400 bytes
    // and reach into the fourth cluster of the folder. Sharing cluster 10 is harmless, since
    // deleted sets do not claim it.
    for (int i = 0; i < 150; ++i) {
        builder.add_set(20, {.name = u"f", .deleted = true, .first_cluster = 10, .size = 1});
    }
    auto source = builder.source();
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> reports;
    const ProgressFn progress = [&reports](std::uint64_t done, std::uint64_t total, std::string_view text) {
        reports.emplace_back(done, total, std::string(text));
    };
    int asked = 0;
    // The first question is answered no and the second yes, so the scan gets under way before it
    // is stopped. A cancelled scan returns no entries and sends no finishing report, which leaves
    // the opening one alone.
    const ReaderScan cancelled = scan(*source, progress, [&asked] { return ++asked > 1; });
    EXPECT_TRUE(cancelled.stats.cancelled);
    EXPECT_TRUE(cancelled.entries.empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::make_tuple(0u, 0u, std::string(SCAN_MESSAGE)));

    reports.clear();
    const ReaderScan whole = scan(*source, progress);
    EXPECT_FALSE(whole.stats.cancelled);
    // The last report gives the number of sets seen as both done and total, so a progress bar ends
    // full.
    EXPECT_EQ(reports.back(), std::make_tuple(whole.stats.records_seen, whole.stats.records_seen,
                                              std::string(FINISHED_MESSAGE)));
}

} // namespace
} // namespace quillmere::exfat
