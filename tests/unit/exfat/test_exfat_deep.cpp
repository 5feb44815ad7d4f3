// The deep scan's exFAT finder on small volumes written in memory: what it grades lost files by (their run,
// their old chain only through clusters free today, a first cluster taken by another file, whether a found
// folder shows today's layout), which sets it refuses, and how a reference finds a set again or refuses one
// that changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "quillmere/exfat/finder.hpp"
#include "support/exfat_builder.hpp"

namespace quillmere::exfat {
namespace {

using namespace testkit;

constexpr std::uint32_t LOST_FOLDER = 10; // a folder's cluster that the root no longer names
const std::string LOST_PATH = "\\?\\(folder cluster 10)";
const std::string FOUND = std::string(deep::NOTE_LOST_FOLDER);

Bytes read_all(ByteChunks& chunks) {
    Bytes all;
    while (auto chunk = chunks.next()) {
        all.insert(all.end(), chunk->begin(), chunk->end());
    }
    return all;
}

ReaderScan deep_scan(BytesSource& source) {
    ReaderScan found = scan(source);
    deep::extend_scan(FileSystem::exfat, source, found, no_progress, never_cancel);
    return found;
}

TEST(ExfatDeep, GradesLostFilesByTheirRunOrByAnOldChainThroughFreeClustersOnly) {
    VolumeBuilder builder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 80});
    builder.add_set(LOST_FOLDER, {.name = u"one piece.txt", .first_cluster = 20, .size = 1000});
    builder.add_set(LOST_FOLDER,
                    {.name = u"half taken.txt", .deleted = true, .first_cluster = 22, .size = 1024});
    builder.set_used(23);
    builder.add_set(LOST_FOLDER,
                    {.name = u"kept chain.bin", .first_cluster = 30, .size = 1200, .no_fat_chain = false});
    builder.chain({30, 33, 34});
    builder.add_set(
        LOST_FOLDER,
        {.name = u"chain into use.bin", .first_cluster = 40, .size = 1200, .no_fat_chain = false});
    builder.chain({40, 42, 43});
    builder.set_used(42);
    builder.add_set(LOST_FOLDER,
                    {.name = u"chain gone.bin", .first_cluster = 50, .size = 1200, .no_fat_chain = false});
    builder.add_set(LOST_FOLDER,
                    {.name = u"start taken.bin", .first_cluster = 60, .size = 1200, .no_fat_chain = false});
    builder.set_used(60);
    builder.add_set(LOST_FOLDER, {.name = u"Sub", .is_dir = true, .first_cluster = 70, .size = 512});
    builder.add_set(70, {.name = u"inside.txt", .deleted = true, .first_cluster = 71, .size = 10});
    auto source = builder.source();

    using Row = std::tuple<std::string, std::string, EntryStatus, std::string>;
    std::vector<Row> rows;
    for (const DeletedEntry& entry : deep_scan(*source).entries) {
        EXPECT_TRUE(deep::is_deep_ref(entry.ref)) << entry.ref;
        rows.emplace_back(entry.folder, entry.name, entry.status, entry.notes);
        // A chain that no longer runs through free clusters only is not followed by a read either.
        if (entry.name.starts_with("chain")) {
            const auto chunks = deep_parser().read_data(*source, nullptr, EntryHandle{.ref = entry.ref},
                                                        no_progress, never_cancel);
            EXPECT_THROW((void)chunks->next(), ExfatError) << entry.name;
        }
    }
    const std::string pieces_gone = std::string(NOTE_CHAIN_GONE) + "; " + FOUND;
    const std::vector<Row> expected{
        {LOST_PATH, "one piece.txt", EntryStatus::intact, FOUND},
        {LOST_PATH, "half taken.txt", EntryStatus::partly_overwritten, FOUND},
        {LOST_PATH, "kept chain.bin", EntryStatus::intact, std::string(NOTE_OLD_CHAIN) + "; " + FOUND},
        {LOST_PATH, "chain into use.bin", EntryStatus::unknown, pieces_gone},
        {LOST_PATH, "chain gone.bin", EntryStatus::unknown, pieces_gone},
        {LOST_PATH, "start taken.bin", EntryStatus::overwritten, FOUND},
        {LOST_PATH, "Sub", EntryStatus::intact, FOUND},
        {LOST_PATH + "\\Sub", "inside.txt", EntryStatus::intact, FOUND},
    };
    EXPECT_EQ(rows, expected);
}

// A set whose checksum does not match, or that names a cluster outside the volume, is stray bytes: the
// deep scan lists nothing of it, and nothing of a cluster in use (today's data).
TEST(ExfatDeep, RefusesSetsThatFailTheirChecksumOrDoNotFitTheVolume) {
    VolumeBuilder builder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 80});
    Bytes altered = set_entries({.name = u"altered.txt", .first_cluster = 20, .size = 100});
    altered[2 * ENTRY_SIZE + 2] = std::byte{'X'}; // a name letter changed after the checksum was written
    builder.add_raw(LOST_FOLDER, altered);
    builder.add_set(LOST_FOLDER, {.name = u"off the volume.txt", .first_cluster = 500, .size = 100});
    builder.add_set(12, {.name = u"in a used cluster.txt", .first_cluster = 21, .size = 100});
    builder.set_used(12);
    builder.add_set(LOST_FOLDER, {.name = u"sound.txt", .first_cluster = 22, .size = 100});
    auto source = builder.source();

    const ReaderScan found = deep_scan(*source);
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries.front().name, "sound.txt");
}

// A format may have changed where clusters lie. A lost folder that no found folder's set names shows
// nothing of the layout it was written under: its files are unknown, and a lookup by reference says the same.
// Today's deleted folders, written since, show nothing of it either. Once another lost folder's set names
// it, the grades come from the bitmap again.
TEST(ExfatDeep, FilesOfLostFoldersAreUnknownUntilAFoundFolderShowsTodaysLayout) {
    for (const bool named_by_a_folder : {false, true}) {
        SCOPED_TRACE(named_by_a_folder ? "named by a found folder" : "alone");
        VolumeBuilder builder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 80});
        builder.add_set(LOST_FOLDER, {.name = u"letter.txt", .first_cluster = 20, .size = 600});
        builder.write_clusters(20, Bytes(600, std::byte{0x4C}));
        // A deleted folder of today's tree whose own subfolder holds a file.
        builder.add_set(builder.root(),
                        {.name = u"Trip", .is_dir = true, .deleted = true, .first_cluster = 40, .size = 512});
        builder.add_set(
            40, {.name = u"Day 1", .is_dir = true, .deleted = true, .first_cluster = 41, .size = 512});
        builder.add_set(41, {.name = u"beach.jpg", .deleted = true, .first_cluster = 42, .size = 100});
        if (named_by_a_folder) {
            builder.add_set(30,
                            {.name = u"Letters", .is_dir = true, .first_cluster = LOST_FOLDER, .size = 512});
        }
        auto source = builder.source();
        const ReaderScan found = deep_scan(*source);
        const auto letter = std::ranges::find(found.entries, "letter.txt", &DeletedEntry::name);
        ASSERT_NE(letter, found.entries.end());
        if (named_by_a_folder) {
            EXPECT_EQ(letter->status, EntryStatus::intact);
            EXPECT_EQ(letter->notes, FOUND);
            EXPECT_FALSE(letter->ref.ends_with(":unplaced"));
            continue;
        }
        EXPECT_EQ(letter->status, EntryStatus::unknown);
        EXPECT_EQ(letter->notes, std::string(UNPLACED_NOTE) + "; " + FOUND);
        EXPECT_TRUE(letter->ref.ends_with(":unplaced")) << letter->ref;
        const auto again = deep_parser().locate(*source, letter->ref);
        ASSERT_TRUE(again && again->entries.size() == 1);
        EXPECT_EQ(std::tie(again->entries.front().status, again->entries.front().notes),
                  std::tie(letter->status, letter->notes));
    }
}

TEST(ExfatDeep, FindsASetByItsReferenceAloneAndRefusesOneThatChanged) {
    VolumeBuilder builder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 80});
    const Written written =
        builder.add_set(LOST_FOLDER, {.name = u"letter.txt", .first_cluster = 20, .size = 600});
    builder.write_clusters(20, Bytes(600, std::byte{0x4C}));
    auto source = builder.source();
    const DeletedEntry listed = deep_scan(*source).entries.at(0);

    const auto again = deep_parser().locate(*source, listed.ref);
    ASSERT_TRUE(again && again->entries.size() == 1);
    const DeletedEntry& entry = again->entries.front();
    EXPECT_EQ(std::tie(entry.name, entry.size_bytes, entry.status, entry.notes, entry.ref),
              std::tie(listed.name, listed.size_bytes, listed.status, listed.notes, listed.ref));
    EXPECT_EQ(entry.folder, "\\?");
    const auto chunks =
        deep_parser().read_data(*source, nullptr, EntryHandle{.ref = listed.ref}, no_progress, never_cancel);
    const Bytes bytes = read_all(*chunks);
    EXPECT_EQ(bytes, Bytes(600, std::byte{0x4C}));

    builder.image()[written.stream_offset + 24] = std::byte{0x7F}; // its length rewritten
    auto changed = builder.source();
    try {
        (void)deep_parser().locate(*changed, listed.ref);
        ADD_FAILURE() << "a changed set was found again";
    } catch (const ExfatError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The entry " + listed.ref + " has changed since the deep scan. Run the deep scan again.");
    }
}

} // namespace
} // namespace quillmere::exfat
