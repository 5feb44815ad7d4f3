// Files described in several records: the attribute list leads to extension records that hold the rest
// of a deleted file's runs, or a folder's or file's name.
#include <gtest/gtest.h>

#include <chrono>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/scan.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

// Sizes and piece offsets below are counted in this unit, so it has to equal the cluster size the
// builder lays out: run {100, 2} must cover exactly the first 8192 bytes of the content.
constexpr std::uint64_t CLUSTER = 4096;
// The expected texts "(record 40)", "mft:40:3", "record 41" and "record 42" spell these record
// numbers out, so a changed number has to be changed there too.
constexpr std::uint64_t BASE = 40;
constexpr std::uint64_t EXTENSION = 41;
constexpr std::uint16_t BASE_SEQUENCE = 3; // raised from 2 when the file was deleted

// The pattern repeats every 251 bytes, which does not divide a cluster, so clusters differ from
// one another: cluster 0 starts with byte 5, cluster 1 with (4096 * 13 + 5) % 251 = 41. A reader
// that swaps or repeats clusters therefore fails the comparison.
Bytes content_of(std::uint64_t size) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((i * 13 + 5) % 251);
    }
    return bytes;
}

// start_vcn places the piece within the file, not on the drive: run {102, 2} at start_vcn 2 holds
// bytes 8192 to 16383. The piece at 0 is the one given the file's real size; later pieces pass 0.
Bytes data_piece(std::vector<DataRun> runs, std::uint64_t start_vcn, std::uint64_t real_size) {
    return non_resident_attr(
        {.run_bytes = encode_runs(runs), .real_size = real_size, .start_vcn = start_vcn});
}

// The extension record as NTFS leaves it once the file is deleted: freed, its sequence raised from 5 to
// 6, naming base record 40 with the sequence the base had then (2).
Bytes extension_record(std::vector<Bytes> attributes, bool in_use = false, std::uint64_t base = BASE) {
    // A file reference keeps the record number in its low 48 bits and the sequence in the top 16,
    // hence the shift. Setting in_use, or naming another base, makes a record that no longer
    // belongs to the deleted file.
    return build_record(RecordSpec{.sequence = 6,
                                   .flags = static_cast<std::uint16_t>(in_use ? RECORD_FLAG_IN_USE : 0),
                                   .base_record = base | (std::uint64_t{2} << 48),
                                   .attributes = std::move(attributes)});
}

// A deleted 4-cluster file: clusters 100-101 in its own record, 102-103 in record 41.
struct Fragmented {
    VolumeBuilder builder{VolumeLayout{.total_clusters = 4096}};
    Bytes content = content_of(4 * CLUSTER);

    // The content is ready here because default member initialisers run before the constructor
    // body.
    Fragmented() {
        builder.write_clusters(100, content);
        // The record claims 16384 bytes while its own run maps only 8192; the attribute list says
        // where the rest is. The list still carries the sequences from before the deletion (2 and
        // 5) while the records now hold 3 and 6, so matching has to allow for that one raise.
        builder.set_record(
            BASE, file_record(FileSpec{
                      .name = u"video.mp4",
                      .sequence = BASE_SEQUENCE,
                      .data_attr = data_piece({{100, 2}}, 0, 4 * CLUSTER),
                      .extra_attributes = {attribute_list_attr(
                          {{.type = ATTR_DATA, .start_vcn = 0, .record = BASE, .sequence = 2},
                           {.type = ATTR_DATA, .start_vcn = 2, .record = EXTENSION, .sequence = 5}})}}));
        builder.set_record(EXTENSION, extension_record({data_piece({{102, 2}}, 2, 0)}));
    }
};

// Bytes delivered before a failure are kept, and the failure's text goes to error, which stays
// untouched on success: pass in an empty string. Only errors thrown while chunks are drawn are
// caught; one from parse_boot or read_data itself ends the test.
Bytes read_all(BlockSource& source, std::uint64_t record, std::string& error) {
    const NtfsGeometry geometry = parse_boot(source);
    auto chunks = read_data(source, geometry, record, no_progress, never_cancel, std::nullopt, BASE_SEQUENCE,
                            "video.mp4");
    Bytes all;
    try {
        while (auto chunk = chunks->next()) {
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
    } catch (const NtfsError& failure) {
        error = failure.what();
    }
    return all;
}

TEST(AttributeList, JoinsTheRunsOfExtensionRecordsAndReadsTheWholeFile) {
    Fragmented volume;
    auto source = volume.builder.source();
    const ReaderScan found = scan(*source);
    ASSERT_EQ(found.entries.size(), 1u);
    EXPECT_EQ(found.entries[0].status, EntryStatus::intact) << found.entries[0].notes;
    // The size comes from the piece at cluster 0 of the file; the extension's piece was built with
    // a size of 0 and must not replace it.
    EXPECT_EQ(found.entries[0].size_bytes, 4 * CLUSTER);
    std::string error;
    EXPECT_EQ(read_all(*source, BASE, error), volume.content);
    EXPECT_EQ(error, "");
}

// Each replacement breaks the link to record 41 in its own way: the record is in use again, it is
// free but names base record 77, or it is a live file of its own. Its run still points at the
// right clusters in the first two, yet must not be used.
TEST(AttributeList, APieceNowHeldByAnotherFileLeavesTheFileUnknown) {
    for (const Bytes& taken :
         {extension_record({data_piece({{102, 2}}, 2, 0)}, true),
          extension_record({data_piece({{102, 2}}, 2, 0)}, false, 77),
          file_record(FileSpec{.name = u"newcomer.txt", .sequence = 9, .in_use = true})}) {
        // A fresh volume for each case, whose good extension record is then replaced.
        Fragmented volume;
        volume.builder.set_record(EXTENSION, taken);
        auto source = volume.builder.source();
        const ReaderScan found = scan(*source);
        ASSERT_EQ(found.entries.size(), 1u);
        // "Cluster 2" counts within the file (the list entry's start_vcn), not on the volume.
        const std::string note = "the part of the file's location from cluster 2 on was in record 41, which "
                                 "now belongs to another file";
        EXPECT_EQ(found.entries[0].status, EntryStatus::unknown);
        EXPECT_EQ(found.entries[0].notes, note);
        std::string error;
        // Reading delivers the two mapped clusters, 8192 bytes, before it throws, and the thrown
        // text equals the scan's note.
        EXPECT_EQ(read_all(*source, BASE, error).size(), 2 * CLUSTER); // what its own record maps
        EXPECT_EQ(error, note);
    }
}

// A deleted file whose name lay in extension record 42 and whose runs lie in its own record and record 41:
// the base record holds no $FILE_NAME of its own.
constexpr std::uint64_t NAME_HOLDER = 42;

struct Nameless {
    VolumeBuilder builder{VolumeLayout{.total_clusters = 4096}};
    Bytes content = content_of(4 * CLUSTER);

    // The name holder is the part that varies between tests. The written time goes into the
    // standard information and matters where two deleted files claim the same clusters.
    explicit Nameless(const Bytes& name_holder, std::uint64_t written = 0) {
        builder.write_clusters(100, content);
        builder.set_record(
            BASE, build_record(RecordSpec{
                      .sequence = BASE_SEQUENCE,
                      .flags = 0,
                      .attributes = {
                          standard_info_attr(written), data_piece({{100, 2}}, 0, 4 * CLUSTER),
                          attribute_list_attr(
                              {{.type = ATTR_FILE_NAME, .record = NAME_HOLDER, .sequence = 5},
                               {.type = ATTR_DATA, .start_vcn = 0, .record = BASE, .sequence = 2},
                               {.type = ATTR_DATA, .start_vcn = 2, .record = EXTENSION, .sequence = 5}})}}));
        builder.set_record(EXTENSION, extension_record({data_piece({{102, 2}}, 2, 0)}));
        builder.set_record(NAME_HOLDER, name_holder);
    }
};

// Lost whichever way: emptied when the file was deleted, given to another file, or unreadable. The file is
// listed under its record number in "\?", graded and read like any other, with a note that says why.
TEST(AttributeList, AFileWhoseNameIsLostIsListedByItsRecordNumber) {
    struct Case {
        Bytes holder;
        std::string note;
    };
    // In order: a freed record that still names base 40 but has no attributes left, a live file's
    // record, and 1024 zero bytes, which lack the FILE signature. Each gets its own wording in the
    // note.
    const Case cases[] = {
        {extension_record({}), "the file's name was in record 42, which no longer holds it"},
        {file_record(FileSpec{.name = u"newcomer.txt", .sequence = 9, .in_use = true}),
         "the file's name was in record 42, which now belongs to another file"},
        {Bytes(1024, std::byte{0}), "the file's name was in record 42, which could not be read"}};
    for (const Case& c : cases) {
        Nameless volume(c.holder);
        auto source = volume.builder.source();
        const ReaderScan found = scan(*source);
        ASSERT_EQ(found.entries.size(), 1u) << c.note;
        const DeletedEntry& entry = found.entries[0];
        EXPECT_EQ(entry.name, "(record 40)");
        // NTFS stores the parent reference inside $FILE_NAME, so losing the name loses the folder
        // as well.
        EXPECT_EQ(entry.folder, "\\?");
        EXPECT_EQ(entry.size_bytes, 4 * CLUSTER);
        // A lost name does not lower the grade: both pieces of the data are still found through
        // records 40 and 41.
        EXPECT_EQ(entry.status, EntryStatus::intact);
        EXPECT_EQ(entry.notes, c.note);
        EXPECT_EQ(entry.ref, "mft:40:3");

        const NtfsGeometry geometry = parse_boot(*source);
        // The made-up name is passed as the expected one, so reading has to accept "(record 40)"
        // for a record that holds no name.
        auto chunks = read_data(*source, geometry, BASE, no_progress, never_cancel, std::nullopt,
                                BASE_SEQUENCE, entry.name);
        Bytes all;
        while (auto chunk = chunks->next()) {
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
        EXPECT_EQ(all, volume.content) << c.note;
        // Looking the entry up by its reference alone has to give the same name, folder and note
        // as the scan did.
        const auto located = locate(*source, entry.ref);
        ASSERT_TRUE(located && located->entries.size() == 1) << c.note;
        EXPECT_EQ(located->entries[0].name, entry.name);
        EXPECT_EQ(located->entries[0].folder, entry.folder);
        EXPECT_EQ(located->entries[0].notes, entry.notes);
    }
}

// Even where the rest of its runs are gone too, the nameless file is listed ("unknown", both losses noted),
// and the clusters its own record still maps are its claim: an older deleted file stored there lost them.
TEST(AttributeList, TheClustersOfANamelessFileCountAgainstOlderDeletedFiles) {
    // Fifty years of 365 days against forty for older.txt, both counted from the same start, make
    // the nameless file the later of the two.
    Nameless volume(extension_record({}), filetime_of(DateTime{} + std::chrono::hours(24 * 365 * 50)));
    // With record 41 gone, clusters 100 and 101 are all the nameless file can still claim.
    volume.builder.set_record(EXTENSION,
                              file_record(FileSpec{.name = u"other.txt", .sequence = 9, .in_use = true}));
    // Its single run is exactly those two clusters, so the later claim takes all of it.
    volume.builder.set_record(
        50,
        file_record(FileSpec{.name = u"older.txt",
                             .sequence = 4,
                             .modified_filetime = filetime_of(DateTime{} + std::chrono::hours(24 * 365 * 40)),
                             .data_attr = data_piece({{100, 2}}, 0, 2 * CLUSTER)}));
    auto source = volume.builder.source();
    const VolumeInfo info{.letter = "Q",
                          .label = "nameless.img",
                          .file_system = FileSystem::ntfs,
                          .size_bytes = source->size(),
                          .free_bytes = 0,
                          .supported = true,
                          .device_path = "/images/nameless.img"};
    const ScanResult result = scan_volume(info, no_progress, never_cancel, source, false);
    ASSERT_EQ(result.entries.size(), 2u);
    const DeletedEntry& nameless = result.entries[0];
    EXPECT_EQ(nameless.name, "(record 40)");
    EXPECT_EQ(nameless.status, EntryStatus::unknown);
    // Both losses are reported, the name first, joined by "; ".
    EXPECT_EQ(nameless.notes, "the file's name was in record 42, which no longer holds it; the part of the "
                              "file's location from cluster 2 on was in record 41, which now belongs to "
                              "another file");
    const DeletedEntry& older = result.entries[1];
    EXPECT_EQ(older.name, "older.txt");
    // Two of two clusters taken makes it overwritten rather than partly overwritten, although the
    // bitmap marks neither as in use.
    EXPECT_EQ(older.status, EntryStatus::overwritten);
    EXPECT_EQ(older.notes, "2 of 2 clusters taken by a file deleted later ((record 40))");
}

// The path takes two detours: file 55 finds its name in record 56, that name's parent is folder
// 50, and the folder finds its own name in record 51, whose parent is the root.
TEST(AttributeList, NamesInExtensionRecordsGiveFoldersAndFilesTheirNames) {
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    // A live folder whose name moved to record 51, and a deleted file in it whose name moved to record 56.
    builder.set_record(
        50,
        build_record(RecordSpec{
            .sequence = 1,
            .flags = RECORD_FLAG_IN_USE | RECORD_FLAG_DIRECTORY,
            .attributes = {standard_info_attr(0),
                           attribute_list_attr({{.type = ATTR_FILE_NAME, .record = 51, .sequence = 1}})}}));
    // Nothing was deleted here, so the list entry and the base reference match the present
    // sequences exactly (1 and 1).
    builder.set_record(
        51, build_record(RecordSpec{.sequence = 1,
                                    .flags = RECORD_FLAG_IN_USE,
                                    .base_record = 50 | (std::uint64_t{1} << 48),
                                    .attributes = {file_name_attr(RECORD_ROOT, RECORD_ROOT, u"Big")}}));
    builder.set_record(
        55,
        build_record(RecordSpec{
            .sequence = 4,
            .flags = 0,
            .attributes = {standard_info_attr(0), resident_data_attr(bytes_of("hello")),
                           attribute_list_attr({{.type = ATTR_FILE_NAME, .record = 56, .sequence = 7}})}}));
    // Both links lag by one, as after a deletion: the list expects sequence 7 where this record
    // has 8, and the base reference expects 3 where record 55 has 4.
    builder.set_record(56,
                       build_record(RecordSpec{.sequence = 8,
                                               .flags = 0,
                                               .base_record = 55 | (std::uint64_t{3} << 48),
                                               .attributes = {file_name_attr(50, 1, u"moved name.txt")}}));
    // It holds its own name, so this entry checks the folder's detour by itself.
    builder.set_record(58, file_record(FileSpec{.name = u"child.txt", .parent = 50, .parent_seq = 1}));
    auto source = builder.source();
    const ReaderScan found = scan(*source);
    // Record 56 is free and carries a name too, but as an extension it must not be listed as a
    // third file.
    ASSERT_EQ(found.entries.size(), 2u);
    EXPECT_EQ(found.entries[0].name, "moved name.txt");
    EXPECT_EQ(found.entries[0].folder, "\\Big");
    EXPECT_EQ(found.entries[1].name, "child.txt");
    EXPECT_EQ(found.entries[1].folder, "\\Big");

    const NtfsGeometry geometry = parse_boot(*source);
    auto chunks =
        read_data(*source, geometry, 55, no_progress, never_cancel, std::nullopt, 4, "moved name.txt");
    EXPECT_EQ(chunks->next(), bytes_of("hello"));
}

} // namespace
} // namespace quillmere::ntfs
