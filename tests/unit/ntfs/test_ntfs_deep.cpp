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

// A file described in two records of the old table: its extension record is taken from the slot after its
// base record, where that table held it, and the whole file reads back. One whose extension record is not
// where its table held it keeps only what its own record says: "unknown", never "intact".
TEST(NtfsDeep, FollowsAnOldRecordsAttributeListToTheExtensionBesideIt) {
    constexpr std::uint64_t CLUSTER = 4096;
    VolumeBuilder builder;
    Bytes content(4 * CLUSTER);
    for (std::size_t at = 0; at < content.size(); ++at) {
        content[at] = static_cast<std::byte>((at * 7 + 3) % 251);
    }
    builder.write_clusters(200, content);
    const auto piece = [](std::uint64_t lcn, std::uint64_t start_vcn, std::uint64_t real_size) {
        return non_resident_attr(
            {.run_bytes = encode_runs({{lcn, 2}}), .real_size = real_size, .start_vcn = start_vcn});
    };
    const auto base = [&](std::uint64_t number, const std::u16string& name, std::uint64_t lcn) {
        Bytes record = build_record(RecordSpec{
            .sequence = 3,
            .flags = 0,
            .attributes = {standard_info_attr(0), file_name_attr(RECORD_ROOT, RECORD_ROOT, name),
                           piece(lcn, 0, 4 * CLUSTER),
                           attribute_list_attr(
                               {{.type = ATTR_DATA, .start_vcn = 0, .record = number, .sequence = 2},
                                {.type = ATTR_DATA, .start_vcn = 2, .record = number + 1, .sequence = 5}})}});
        put_le(record, OWN_NUMBER_FIELD, number, 4);
        return record;
    };
    Bytes extension = build_record(RecordSpec{.sequence = 6,
                                              .flags = 0,
                                              .base_record = 80 | (std::uint64_t{2} << 48),
                                              .attributes = {piece(202, 2, 0)}});
    put_le(extension, OWN_NUMBER_FIELD, 81, 4);
    Bytes area = base(80, u"whole.bin", 200);
    area.insert(area.end(), extension.begin(), extension.end());
    const Bytes alone = base(90, u"alone.bin", 300); // its extension, record 91, is not beside it
    area.insert(area.end(), alone.begin(), alone.end());
    builder.write_clusters(OLD_AREA, area);

    const auto source = builder.source();
    const VolumeInfo volume{.letter = "Q",
                            .file_system = FileSystem::ntfs,
                            .size_bytes = source->size(),
                            .supported = true,
                            .device_path = "built.img"};
    const ScanResult result = scan_volume(volume, no_progress, never_cancel, source, false, false, true);
    std::map<std::string, const DeletedEntry*> by_name;
    for (const DeletedEntry& entry : result.entries) {
        by_name.emplace(entry.name, &entry);
    }
    ASSERT_TRUE(by_name.contains("whole.bin") && by_name.contains("alone.bin"));
    EXPECT_EQ(by_name["whole.bin"]->status, EntryStatus::intact) << by_name["whole.bin"]->notes;
    EXPECT_EQ(by_name["alone.bin"]->status, EntryStatus::unknown) << by_name["alone.bin"]->notes;
    auto chunks = read_entry(volume, *by_name["whole.bin"], no_progress, never_cancel, source);
    Bytes read;
    while (auto chunk = chunks->next()) {
        read.insert(read.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(read, content);
}

} // namespace
} // namespace quillmere::ntfs
