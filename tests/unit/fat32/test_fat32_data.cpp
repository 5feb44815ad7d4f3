// References and the data read: parsing, finding the entry again, refusing a slot that changed since the
// scan, chunking, progress, cancel, the first-bytes peek, and the folder continuation's references.
#include <gtest/gtest.h>

#include "quillmere/fat32/internal.hpp"
#include "support/fat32_builder.hpp"

namespace quillmere::fat32 {
namespace {

using namespace testkit;

// Builds small FAT32 images in memory, deletes files and folders in them, and checks what the
// reader can still recover. A typical test takes a reference from a scan, may then alter the
// image, and hands that reference to a fresh source. The reference is thus the only link between
// scan and read, and the order of scan, change and read decides what a test proves. Results come
// back through one record that keeps data, progress and error together, so a partial read and its
// message can be checked side by side.
constexpr std::uint64_t MIB = 1048576;

// Yields values from 1 to 251 and no zero, so zero-filled space can't pass for content. With seed
// 9 the first bytes are 10, 41 and 72. The sequence repeats every 251 bytes, which doesn't divide
// a 512-byte sector, so data read from a neighbouring sector or in the wrong order compares
// unequal.
Bytes pattern(std::uint64_t size, std::uint8_t seed) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + seed) % 251 + 1);
    }
    return bytes;
}

// An empty error means the read ran to its end. Chunks that arrived before a failure stay here, so
// a test can expect data and an error from the same read.
struct Read {
    std::vector<Bytes> chunks;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress;
    std::string error;
    bool cancelled = false;
    int cancel_asked = 0;

    [[nodiscard]] std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> all;
        for (const auto& chunk : chunks) {
            all.push_back(chunk.size());
        }
        return all;
    }
    [[nodiscard]] Bytes joined() const {
        Bytes all;
        for (const auto& chunk : chunks) {
            all.insert(all.end(), chunk.begin(), chunk.end());
        }
        return all;
    }
};

// Only errors raised by next() are recorded; one from parse_boot or from read_data itself leaves
// this function as an exception. Tests that compare the error of a refused reference therefore
// also require the refusal to come with the first next().
Read read_all(BlockSource& source, const std::string& ref, std::optional<int> cancel_at = std::nullopt) {
    Read read;
    const auto geometry = parse_boot(source);
    auto chunks = read_data(
        source, geometry, ref,
        [&](std::uint64_t done, std::uint64_t total, std::string_view text) {
            // The text is copied because a string_view need not stay valid after the callback
            // returns.
            read.progress.emplace_back(done, total, std::string(text));
        },
        [&] { return cancel_at && read.cancel_asked++ >= *cancel_at; });
    try {
        while (auto chunk = chunks->next()) {
            read.chunks.push_back(std::move(*chunk));
        }
    } catch (const Fat32Cancelled& error) {
        read.cancelled = true;
        read.error = error.what();
    } catch (const Fat32Error& error) {
        read.error = error.what();
    }
    return read;
}

// The returned reference points into the scan result, which must outlive it. The first match wins,
// and a missing name throws, so the test fails with that name in the message.
const DeletedEntry& only(const ReaderScan& result, std::string_view name) {
    for (const auto& entry : result.entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::runtime_error("not listed: " + std::string(name));
}

// The short form names only a folder cluster and a slot. The full form adds first cluster, size,
// attribute (0x20 written as decimal 32), the eleven raw name bytes in hex, and a final d for a
// deleted folder.
TEST(Fat32Refs, ParsesTheShortAndTheFullFormAndRefusesEverythingElse) {
    const auto parsed = parse_ref("fat:2:7");
    EXPECT_EQ(parsed.dir_cluster, 2u);
    EXPECT_EQ(parsed.index, 7u);
    EXPECT_FALSE(parsed.identity);
    const EntryIdentity identity{.stored_first = 70000,
                                 .size = 12,
                                 .attr = 0x20,
                                 .name = short_bytes("\xE5OLIDAY JPG"),
                                 .folder_deleted = true};
    const std::string full = make_ref(9, 3, identity);
    EXPECT_EQ(full, "fat:9:3:70000:12:32:e54f4c49444159204a5047:d");
    EXPECT_EQ(parse_ref(full).identity, identity);
    // The last two differ from the valid reference in one field each: a name of ten bytes instead
    // of eleven, and an attribute of 300, which doesn't fit in a byte.
    for (const std::string bad :
         {"fat:1:0", "fat:2:-1", "fat:2", "fat:2:7:9", "mft:2:7", "fat:2:x",
          "fat:9:3:70000:12:32:e54f4c49444159204a50:d", "fat:9:3:70000:12:300:e54f4c49444159204a5047:d"}) {
        try {
            (void)parse_ref(bad);
            ADD_FAILURE() << bad << " was accepted";
        } catch (const Fat32Error& error) {
            EXPECT_EQ(error.what(), "Not a FAT32 entry reference: '" + bad + "'");
        }
    }
}

struct DataVolume {
    Fat32Builder builder;
    Placed placed;
    Bytes content;
};

// Deletes the file right after adding it, while content keeps the expected bytes. The first name
// byte is lost with the deletion, so a scan lists DATA.BIN as _ATA.BIN.
DataVolume volume_with(std::uint64_t size,
                       Fat32Builder::Options options = {.clusters = 2000, .sectors_per_cluster = 8}) {
    DataVolume volume{Fat32Builder(options), {}, pattern(size, 9)};
    volume.placed = volume.builder.add_file(2, "DATA    BIN", volume.content);
    volume.builder.remove(volume.placed);
    return volume;
}

// The temporary scan result lives until the end of the return expression, long enough to copy the
// reference string out of it. The reference describes the image as it is at this call; later
// changes to the builder can make it stale.
std::string ref_of(const Fat32Builder& builder, std::string_view name = "_ATA.BIN") {
    const auto source = builder.source();
    return only(scan(*source), name).ref;
}

TEST(Fat32Data, ReadsTheRunInChunksOfAMebibyteWithProgressAfterEach) {
    auto small = volume_with(10000);
    auto source = small.builder.source();
    const Read one = read_all(*source, ref_of(small.builder));
    EXPECT_EQ(one.sizes(), std::vector<std::size_t>{10000});
    EXPECT_EQ(one.joined(), small.content);
    EXPECT_EQ(one.progress, (decltype(one.progress){{10000, 10000, "reading file data"}}));

    auto large = volume_with(3 * MIB, {.clusters = 2000, .sectors_per_cluster = 8});
    source = large.builder.source();
    const Read three = read_all(*source, ref_of(large.builder));
    EXPECT_EQ(three.sizes(), (std::vector<std::size_t>{MIB, MIB, MIB}));
    EXPECT_EQ(three.joined(), large.content);
    EXPECT_EQ(three.cancel_asked, 0); // never told to stop: counted only when asked with a limit
    const Read stopped = read_all(*source, ref_of(large.builder), 1);
    EXPECT_EQ(stopped.sizes(), std::vector<std::size_t>{MIB});
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.error, "reading was cancelled");
    const Read at_once = read_all(*source, ref_of(large.builder), 0);
    EXPECT_TRUE(at_once.chunks.empty());
    EXPECT_TRUE(at_once.cancelled);
    // The questions compare 0, 1 and 2 with 3 and all go on. A fourth would have cancelled the
    // read, so both checks below fail if the reader asks again after the last chunk.
    const Read asked = read_all(*source, ref_of(large.builder), 3);
    EXPECT_EQ(asked.cancel_asked, 3); // once before each chunk, never after the last
    EXPECT_FALSE(asked.cancelled);
}

TEST(Fat32Data, PeeksAtMostOneClusterAndNothingOfFoldersOrEmptyFiles) {
    auto volume = volume_with(100);
    const auto folder = volume.builder.make_dir(2, "TRIP", u"", 100);
    volume.builder.remove(folder);
    volume.builder.remove(volume.builder.add_file(2, "EMPTY   TXT", {}));
    const auto source = volume.builder.source();
    const auto geometry = parse_boot(*source);
    const auto result = scan(*source);
    EXPECT_EQ(peek_data(*source, geometry, only(result, "_ATA.BIN").ref), Bytes(volume.content));
    EXPECT_FALSE(peek_data(*source, geometry, only(result, "_RIP").ref));
    EXPECT_FALSE(peek_data(*source, geometry, only(result, "_MPTY.TXT").ref));
    EXPECT_TRUE(read_all(*source, only(result, "_MPTY.TXT").ref).chunks.empty());

    auto big = volume_with(10000);
    const auto big_source = big.builder.source();
    // The caller allows 8192 bytes and the file has 10000, but a cluster is 8 sectors of 512
    // bytes, so 4096 is the smallest of the three limits.
    EXPECT_EQ(peek_data(*big_source, parse_boot(*big_source), ref_of(big.builder), 8192)->size(), 4096u);
}

TEST(Fat32Data, RefusesASlotThatNoLongerHoldsTheDeletedEntryTheScanSaw) {
    auto volume = volume_with(1000);
    const std::string ref = ref_of(volume.builder);
    const std::string prefix = "The entry " + ref;
    // Each call overwrites the same slot and reads with the reference from before the change, so
    // the cases don't build on each other.
    auto refused = [&](const Bytes& entry) {
        volume.builder.put_entry(2, volume.placed.index, entry);
        const auto source = volume.builder.source();
        return read_all(*source, ref).error;
    };
    // Reused by a newer file that was deleted too: the same slot, another file.
    EXPECT_EQ(refused(short_entry("\xE5"
                                  "EMP0001TMP",
                                  0x20, 40, 800)),
              prefix + " has changed since the scan. Scan the drive again.");
    // Name and first cluster are the old ones, but the size is 999 where the scan saw 1000, so
    // matching those two isn't enough. The literal is split because A is a hex digit and would
    // otherwise be taken into the \xE5 escape.
    EXPECT_EQ(refused(short_entry("\xE5"
                                  "ATA    BIN",
                                  0x20, volume.placed.first_cluster, 999)),
              prefix + " has changed since the scan. Scan the drive again.");
    const std::string not_deleted = prefix + " is not a deleted file any more. Scan the drive again.";
    EXPECT_EQ(refused(short_entry("LIVE    BIN", 0x20, 40, 800)), not_deleted);
    // An all-zero slot starts with the byte that marks the end of a directory, so it counts as not
    // deleted rather than changed.
    EXPECT_EQ(refused(Bytes(32)), not_deleted);
    EXPECT_EQ(refused(long_name_entries(u"x", short_bytes("X"))[0]), not_deleted);

    const auto source = volume.builder.source();
    const auto geometry = parse_boot(*source);
    // The slot still holds the live long-name part from the last call above, so peeking must
    // refuse it just as reading does.
    EXPECT_THROW((void)peek_data(*source, geometry, ref), Fat32Error);
    try {
        (void)locate_entry(*source, geometry, "fat:5000:1");
    } catch (const Fat32Error& error) {
        EXPECT_STREQ(error.what(), "The folder of fat:5000:1 is outside this volume.");
    }
    try {
        (void)locate_entry(*source, geometry, "fat:2:500");
    } catch (const Fat32Error& error) {
        EXPECT_STREQ(error.what(), "The entry fat:2:500 is no longer in its folder.");
    }
}

TEST(Fat32Data, FollowsFoldersDeletedAfterTheScanAndRefusesFoldersReusedSinceTheScan) {
    Fat32Builder builder;
    const auto trip = builder.make_dir(2, "TRIP");
    const Bytes content = pattern(700, 4);
    builder.remove(builder.add_file(trip.first_cluster, "MAP     PNG", content));
    // Taken while the folder is live, so this reference doesn't carry the deleted-folder mark.
    // Deleting the folder afterwards leaves its entries in place, and the file must still be
    // found.
    const std::string live_ref = ref_of(builder, "_AP.PNG");
    builder.remove(trip);
    auto source = builder.source();
    EXPECT_EQ(read_all(*source, live_ref).joined(), content);

    const std::string deleted_ref = ref_of(builder, "_AP.PNG");
    EXPECT_TRUE(deleted_ref.ends_with(":d"));
    // The slot itself is untouched here. The refusal has to come from the folder's cluster being
    // in use again, which matters because the reference says the folder was deleted.
    builder.set_fat(trip.first_cluster, 0x0FFFFFFF); // the folder's cluster taken by a new file
    source = builder.source();
    EXPECT_EQ(read_all(*source, deleted_ref).error,
              "The entry " + deleted_ref + " has changed since the scan. Scan the drive again.");
}

TEST(Fat32Data, AStartThatIsNotKnownIsNeverRead) {
    Fat32Builder builder({.clusters = 200000});
    // 65541 is 65536 + 5, so its low 16 bits alone read as 5. The volume has 200000 clusters to
    // make both numbers valid, and with both free nothing in the FAT favours one of them.
    const auto placed = builder.add_file(2, "NOTES   TXT", pattern(100, 1), u"", 65541);
    builder.remove(placed, true); // 5 and 65541 are now both free
    const auto source = builder.source();
    const auto geometry = parse_boot(*source);
    const std::string ref = ref_of(builder, "_OTES.TXT");
    EXPECT_EQ(read_all(*source, ref).error, NOTE_HIGH_UNKNOWN);
    try {
        (void)peek_data(*source, geometry, ref);
        ADD_FAILURE() << "peeked at an unknown start";
    } catch (const Fat32Error& error) {
        EXPECT_EQ(error.what(), NOTE_HIGH_UNKNOWN);
    }
}

TEST(Fat32Data, ACutOffImageGivesWhatIsThereAndSaysTheRestIsMissing) {
    auto volume = volume_with(3 * MIB);
    const std::string ref = ref_of(volume.builder);
    const auto geometry = parse_boot(*volume.builder.source());
    // The image ends 100 bytes into the file's second mebibyte. The boot sector and the root
    // folder lie before the cut, so the entry is still found and only the data runs short.
    const auto cut = volume.builder.source(geometry.cluster_offset(volume.placed.first_cluster) + MIB + 100);
    const Read read = read_all(*cut, ref);
    EXPECT_EQ(read.sizes(), (std::vector<std::size_t>{MIB, 100}));
    EXPECT_EQ(read.error, "The volume ends before this file's data does, so only part of it could be read.");
}

// A deleted folder of 40 files whose entries fill several 512-byte clusters: every file is listed with its
// long name, and read back; the cluster after a deleted folder that holds file data with a few
// directory-like bytes adds nothing.
TEST(Fat32Continuation, ListsEveryFileOfADeletedFolderThatSpansSeveralClusters) {
    Fat32Builder builder;
    const auto album = builder.make_dir(2, "ALBUM~1", u"Album 2024");
    std::vector<Placed> files;
    for (int i = 0; i < 40; ++i) {
        const std::string number = std::to_string(100 + i);
        // Each 23-character name needs two long-name parts plus the short entry. With the two
        // entries a new folder starts with, that makes 40 * 3 + 2 = 122 slots, or 8 clusters of
        // 16. The data is placed from cluster 500 on, out of the way of the growing folder.
        files.push_back(builder.add_file(
            album.first_cluster, "HOL" + number + "~1JPG", pattern(300, static_cast<std::uint8_t>(i)),
            u"Holiday picture " + std::u16string(number.begin(), number.end()) + u".jpg",
            500 + 2 * static_cast<std::uint64_t>(i)));
    }
    const auto& clusters = builder.dir_clusters(album.first_cluster);
    ASSERT_GE(clusters.size(), 6u);
    // Deletion clears the FAT chain, so the scan can only find the later clusters by going on from
    // the first. This is checked while the folder is still live.
    for (std::size_t i = 1; i < clusters.size(); ++i) {
        ASSERT_EQ(clusters[i], clusters[i - 1] + 1); // the folder grew into the clusters after its first
    }
    for (const auto& file : files) {
        builder.remove(file);
    }
    builder.remove(album);
    const auto source = builder.source();
    const auto result = scan(*source);
    // Forty files and the folder itself.
    ASSERT_EQ(result.entries.size(), 41u);
    for (int i = 0; i < 40; ++i) {
        const std::string name = "Holiday picture " + std::to_string(100 + i) + ".jpg";
        const auto& entry = only(result, name);
        EXPECT_EQ(entry.folder, "\\Album 2024");
        EXPECT_EQ(entry.status, EntryStatus::intact);
        EXPECT_EQ(read_all(*source, entry.ref).joined(), pattern(300, static_cast<std::uint8_t>(i))) << name;
    }
}

TEST(Fat32Continuation, FileDataAfterADeletedFolderAddsNothing) {
    Fat32Builder builder;
    const auto trip = builder.make_dir(2, "TRIP");
    for (int i = 0; i < 14; ++i) {
        builder.remove(
            builder.add_file(trip.first_cluster, "F" + std::to_string(10 + i) + "     TXT", pattern(10, 1)));
    }
    // Fourteen short entries and the folder's own two fill all 16 slots of 32 bytes. Without an
    // end mark the scan has reason to look at the next cluster, which is what this test needs.
    ASSERT_EQ(builder.dir_clusters(trip.first_cluster).size(), 1u); // full: no end mark in it
    builder.remove(trip);
    // The next cluster: freed text that happens to carry a valid-looking deleted entry.
    Bytes data = pattern(512, 7);
    const Bytes lookalike = short_entry("\xE5"
                                        "OOKS   TXT",
                                        0x20, 50, 10);
    // Offset 64 is the start of the third 32-byte slot, so the lookalike is aligned as a real
    // entry would be. The pattern bytes around it have to make the scan reject the cluster.
    std::copy(lookalike.begin(), lookalike.end(), data.begin() + 64);
    builder.write_cluster_bytes(trip.first_cluster + 1, 0, data);
    const auto result = scan(*builder.source());
    // Fourteen files and the folder; a sixteenth entry would mean the next cluster was taken for
    // part of the folder.
    EXPECT_EQ(result.entries.size(), 15u);
    for (const auto& entry : result.entries) {
        EXPECT_NE(entry.name, "_OOKS.TXT");
    }
}

} // namespace
} // namespace quillmere::fat32
