// References, the data read and the first-bytes peek of deleted exFAT files, and the reader as scan
// dispatch sees it.
#include <gtest/gtest.h>

#include "quillmere/exfat/internal.hpp"
#include "support/exfat_builder.hpp"

namespace quillmere::exfat {
namespace {

using namespace testkit;

// Fills a buffer with values from 1 to 251, never zero, so content can be told from unwritten
// clusters. The sequence repeats every 251 bytes, which does not divide 4096, so whole clusters
// read in the wrong order are noticed. With seed 3 the first bytes are 3 + 1 = 4 and 34 + 1 = 35.
Bytes pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + seed) % 251 + 1);
    }
    return bytes;
}

// Keeps the chunks separate, because the tests check how a read is split as well as the bytes;
// joined() puts them together in order. An empty error means the read ran to its end.
struct Read {
    std::vector<Bytes> chunks;
    std::vector<std::uint64_t> progress;
    std::string error;
    bool cancelled = false;

    [[nodiscard]] Bytes joined() const {
        Bytes all;
        for (const auto& chunk : chunks) {
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }
};

// Reads a reference to its end and turns reader errors into text. Only next() is inside the try,
// so these refusals are expected at the first chunk; an exception from parse_boot or read_data
// itself leaves the helper. Chunks received before an error are kept.
Read read_all(BlockSource& source, const std::string& ref, const CancelFn& cancel = never_cancel) {
    Read read;
    const ExfatGeometry geometry = parse_boot(source);
    auto chunks = read_data(
        source, geometry, ref,
        [&read](std::uint64_t done, std::uint64_t, std::string_view) { read.progress.push_back(done); },
        cancel);
    try {
        while (auto chunk = chunks->next()) {
            read.chunks.push_back(std::move(*chunk));
        }
    } catch (const ExfatCancelled& error) {
        read.cancelled = true;
        read.error = error.what();
    } catch (const ExfatError& error) {
        read.error = error.what();
    }
    return read;
}

// Builds the reference by hand instead of through make_ref, so a test can pass a cluster or size
// that differs from what is on the volume.
std::string ref_of(const Written& written, std::uint32_t first, std::uint64_t size) {
    return "exfat:" + std::to_string(written.primary_offset) + ":" + std::to_string(written.stream_offset) +
           ":" + std::to_string(first) + ":" + std::to_string(size);
}

TEST(ExfatRefs, MakesAndParsesReferences) {
    EntrySet set;
    set.primary_offset = 1056864;
    // The two offsets are 32 bytes apart, the size of one exFAT directory entry: the stream entry
    // directly follows the primary one.
    set.stream_offset = 1056896;
    set.first_cluster = 10;
    set.size = 5000;
    EXPECT_EQ(make_ref(set), "exfat:1056864:1056896:10:5000");
    const EntryRef parsed = parse_ref("exfat:1056864:1056896:10:5000");
    EXPECT_EQ(parsed.primary_offset, 1056864u);
    EXPECT_EQ(parsed.size, 5000u);
    // The cases are too few fields, a negative number, another prefix, one field too many, a
    // letter, an empty field, and a number too large for 64 bits.
    for (const char* bad : {"exfat:1:2:3", "exfat:-1:2:3:4", "fat:1:2:3:4", "exfat:1:2:3:4:5",
                            "exfat:1:2:x:4", "exfat:1:2::4", "exfat:1:2:3:99999999999999999999"}) {
        try {
            (void)parse_ref(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const ExfatError& error) {
            EXPECT_EQ(error.what(), "Not an exFAT entry reference: '" + std::string(bad) + "'");
        }
    }
}

TEST(ExfatData, ReadsAOnePieceFileInOneChunk) {
    VolumeBuilder builder;
    const Bytes content = pattern(5000, 3);
    builder.write_clusters(10, content);
    const Written at =
        builder.add_set(builder.root(), {.name = u"a", .deleted = true, .first_cluster = 10, .size = 5000});
    auto source = builder.source();
    // 5000 bytes need two clusters of 4096, 10 and 11. They are adjacent, so they come as one
    // chunk, cut to the file size rather than to the end of the second cluster.
    const Read read = read_all(*source, ref_of(at, 10, 5000));
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.chunks.size(), 1u);
    EXPECT_EQ(read.joined(), content);
    EXPECT_EQ(read.progress, std::vector<std::uint64_t>{5000});
}

TEST(ExfatData, ReadsAFragmentedFileAlongItsOldChainOneReadPerFragment) {
    VolumeBuilder builder;
    const Bytes content = pattern(5 * 4096 - 100, 9);
    // Cuts a range out of the content and limits its end to the content size, because the last
    // cluster is 100 bytes short.
    const auto piece = [&content](std::size_t from, std::size_t to) {
        return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from),
                     content.begin() + static_cast<std::ptrdiff_t>(std::min(to, content.size())));
    };
    builder.write_clusters(10, piece(0, 3 * 4096));
    builder.write_clusters(20, piece(3 * 4096, 5 * 4096));
    // The chain has two runs, 10 to 12 and 20 to 21. Each becomes one chunk: 12288 bytes, then the
    // remaining 8092 of the 20380.
    builder.chain({10, 11, 12, 20, 21});
    const Written at = builder.add_set(
        builder.root(),
        {.name = u"f", .deleted = true, .first_cluster = 10, .size = content.size(), .no_fat_chain = false});
    auto source = builder.source();
    const std::string ref = ref_of(at, 10, content.size());
    const Read read = read_all(*source, ref);
    EXPECT_EQ(read.error, "");
    ASSERT_EQ(read.chunks.size(), 2u);
    EXPECT_EQ(read.chunks[0].size(), 3u * 4096);
    EXPECT_EQ(read.joined(), content);

    // The same file once its chain ends early: refused before any byte, but its head can still be peeked.
    builder.set_fat(12, FAT_END);
    auto cut = builder.source();
    // Ending the chain at cluster 12 leaves three clusters, 12288 bytes, for a file of 20380. The
    // length is checked before anything is handed out, so the caller never receives a truncated
    // file.
    const Read refused = read_all(*cut, ref);
    EXPECT_EQ(refused.error, NOTE_CHAIN_GONE);
    EXPECT_TRUE(refused.chunks.empty());
    // The peek needs only the first cluster, which the reference names directly, so the broken
    // chain does not matter to it.
    const auto head = peek_data(*cut, parse_boot(*cut), ref, 4096);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(*head, piece(0, 4096));
}

TEST(ExfatData, ReadsLargeFilesInMegabyteChunksAndStopsWhenCancelled) {
    // The file takes 3 * 256 + 1 = 769 clusters starting at cluster 10, so the volume is laid out
    // with 1024.
    VolumeBuilder builder(Layout{.cluster_count = 1024});
    const Bytes content = pattern(3 * 1048576 + 17, 5);
    builder.write_clusters(10, content);
    const Written at = builder.add_set(
        builder.root(), {.name = u"big", .deleted = true, .first_cluster = 10, .size = content.size()});
    auto source = builder.source();
    const std::string ref = ref_of(at, 10, content.size());
    const Read read = read_all(*source, ref);
    ASSERT_EQ(read.chunks.size(), 4u);
    EXPECT_EQ(read.chunks[0].size(), 1048576u);
    EXPECT_EQ(read.chunks[3].size(), 17u);
    EXPECT_EQ(read.joined(), content);
    EXPECT_EQ(read.progress.back(), content.size());

    int asked = 0;
    // The callback says no twice and yes the third time. Exactly two chunks arrive, so the
    // question is asked once before each chunk.
    const Read cancelled = read_all(*source, ref, [&asked] { return ++asked > 2; });
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_EQ(cancelled.error, "reading was cancelled");
    EXPECT_EQ(cancelled.chunks.size(), 2u);
    // Callers that know only the general reader types must be able to catch this error, both as a
    // cancellation and as a reader error.
    const ExfatCancelled error;
    EXPECT_NE(dynamic_cast<const ReadCancelled*>(&error), nullptr);
    EXPECT_NE(dynamic_cast<const ReaderError*>(&error), nullptr);
}

TEST(ExfatData, RefusesEntriesThatChangedOrLeaveTheVolume) {
    VolumeBuilder builder;
    const Written at =
        builder.add_set(builder.root(), {.name = u"a", .deleted = true, .first_cluster = 10, .size = 5000});
    const Written reused =
        builder.add_set(builder.root(), {.name = u"b", .deleted = true, .first_cluster = 11, .size = 100});
    // Puts the in-use type back into the primary entry, as if the directory slot had been taken by
    // a live file since the scan.
    put_le(builder.image(), static_cast<std::size_t>(reused.primary_offset), 0x85, 1);
    // Ten clusters from cluster 250 run beyond the end of this volume, although the entry itself
    // is readable and matches its reference.
    const Written off = builder.add_set(
        builder.root(), {.name = u"c", .deleted = true, .first_cluster = 250, .size = 10 * 4096});
    auto source = builder.source();
    const std::string ok = ref_of(at, 10, 5000);
    struct Case {
        std::string ref;
        std::string error;
    };
    // A reference must agree with the entry on the disk in first cluster and size; being one byte
    // off is enough to refuse it. Offsets at the very start of the volume or far beyond it are
    // rejected as outside.
    const Case cases[] = {
        {ref_of(at, 11, 5000),
         "The entry " + ref_of(at, 11, 5000) + " changed since the scan. Scan the drive again."},
        {ref_of(at, 10, 4999),
         "The entry " + ref_of(at, 10, 4999) + " changed since the scan. Scan the drive again."},
        {ref_of(reused, 11, 100),
         "The entry " + ref_of(reused, 11, 100) + " is not a deleted file any more. Scan the drive again."},
        {"exfat:0:32:10:5000", "The entry exfat:0:32:10:5000 is outside this volume."},
        {"exfat:99999999999:32:10:5000", "The entry exfat:99999999999:32:10:5000 is outside this volume."},
        {ref_of(off, 250, 10 * 4096), std::string(PAST_END_MESSAGE)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_all(*source, c.ref).error, c.error) << c.ref;
    }
    // The untouched reference still reads, so the refusals above come from the differences and not
    // from the volume.
    EXPECT_EQ(read_all(*source, ok).error, "");
}

TEST(ExfatData, PeeksAtMostOneClusterAndNothingForFoldersAndEmptyFiles) {
    VolumeBuilder builder;
    builder.write_clusters(10, pattern(3 * 4096, 1));
    const Written file = builder.add_set(
        builder.root(), {.name = u"a", .deleted = true, .first_cluster = 10, .size = 3 * 4096});
    const Written folder = builder.add_set(
        builder.root(), {.name = u"d", .is_dir = true, .deleted = true, .first_cluster = 10, .size = 4096});
    const Written empty =
        builder.add_set(builder.root(), {.name = u"e", .deleted = true, .first_cluster = 0, .size = 0});
    auto source = builder.source();
    const ExfatGeometry geometry = parse_boot(*source);
    // The peek returns the smaller of the requested length and one cluster: 10000 is cut to 4096,
    // while 100 stays 100.
    EXPECT_EQ(peek_data(*source, geometry, ref_of(file, 10, 3 * 4096), 10000)->size(), 4096u);
    EXPECT_EQ(peek_data(*source, geometry, ref_of(file, 10, 3 * 4096), 100)->size(), 100u);
    // Folders and empty files give no value at all, which a caller can tell apart from bytes that
    // happen to be zero.
    EXPECT_EQ(peek_data(*source, geometry, ref_of(folder, 10, 4096)), std::nullopt);
    EXPECT_EQ(peek_data(*source, geometry, ref_of(empty, 0, 0)), std::nullopt);
    EXPECT_TRUE(read_all(*source, ref_of(empty, 0, 0)).chunks.empty());
}

TEST(ExfatDispatch, ScansAndReadsThroughTheReaderTable) {
    VolumeBuilder builder;
    const Bytes content = pattern(700, 4);
    builder.write_clusters(10, content);
    // Cluster 11 is never written: the 700 bytes of content fit into cluster 10. This file
    // therefore reads as zeros, and being added first it is entry 0 of the result.
    builder.add_set(builder.root(), {.name = u"zeros.bin", .deleted = true, .first_cluster = 11, .size = 10});
    builder.add_set(builder.root(), {.name = u"kept.bin", .deleted = true, .first_cluster = 10, .size = 700});
    auto source = builder.source();
    VolumeInfo volume{
        .letter = "Q", .file_system = FileSystem::exfat, .supported = true, .device_path = "x.img"};
    // Dispatch holds the reader behind the one that sends the deep scan's references to their own reader.
    EXPECT_EQ(parser_for(FileSystem::exfat).file_system(), FileSystem::exfat);
    const ScanResult result = scan_volume(volume, no_progress, never_cancel, source, false);
    ASSERT_EQ(result.entries.size(), 2u);
    // The entry found by the scan is passed on unchanged, which proves that the references the
    // scan produces are accepted by the read.
    auto chunks = read_entry(volume, result.entries[1], no_progress, never_cancel, source);
    Bytes all;
    while (auto chunk = chunks->next()) {
        all.insert(all.end(), chunk->begin(), chunk->end());
    }
    EXPECT_EQ(all, content);
    // What the erased-entry probe will ask: the zero-filled head of the first, the bytes of the second.
    const FileSystemParser& reader = parser_for(FileSystem::exfat);
    // The geometry is prepared once and shared by both peeks.
    const auto geometry = reader.prepare_peeks(*source, reader.parse_boot(*source));
    // 4096 bytes are requested, but the file has only 10, so the result ends at the file size and
    // not at the cluster.
    EXPECT_EQ(reader.peek_data(*source, *geometry, EntryHandle{.ref = result.entries[0].ref}, 4096),
              Bytes(10));
    EXPECT_EQ(reader.peek_data(*source, *geometry, EntryHandle{.ref = result.entries[1].ref}, 4096), content);

    // A blank image must surface as a ScanError, the type callers of dispatch handle, with the
    // exFAT message intact.
    try {
        (void)scan_volume(volume, no_progress, never_cancel, std::make_shared<BytesSource>(Bytes(4096)),
                          false);
        ADD_FAILURE() << "a blank volume was accepted";
    } catch (const ScanError& error) {
        EXPECT_STREQ(error.what(), "This is not an exFAT volume.");
    }
}

} // namespace
} // namespace quillmere::exfat
