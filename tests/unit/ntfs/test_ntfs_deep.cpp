// The deep scan's NTFS finder on small built volumes: copies of records outside today's table are listed
// once (the newest by sequence), never when today's table holds the same file, with folders rebuilt among
// the found records.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "quillmere/deep.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

constexpr std::uint64_t OLD_AREA = 100; // a cluster far past today's table (clusters 16 to 31)
constexpr std::size_t OWN_NUMBER_FIELD = 44;

// A record as an old table held it: protected, with its own number in its header.
Bytes old_record(std::uint64_t number, FileSpec spec) {
    if (!spec.data_attr && !spec.directory) {
        spec.data_attr = resident_data_attr(bytes_of("content of " + std::to_string(number)));
    }
    Bytes record = file_record(spec);
    put_le(record, OWN_NUMBER_FIELD, number, 4);
    return record;
}

FileSpec named(const std::u16string& name, std::uint16_t sequence, std::uint64_t parent = RECORD_ROOT,
               std::uint16_t parent_seq = RECORD_ROOT) {
    return FileSpec{.name = name, .parent = parent, .parent_seq = parent_seq, .sequence = sequence};
}

// What the deep scan added, by path: "folder\name" -> reference.
std::map<std::string, std::string> deep_entries(const VolumeBuilder& builder) {
    const auto source = builder.source();
    const VolumeInfo volume{.letter = "Q",
                            .label = "built.img",
                            .file_system = FileSystem::ntfs,
                            .size_bytes = source->size(),
                            .free_bytes = 0,
                            .supported = true,
                            .device_path = "built.img"};
    const ScanResult result = scan_volume(volume, no_progress, never_cancel, source, false, false, true);
    std::map<std::string, std::string> found;
    for (const DeletedEntry& entry : result.entries) {
        if (deep::is_deep_ref(entry.ref)) {
            EXPECT_TRUE(entry.notes.ends_with(deep::NOTE_OLD_RECORD)) << entry.notes;
            found.emplace((entry.folder == "\\" ? "" : entry.folder) + "\\" + entry.name, entry.ref);
        }
    }
    return found;
}

TEST(NtfsDeep, ListsEachRecordOnceFromItsNewestCopyAndNothingTodaysTableHolds) {
    VolumeBuilder builder;
    const FileSpec live{.name = u"live.txt",
                        .sequence = 2,
                        .in_use = true,
                        .data_attr = resident_data_attr(bytes_of("live"))};
    builder.set_record(40, file_record(live));
    Bytes area;
    const auto add = [&area](const Bytes& record) { area.insert(area.end(), record.begin(), record.end()); };
    add(old_record(70, named(u"older.txt", 3)));
    add(old_record(70, named(u"newer.txt", 4))); // the same record number, freed and reused since
    add(old_record(71, named(u"twin.txt", 2)));
    add(old_record(71, named(u"twin.txt", 2))); // a second copy, as in a moved table
    Bytes copy = file_record(live);
    put_le(copy, OWN_NUMBER_FIELD, 40, 4);
    add(copy); // today's record 40 as an old copy holds it: the ordinary scan's
    builder.write_clusters(OLD_AREA, area);

    const auto found = deep_entries(builder);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_TRUE(found.contains("\\newer.txt"));
    EXPECT_TRUE(found.contains("\\twin.txt"));
}

TEST(NtfsDeep, RebuildsFoldersAmongFoundRecordsAndKeepsALostFoldersChildrenTogether) {
    VolumeBuilder builder;
    Bytes area;
    const auto add = [&area](const Bytes& record) { area.insert(area.end(), record.begin(), record.end()); };
    FileSpec folder = named(u"Photos", 1);
    folder.directory = true;
    folder.in_use = true;
    add(old_record(72, folder));
    add(old_record(73, named(u"child.jpg", 1, 72, 1)));
    add(old_record(74, named(u"orphan a.jpg", 1, 90, 1)));
    add(old_record(75, named(u"orphan b.jpg", 1, 90, 1)));
    add(old_record(76, named(u"wrong sequence.jpg", 1, 72, 7))); // its folder was another file's
    builder.write_clusters(OLD_AREA, area);

    const auto found = deep_entries(builder);
    EXPECT_TRUE(found.contains("\\Photos"));
    EXPECT_TRUE(found.contains("\\Photos\\child.jpg"));
    EXPECT_TRUE(found.contains("\\?\\(folder record 90)\\orphan a.jpg"));
    EXPECT_TRUE(found.contains("\\?\\(folder record 90)\\orphan b.jpg"));
    EXPECT_TRUE(found.contains("\\?\\(folder record 72)\\wrong sequence.jpg"));
    EXPECT_EQ(found.size(), 5u);
}

} // namespace
} // namespace quillmere::ntfs
