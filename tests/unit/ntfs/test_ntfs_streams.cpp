// Named streams of deleted files and folders: a stream whose pieces are spread over extension records is
// joined in VCN order and read whole, a lost piece leaves it "unknown" with a note, and a deleted
// folder's streams are listed and read like a file's.
#include <gtest/gtest.h>

#include "quillmere/ntfs/internal.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

constexpr std::uint64_t CLUSTER = 4096;
constexpr std::uint64_t BASE = 40;
constexpr std::uint64_t EXTENSION = 41;
constexpr std::uint16_t BASE_SEQUENCE = 3; // raised from 2 when the file was deleted
const std::u16string STREAM = u"thumbnail";

Bytes content_of(std::uint64_t size) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((i * 7 + 3) % 253);
    }
    return bytes;
}

Bytes stream_piece(std::vector<DataRun> runs, std::uint64_t start_vcn, std::uint64_t real_size) {
    return non_resident_attr(
        {.run_bytes = encode_runs(runs), .real_size = real_size, .start_vcn = start_vcn, .name = STREAM});
}

// The extension record as NTFS leaves it once the file is deleted: freed, its sequence raised from 5 to
// 6, naming base record 40 with the sequence the base had then (2).
Bytes extension_record(std::vector<Bytes> attributes, bool in_use = false) {
    return build_record(RecordSpec{.sequence = 6,
                                   .flags = static_cast<std::uint16_t>(in_use ? RECORD_FLAG_IN_USE : 0),
                                   .base_record = BASE | (std::uint64_t{2} << 48),
                                   .attributes = std::move(attributes)});
}

// A deleted "video.mp4" (its main data in the record) with a 4-cluster stream "thumbnail": clusters
// 200-201 in its own record, 202-203 in record 41. `first_elsewhere`: the whole stream lies in record 41.
struct SpreadStream {
    VolumeBuilder builder{VolumeLayout{.total_clusters = 4096}};
    Bytes stream = content_of(4 * CLUSTER);

    explicit SpreadStream(bool first_elsewhere = false) {
        builder.write_clusters(200, stream);
        std::vector<Bytes> own{attribute_list_attr(
            {{.type = ATTR_DATA, .start_vcn = 0, .record = BASE, .sequence = 2},
             {.type = ATTR_DATA,
              .start_vcn = 0,
              .record = first_elsewhere ? EXTENSION : BASE,
              .sequence = 5,
              .name = STREAM},
             {.type = ATTR_DATA, .start_vcn = 2, .record = EXTENSION, .sequence = 5, .name = STREAM}})};
        std::vector<Bytes> elsewhere{stream_piece({{202, 2}}, 2, 0)};
        (first_elsewhere ? elsewhere : own).push_back(stream_piece({{200, 2}}, 0, 4 * CLUSTER));
        builder.set_record(BASE, file_record(FileSpec{.name = u"video.mp4",
                                                      .sequence = BASE_SEQUENCE,
                                                      .data_attr = resident_data_attr(bytes_of("hello")),
                                                      .extra_attributes = own}));
        builder.set_record(EXTENSION, extension_record(elsewhere));
    }
};

struct ReadResult {
    Bytes bytes;
    std::string error;
};

ReadResult read_stream(BlockSource& source, std::uint64_t record, std::uint16_t sequence,
                       const std::string& listed, const std::string& stream) {
    ReadResult result;
    try {
        const NtfsGeometry geometry = parse_boot(source);
        auto chunks = read_data(source, geometry, record, no_progress, never_cancel, std::nullopt, sequence,
                                listed, stream);
        while (auto chunk = chunks->next()) {
            result.bytes.insert(result.bytes.end(), chunk->begin(), chunk->end());
        }
    } catch (const NtfsError& failure) {
        result.error = failure.what();
    }
    return result;
}

const DeletedEntry* listed(const ReaderScan& found, const std::string& name) {
    for (const DeletedEntry& entry : found.entries) {
        if (entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

TEST(SpreadStream, IsJoinedInVcnOrderAndReadWhole) {
    SpreadStream volume;
    auto source = volume.builder.source();
    const ReaderScan found = scan(*source);
    ASSERT_EQ(found.entries.size(), 2u);
    const DeletedEntry* stream = listed(found, "video.mp4:thumbnail");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->status, EntryStatus::intact) << stream->notes;
    EXPECT_EQ(stream->size_bytes, 4 * CLUSTER);
    EXPECT_EQ(stream->ref, "mft:40:3:thumbnail");
    const ReadResult back = read_stream(*source, BASE, BASE_SEQUENCE, "video.mp4:thumbnail", "thumbnail");
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.bytes, volume.stream);
}

// The piece's record now serves another file, or the whole stream lay there: the stream is "unknown" with
// a note naming the lost piece, is never read past what is left, and the main data is not affected.
TEST(SpreadStream, ALostPieceLeavesTheStreamUnknownWithItsNote) {
    struct Case {
        bool first_elsewhere;
        std::string note;
        std::uint64_t size;
    };
    const std::string taken = " on was in record 41, which now belongs to another file";
    for (const Case& c :
         {Case{false, "the part of the stream's location from cluster 2" + taken, 4 * CLUSTER},
          Case{true, "the part of the stream's location from cluster 0" + taken, 0}}) {
        SpreadStream volume(c.first_elsewhere);
        volume.builder.set_record(EXTENSION, extension_record({stream_piece({{202, 2}}, 2, 0)}, true));
        auto source = volume.builder.source();
        const ReaderScan found = scan(*source);
        ASSERT_EQ(found.entries.size(), 2u) << c.note;
        const DeletedEntry* file = listed(found, "video.mp4");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->status, EntryStatus::intact) << file->notes;
        const DeletedEntry* stream = listed(found, "video.mp4:thumbnail");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(stream->status, EntryStatus::unknown);
        EXPECT_EQ(stream->notes, c.note);
        EXPECT_EQ(stream->size_bytes, c.size);
        const ReadResult back = read_stream(*source, BASE, BASE_SEQUENCE, "video.mp4:thumbnail", "thumbnail");
        EXPECT_EQ(back.error, c.note);
        EXPECT_LE(back.bytes.size(), 2 * CLUSTER); // at most what its own record maps
    }
}

// A deleted folder's streams are listed beside it in its parent as "folder:stream", graded from the
// bitmap like a file's and read back; the folder itself stays a folder.
TEST(DeletedFolder, ListsAndReadsItsNamedStreams) {
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    const Bytes kept = content_of(2 * CLUSTER);
    builder.write_clusters(300, kept);
    builder.set_record(
        60, file_record(FileSpec{.name = u"Albums",
                                 .sequence = 5,
                                 .directory = true,
                                 .extra_attributes = {resident_data_attr(bytes_of("note"), 0, u"summary"),
                                                      non_resident_attr({.run_bytes = encode_runs({{300, 2}}),
                                                                         .real_size = 2 * CLUSTER,
                                                                         .name = u"cover"})}}));
    builder.set_record(61, file_record(FileSpec{.name = u"song.mp3", .parent = 60, .parent_seq = 5}));
    auto source = builder.source();
    const ReaderScan found = scan(*source);
    ASSERT_EQ(found.entries.size(), 4u);
    const DeletedEntry* folder = listed(found, "Albums");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->status, EntryStatus::unknown);
    for (const auto& [name, bytes] :
         {std::pair{std::string("summary"), bytes_of("note")}, std::pair{std::string("cover"), kept}}) {
        const DeletedEntry* stream = listed(found, "Albums:" + name);
        ASSERT_NE(stream, nullptr) << name;
        EXPECT_FALSE(stream->is_dir);
        EXPECT_EQ(stream->folder, "\\");
        EXPECT_EQ(stream->status, EntryStatus::intact) << stream->notes;
        EXPECT_EQ(stream->ref, "mft:60:5:" + name);
        const ReadResult back = read_stream(*source, 60, 5, "Albums:" + name, name);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.bytes, bytes);
    }
    EXPECT_EQ(listed(found, "song.mp3")->folder, "\\Albums");

    // The cover's clusters taken by a live file: graded down like a file's.
    builder.set_allocated(300, 1);
    auto reused = builder.source();
    const ReaderScan again = scan(*reused);
    const DeletedEntry* cover = listed(again, "Albums:cover");
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->status, EntryStatus::partly_overwritten);
}

} // namespace
} // namespace quillmere::ntfs
