// Bitmap counting, status rows, folder paths, references and the whole scan.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "quillmere/ntfs/internal.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

// Compares the range count with a plain bit-by-bit count. Starts step by 3 from 0 to 39 and so
// meet every bit position within a byte; the lengths include an empty range, whole bytes and one
// bit either side of them.
TEST(Bitmap, CountsMatchBitByBitOverAnyRange) {
    // The fixed seed gives the same bitmap on each run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes bitmap(64);
    for (auto& byte : bitmap) {
        byte = static_cast<std::byte>(random() & 0xFF);
    }
    for (std::uint64_t start = 0; start < 40; start += 3) {
        // The furthest range ends at 39 + 470 = 509, inside the 512 clusters of the 64-byte
        // bitmap; a longer one would throw instead of counting.
        for (std::uint64_t length : {0, 1, 5, 8, 9, 63, 64, 200, 470}) {
            std::uint64_t expected = 0;
            for (std::uint64_t cluster = start; cluster < start + length; ++cluster) {
                expected += cluster_is_allocated(bitmap, cluster) ? 1 : 0;
            }
            EXPECT_EQ(count_allocated(bitmap, start, length), expected) << start << "+" << length;
        }
    }
}

TEST(Bitmap, RefusesClustersBeyondIt) {
    // Bits count from the lowest: 0x01 in byte 0 is cluster 0, and 0x80 in byte 1 is cluster 8 + 7
    // = 15. Two bytes cover clusters 0 to 15.
    const Bytes bitmap{std::byte{0x01}, std::byte{0x80}};
    EXPECT_TRUE(cluster_is_allocated(bitmap, 0));
    EXPECT_TRUE(cluster_is_allocated(bitmap, 15));
    EXPECT_FALSE(cluster_is_allocated(bitmap, 14));
    EXPECT_EQ(count_allocated(bitmap, 0, 16), 2u);
    // Returns the error text, or "accepted" when nothing was thrown, so a missing refusal shows up
    // as a readable mismatch.
    const auto sentence = [](auto call) {
        try {
            call();
        } catch (const NtfsError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(sentence([&] { (void)cluster_is_allocated(bitmap, 16); }), "cluster 16 is beyond the bitmap");
    // 10 + 7 = 17 is one cluster past the end, while 0 + 16 above just fits.
    EXPECT_EQ(sentence([&] { (void)count_allocated(bitmap, 10, 7); }), "cluster range is beyond the bitmap");
    // A huge start needs the same refusal; near the 64-bit limit, start plus length would wrap
    // round to a small, acceptable-looking end.
    EXPECT_EQ(sentence([&] { (void)count_allocated(bitmap, SATURATED, 2); }),
              "cluster range is beyond the bitmap");
}

// The result pairs the clusters in use with the clusters counted. The last two arguments are the
// file's size in bytes and the volume's cluster count; the 16-byte bitmap covers clusters 0 to
// 127.
TEST(Bitmap, RunAllocationCountsOnlyTheClustersThatCarryTheFile) {
    Bytes bitmap(16);
    bitmap[12] = std::byte{0xFF}; // clusters 96 to 103 in use
    // A 1-byte file in a 16-cluster run: only its first cluster counts.
    EXPECT_EQ(run_allocation(bitmap, {{96, 16}}, 4096, 1, 128), (RunAllocation{1, 1}));
    // The file needs 13 clusters: 90 to 93, two holes, then 7 of the last run's 8 (100 to 106).
    // Holes use up file length but are not counted, which leaves 4 + 7 = 11, of which 100 to 103
    // are in use.
    EXPECT_EQ(run_allocation(bitmap, {{90, 4}, {std::nullopt, 2}, {100, 8}}, 4096, 13 * 4096, 128),
              (RunAllocation{4, 11}));
    // 120 + 9 = 129, one more than the bitmap's 128 clusters.
    EXPECT_EQ(run_allocation(bitmap, {{120, 9}}, 4096, 9 * 4096, 128), std::nullopt); // past the bitmap
    // The bitmap reaches this run, but the volume ends at cluster 100, so both limits have to be
    // checked.
    EXPECT_EQ(run_allocation(bitmap, {{120, 8}}, 4096, 8 * 4096, 100), std::nullopt); // past the volume
    EXPECT_EQ(run_allocation(bitmap, {{10, 2}}, 4096, 3 * 4096, 128), std::nullopt);  // runs too short
    // The first run already holds the whole file, so the second, which lies past the bitmap, is
    // not judged.
    EXPECT_EQ(run_allocation(bitmap, {{120, 8}, {200, 8}}, 4096, 8 * 4096, 128), (RunAllocation{0, 8}));
}

// The figures have to agree with one another: 8 sectors of 512 bytes make a 4096-byte cluster, and
// 1000 clusters make 8000 sectors or 4096000 bytes. The tests rely on 1000 as the first cluster
// outside the volume.
const NtfsGeometry GEOMETRY{.bytes_per_sector = 512,
                            .sectors_per_cluster = 8,
                            .cluster_size = 4096,
                            .mft_cluster = 16,
                            .mft_record_size = 1024,
                            .total_sectors = 8000,
                            .total_clusters = 1000,
                            .volume_size = 4096000};

// Flags without the in-use bit mean deleted, so passing only the directory flag gives a deleted
// folder. The name is put in front of the given attributes, and the record goes through the real
// parser rather than being filled in by hand.
MftRecord deleted_with(std::vector<Bytes> attributes, std::uint16_t flags = 0) {
    RecordSpec spec;
    spec.flags = flags;
    spec.attributes = std::move(attributes);
    spec.attributes.insert(spec.attributes.begin(), file_name_attr(RECORD_ROOT, RECORD_ROOT, u"f"));
    return parse_record(build_record(spec), 40);
}

// The flags mark the attribute as compressed, sparse or encrypted; a start_vcn above 0 makes it a
// later fragment whose beginning is absent.
Bytes runs_attr(std::vector<DataRun> runs, std::uint64_t real_size, std::uint16_t flags = 0,
                std::uint64_t start_vcn = 0) {
    return non_resident_attr(
        {.run_bytes = encode_runs(runs), .real_size = real_size, .flags = flags, .start_vcn = start_vcn});
}

// Rows with two causes pin down which one wins. Run {999, 2} ends at 1001 and its size exceeds the
// volume, yet "outside" is reported; three clusters for a five-cluster file are "partial" with an
// attribute list but "damaged" without one.
TEST(Status, EveryRowOfTheDecision) {
    // 125 bytes are 1000 bits, one for each cluster of GEOMETRY.
    Bytes bitmap(125);
    // The "partly" rows cover clusters 80 to 89, so these give 3 of 10.
    bitmap[10] = std::byte{0x07}; // clusters 80, 81 and 82 in use
    // The "overwritten" row uses exactly these eight clusters.
    bitmap[12] = std::byte{0xFF}; // clusters 96 to 103 in use
    // Covers clusters 0 to 79 only, so a run at 200 lies past its end though inside the volume.
    const Bytes short_bitmap(10);
    const std::uint16_t encrypted = ATTR_FLAG_ENCRYPTED;
    const std::string enc(ENCRYPTED_NOTE);
    // The bitmap and geometry are pointers because either may be unknown: a null bitmap stands for
    // one that could not be read, a null geometry for an unknown layout. Resident data needs
    // neither, and an empty file needs no bitmap.
    struct Case {
        const char* what;
        MftRecord record;
        const Bytes* bitmap;
        const NtfsGeometry* geometry;
        EntryStatus status;
        std::string note;
    };
    // The encryption note is added after another note with "; ", or stands alone when the file is
    // intact. It leaves the status as it is: the same runs give the same grade with and without
    // the flag.
    Case cases[] = {
        {"folder", deleted_with({}, RECORD_FLAG_DIRECTORY), &bitmap, &GEOMETRY, EntryStatus::unknown,
         "folder: recover the files inside it one by one"},
        {"no data, attribute list", deleted_with({attribute_list_attr()}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, "data is described in another record (attribute list)"},
        {"no data", deleted_with({}), &bitmap, &GEOMETRY, EntryStatus::unknown,
         "no data stream in the record"},
        {"compressed and encrypted", deleted_with({runs_attr({{80, 1}}, 10, 0x0001 | encrypted)}), &bitmap,
         &GEOMETRY, EntryStatus::unknown, "compressed: not supported in this version; " + enc},
        {"sparse", deleted_with({runs_attr({{200, 1}}, 10, ATTR_FLAG_SPARSE)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, "sparse file: holes read as zeros, status not tracked"},
        {"resident, no bitmap", deleted_with({resident_data_attr(Bytes(10))}), nullptr, nullptr,
         EntryStatus::intact, "small file stored inside its record"},
        {"no geometry", deleted_with({runs_attr({{200, 1}}, 10)}), &bitmap, nullptr, EntryStatus::unknown,
         "the volume layout is not known"},
        {"outside and too large", deleted_with({runs_attr({{999, 2}}, 1ULL << 40)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, std::string(OUTSIDE_NOTE)},
        {"too large", deleted_with({runs_attr({{200, 2}}, 1ULL << 40)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, std::string(TOO_LARGE_NOTE)},
        {"partial", deleted_with({runs_attr({{200, 3}}, 5 * 4096), attribute_list_attr()}), &bitmap,
         &GEOMETRY, EntryStatus::unknown, std::string(PARTIAL_NOTE)},
        {"no runs, empty", deleted_with({runs_attr({}, 0)}), &bitmap, &GEOMETRY, EntryStatus::unknown,
         std::string(NO_LOCATION_NOTE)},
        {"runs too short", deleted_with({runs_attr({{200, 3}}, 5 * 4096)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, std::string(DAMAGED_NOTE)},
        {"later fragment", deleted_with({runs_attr({{200, 8}}, 4096, 0, 4)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, std::string(DAMAGED_NOTE)},
        {"empty with runs", deleted_with({runs_attr({{200, 1}}, 0)}), nullptr, &GEOMETRY, EntryStatus::intact,
         "empty file"},
        {"bitmap unreadable", deleted_with({runs_attr({{200, 1}}, 10)}), nullptr, &GEOMETRY,
         EntryStatus::unknown, "$Bitmap could not be read"},
        {"bitmap too short", deleted_with({runs_attr({{200, 1}}, 10)}), &short_bitmap, &GEOMETRY,
         EntryStatus::unknown, "the data runs reach past the end of $Bitmap"},
        {"only holes", deleted_with({runs_attr({{std::nullopt, 4}}, 10)}), &bitmap, &GEOMETRY,
         EntryStatus::unknown, "the record lists only holes, no clusters on the drive"},
        {"intact", deleted_with({runs_attr({{200, 10}}, 10 * 4096)}), &bitmap, &GEOMETRY, EntryStatus::intact,
         ""},
        {"intact, encrypted", deleted_with({runs_attr({{200, 10}}, 10 * 4096, encrypted)}), &bitmap,
         &GEOMETRY, EntryStatus::intact, enc},
        {"overwritten", deleted_with({runs_attr({{96, 8}}, 8 * 4096)}), &bitmap, &GEOMETRY,
         EntryStatus::overwritten, ""},
        {"partly", deleted_with({runs_attr({{80, 10}}, 10 * 4096)}), &bitmap, &GEOMETRY,
         EntryStatus::partly_overwritten, "3 of 10 clusters reused"},
        {"partly, encrypted", deleted_with({runs_attr({{80, 10}}, 10 * 4096, encrypted)}), &bitmap, &GEOMETRY,
         EntryStatus::partly_overwritten, "3 of 10 clusters reused; " + enc},
    };
    for (const Case& c : cases) {
        const StatusVerdict verdict = entry_status(c.record, c.bitmap, c.geometry);
        // Compared as text so that a failure prints the status in words.
        EXPECT_EQ(to_text(verdict.status), to_text(c.status)) << c.what;
        EXPECT_EQ(verdict.note, c.note) << c.what;
    }
}

TEST(Status, DataProblemJudgesHugeRunsExactly) {
    // A 9-byte length field of 2^64 clusters at cluster 0: it ends past any volume.
    Bytes runs{std::byte{0x19}};
    // Header 0x19 announces nine length bytes and one offset byte, so the header and the length
    // together take ten bytes; the new ones are zero.
    runs.resize(10);
    // Lengths are little-endian, so a 1 in the ninth byte is worth 256^8 = 2^64, one more than a
    // 64-bit number can hold. Cut to 64 bits, the length would read as 0.
    runs[9] = std::byte{1};
    // The offset byte: 0 from the start of the volume, so the run begins at cluster 0.
    runs.push_back(std::byte{0});
    // A zero header ends the run list.
    runs.push_back(std::byte{0});
    const MftRecord record = deleted_with({non_resident_attr({.run_bytes = runs, .real_size = 10})});
    // Even with the volume's limits raised to SATURATED the run must count as outside, so the
    // length may not be quietly cut down to fit.
    NtfsGeometry every_cluster = GEOMETRY;
    every_cluster.total_clusters = SATURATED;
    every_cluster.volume_size = SATURATED;
    EXPECT_EQ(data_problem(record, every_cluster), OUTSIDE_NOTE);
    // 0 + 1000 ends exactly at the volume's end and is accepted (an empty text means no problem);
    // 1 + 1000 on the next line is one cluster too far.
    EXPECT_EQ(data_problem(deleted_with({runs_attr({{0, 1000}}, 10)}), GEOMETRY), "");
    EXPECT_EQ(data_problem(deleted_with({runs_attr({{1, 1000}}, 10)}), GEOMETRY), OUTSIDE_NOTE);
}

// An in-use folder has to match the expected sequence exactly. A deleted one may also be one
// higher, since deletion raises it: record 31, now at 4, answers to 3 and 4 but not to 2.
TEST(Folders, FollowParentsWhileTheirSequenceMatches) {
    // Each entry holds the parent's record, the parent's expected sequence, the name, the folder's
    // own sequence and whether it is in use. Record 32 expects its parent 31 at sequence 3, which
    // the deleted "me" still meets.
    const FolderMap dirs{
        {30, DirEntry{RECORD_ROOT, 5, "Users", 1, true}},
        {31, DirEntry{30, 1, "me", 4, false}}, // deleted: its sequence was raised from 3
        {32, DirEntry{31, 3, "Pictures", 2, true}},
        {40, DirEntry{RECORD_ROOT, 5, "reused", 9, true}},
        {41, DirEntry{42, 1, "loop-a", 1, true}},
        {42, DirEntry{41, 1, "loop-b", 1, true}},
        {50, DirEntry{RECORD_ROOT, 5, "last", 0xFFFF, false}},
        {51, DirEntry{99, 1, "orphan", 1, true}},
    };
    struct Case {
        std::uint64_t parent;
        std::uint16_t seq;
        const char* folder;
    };
    // The root is accepted whatever sequence is asked for (77 here). Where a chain breaks, the
    // names found so far stay behind "\?": record 51's parent 99 is absent, which gives
    // "\?\orphan".
    const Case cases[] = {
        {RECORD_ROOT, 77, "\\"},
        {32, 2, "\\Users\\me\\Pictures"},
        {31, 3, "\\Users\\me"},
        {31, 4, "\\Users\\me"},
        {31, 2, "\\?"},
        {30, 2, "\\?"}, // in use with another sequence: the record now belongs to another folder
        {40, 8, "\\?"},
        {41, 1, "\\?\\loop-b\\loop-a"}, // the chain comes back to a folder already visited
        {50, 0xFFFF, "\\last"},
        {50, 0xFFFE, "\\last"},
        {51, 1, "\\?\\orphan"},
        {77, 1, "\\?"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rebuild_folder(dirs, c.parent, c.seq), c.folder) << c.parent << ":" << c.seq;
    }
    // An expected 65535 is never matched by a wrapped-around 0.
    const FolderMap wrapped{{60, DirEntry{RECORD_ROOT, 5, "w", 0, false}}};
    // In 16 bits 0xFFFF + 1 is 0, so a plain "one higher" check would wrongly accept this deleted
    // folder.
    EXPECT_EQ(rebuild_folder(wrapped, 60, 0xFFFF), "\\?");
}

// The cap protects the names nearest the file; those nearest the root are given up first.
TEST(Folders, DepthIsCappedAt256Names) {
    FolderMap dirs;
    // Builds folders d0, d1 and so on from record 100, each the child of the one before and d0 in
    // the root, then asks for the path of the deepest. For depth 256 that is record 355, named
    // d255.
    const auto chain = [&dirs](std::uint64_t depth) {
        dirs.clear();
        for (std::uint64_t i = 0; i < depth; ++i) {
            dirs[100 + i] = DirEntry{i == 0 ? RECORD_ROOT : 100 + i - 1, 1, "d" + std::to_string(i), 1, true};
        }
        return rebuild_folder(dirs, 100 + depth - 1, 1);
    };
    const std::string deep = chain(MAX_FOLDER_DEPTH);
    EXPECT_TRUE(deep.starts_with("\\d0\\d1\\")) << deep;
    EXPECT_TRUE(deep.ends_with("\\d255"));
    // With 257 folders the path keeps the 256 names d1 to d256, and "\?" takes the place of d0.
    const std::string too_deep = chain(MAX_FOLDER_DEPTH + 1);
    EXPECT_TRUE(too_deep.starts_with("\\?\\d1\\d2\\")) << too_deep;
    EXPECT_TRUE(too_deep.ends_with("\\d256"));
}

TEST(References, MakeAndSplit) {
    EXPECT_EQ(make_ref(20, 2), "mft:20:2");
    const EntryRef full = split_ref("mft:20:2");
    EXPECT_EQ(full.record, 20u);
    EXPECT_EQ(full.sequence, 2u);
    // Outer spaces are ignored and the sequence may be left out; it then stays unset rather than
    // becoming 0.
    const EntryRef short_form = split_ref("  mft:20 ");
    EXPECT_EQ(short_form.record, 20u);
    EXPECT_FALSE(short_form.sequence);
    EXPECT_FALSE(full.stream);
    const EntryRef stream = split_ref("mft:20:2:Zone.Identifier");
    EXPECT_EQ(stream.record, 20u);
    EXPECT_EQ(stream.sequence, 2u);
    EXPECT_EQ(stream.stream, "Zone.Identifier");
    // Windows allows no colon or line break in a stream name, but a damaged volume can hold them.
    for (const char* name : {"a::b", "\n", " x "}) {
        // Everything after the third colon is the stream name, taken as it stands. "a::b" keeps
        // its colons and " x " its spaces, so the trimming allowed in the short form must not
        // reach a stream name.
        EXPECT_EQ(split_ref(std::string("mft:20:2:") + name).stream, name);
    }
    // A colon promises a part, so an empty sequence or stream name is refused. Signs are refused
    // too, and the last number does not fit in 64 bits.
    for (const char* bad : {"mft:20:", "mft:-1:2", "mft:x:2", "fat:20:2", "mft:1:2:", "mft:1::a", "mft",
                            "mft:+3", "mft:99999999999999999999999"}) {
        try {
            (void)split_ref(bad);
            // Records the failure and goes on, so one accepted text does not hide the others.
            ADD_FAILURE() << bad << " was accepted";
        } catch (const NtfsError& error) {
            // The message quotes the text exactly as it was given.
            EXPECT_EQ(error.what(), "not an NTFS entry reference: '" + std::string(bad) + "'");
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The whole scan over a small volume.

constexpr std::uint64_t FREE_CLUSTER = 300;
// The one data cluster marked as in use below; cluster 300 and the one after it stay free, which
// is what makes the files there intact.
constexpr std::uint64_t USED_CLUSTER = 310;

// A small tree with one record for each situation the scan tests expect. Those tests pick entries
// by position, so adding, removing or renumbering a deleted record shifts their indexes and
// counts.
VolumeBuilder tree_volume() {
    VolumeBuilder volume;
    const auto add = [&volume](std::uint64_t number, FileSpec spec) {
        volume.set_record(number, file_record(spec));
    };
    add(30, {.name = u"Users", .sequence = 1, .in_use = true, .directory = true});
    // Deleted, so its sequence is now 4; photo.jpg still names it with 3 and must find it.
    add(31, {.name = u"me", .parent = 30, .parent_seq = 1, .sequence = 4, .directory = true});
    // 5000 bytes need two clusters, 4096 and 904, and both are free.
    add(32, {.name = u"photo.jpg",
             .parent = 31,
             .parent_seq = 3,
             .sequence = 6,
             .modified_filetime = 10,
             .data_attr = runs_attr({{FREE_CLUSTER, 2}}, 5000)});
    add(33, {.name = u"in root.txt", .data_attr = resident_data_attr(bytes_of("hello"))});
    // Its parent was record 40 at sequence 2, but that record is now a live folder at sequence 9,
    // so the folder is unknown. Its only cluster is in use, so the file is overwritten.
    add(34, {.name = u"lost.txt",
             .parent = 40,
             .parent_seq = 2,
             .data_attr = runs_attr({{USED_CLUSTER, 1}}, 100)});
    // Its parent, record 45, comes later in the table, so folders can only be resolved once the
    // records have been gathered.
    add(35, {.name = u"early.txt",
             .parent = 45,
             .parent_seq = 1,
             .data_attr = runs_attr({{FREE_CLUSTER, 1}}, 1)});
    add(36, {.name = u"live.txt", .in_use = true});
    add(37, {.name = u"nodata.bin"});
    add(40, {.name = u"Other", .sequence = 9, .in_use = true, .directory = true});
    add(45, {.name = u"Later", .sequence = 2, .directory = true});
    // It has a name, but a non-zero base record marks it as part of record 32, so it is counted as
    // seen and not listed.
    RecordSpec extension;
    extension.flags = 0;
    extension.base_record = 32;
    extension.attributes.push_back(file_name_attr(5, 5, u"extension"));
    volume.set_record(38, build_record(extension));
    // It has neither a name nor an attribute list that leads to one, so it is not listed.
    RecordSpec nameless;
    nameless.flags = 0;
    volume.set_record(39, build_record(nameless));
    volume.set_allocated(USED_CLUSTER, 1);
    return volume;
}

TEST(Scan, ListsDeletedEntriesWithStatusFolderAndReference) {
    auto source = tree_volume().source();
    const ReaderScan found = scan(*source);
    struct Expected {
        const char* name;
        const char* folder;
        std::uint64_t size;
        EntryStatus status;
        const char* ref;
        bool is_dir;
    };
    // Entries come in order of record number. The live records 30, 36 and 40 are absent, as are
    // the extension 38 and the nameless 39.
    const Expected expected[] = {
        {"me", "\\Users", 0, EntryStatus::unknown, "mft:31:4", true},
        {"photo.jpg", "\\Users\\me", 5000, EntryStatus::intact, "mft:32:6", false},
        {"in root.txt", "\\", 5, EntryStatus::intact, "mft:33:2", false},
        {"lost.txt", "\\?", 100, EntryStatus::overwritten, "mft:34:2", false},
        {"early.txt", "\\Later", 1, EntryStatus::intact, "mft:35:2", false},
        {"nodata.bin", "\\", 0, EntryStatus::unknown, "mft:37:2", false},
        {"Later", "\\", 0, EntryStatus::unknown, "mft:45:2", true},
    };
    // Stops the test on a different count, since the loop indexes both lists together.
    ASSERT_EQ(found.entries.size(), std::size(expected));
    for (std::size_t i = 0; i < found.entries.size(); ++i) {
        const DeletedEntry& entry = found.entries[i];
        EXPECT_EQ(entry.name, expected[i].name);
        EXPECT_EQ(entry.folder, expected[i].folder) << entry.name;
        EXPECT_EQ(entry.size_bytes, expected[i].size) << entry.name;
        EXPECT_EQ(to_text(entry.status), to_text(expected[i].status)) << entry.name;
        EXPECT_EQ(entry.ref, expected[i].ref);
        EXPECT_EQ(entry.is_dir, expected[i].is_dir);
        EXPECT_EQ(entry.file_system, FileSystem::ntfs);
    }
    EXPECT_EQ(found.entries[0].notes, "folder: recover the files inside it one by one");
    EXPECT_EQ(found.entries[2].notes, "small file stored inside its record");
    EXPECT_EQ(found.entries[1].modified, filetime_to_datetime(10));

    const ScanStats& stats = found.stats;
    // The twelve are records 30 to 40 and 45.
    EXPECT_EQ(stats.records_seen, 2u + 12u); // $MFT, $Bitmap and every FILE record, extension included
    // The grades below have to add up to this: 3 intact, 1 overwritten, 0 partly and 3 unknown
    // (two folders and the file without data).
    EXPECT_EQ(stats.deleted_found, 7u);
    EXPECT_EQ(stats.intact, 3u);
    EXPECT_EQ(stats.overwritten, 1u);
    EXPECT_EQ(stats.partly, 0u);
    EXPECT_EQ(stats.unknown, 3u);
    EXPECT_TRUE(stats.warnings.empty());
    EXPECT_FALSE(stats.cancelled);
    EXPECT_GT(stats.seconds, 0.0);
}

// The callback asks to stop at its first call, yet record 1999 is listed and record 2000 is not,
// so this test fixes when the scan first asks. Moving that check changes the expected entries.
TEST(Scan, ACancelledScanReturnsWhatItFoundWithFoldersResolved) {
    VolumeBuilder volume(VolumeLayout{.total_clusters = 4096, .mft_records = 6000});
    volume.set_record(30, file_record({.name = u"early", .sequence = 3, .directory = true}));
    volume.set_record(1999, file_record({.name = u"found.txt", .parent = 30, .parent_seq = 3}));
    volume.set_record(2000, file_record({.name = u"missed.txt"}));
    auto source = volume.source();
    const ReaderScan found = scan(*source, no_progress, [] { return true; });
    EXPECT_TRUE(found.stats.cancelled);
    ASSERT_EQ(found.entries.size(), 2u);
    EXPECT_EQ(found.entries[1].name, "found.txt");
    // The folder path is filled in even though the scan stopped early.
    EXPECT_EQ(found.entries[1].folder, "\\early");
    EXPECT_EQ(found.stats.deleted_found, 2u);
    // One is a folder and the other has no data stream.
    EXPECT_EQ(found.stats.unknown, 2u);
}

TEST(Scan, GoesOnWithoutABitmapItCannotTrust) {
    VolumeBuilder volume = tree_volume();
    RecordSpec bitmap;
    // A size one byte above the accepted limit makes the scan refuse the bitmap; the scan itself
    // must go on.
    bitmap.attributes.push_back(runs_attr({{8, 1}}, MAX_BITMAP_BYTES + 1));
    volume.set_bitmap_record(build_record(bitmap));
    auto source = volume.source();
    const ReaderScan found = scan(*source);
    ASSERT_FALSE(found.stats.warnings.empty());
    EXPECT_EQ(found.stats.warnings[0],
              "$Bitmap could not be read ($Bitmap is not readable); every status is unknown");
    // photo.jpg has clusters to look up, so without the bitmap it can't be graded.
    EXPECT_EQ(found.entries[1].notes, "$Bitmap could not be read");
    EXPECT_EQ(found.entries[2].status, EntryStatus::intact); // resident data needs no bitmap
}

// The same volume through the public calls: scan_volume lists it, and read_entry reads an entry
// from that list.
TEST(Scan, ReachesTheUserThroughScanDispatch) {
    auto source = tree_volume().source();
    const VolumeInfo volume{.letter = "Q",
                            .label = "tree.img",
                            .file_system = FileSystem::ntfs,
                            .size_bytes = source->size(),
                            .free_bytes = 0,
                            .supported = true,
                            .device_path = "/images/tree.img"};
    const ScanResult result = scan_volume(volume, no_progress, never_cancel, source, false);
    ASSERT_EQ(result.entries.size(), 7u);
    // Index 2 is "in root.txt", whose five bytes lie inside its record.
    const DeletedEntry& root_file = result.entries[2];
    auto chunks = read_entry(volume, root_file, no_progress, never_cancel, source);
    EXPECT_EQ(chunks->next(), bytes_of("hello"));
    // An empty result marks the end of the data, here after a single chunk.
    EXPECT_FALSE(chunks->next());

    // Zero bytes carry no NTFS signature. The refusal has to arrive as a ScanError with a sentence
    // fit for the user.
    auto not_ntfs = std::make_shared<BytesSource>(Bytes(4096));
    try {
        (void)scan_volume(volume, no_progress, never_cancel, not_ntfs, false);
        // Reached only if the scan accepted the zeros; the failure would otherwise pass unnoticed,
        // as the checks sit in the catch block.
        FAIL();
    } catch (const ScanError& error) {
        EXPECT_STREQ(error.what(),
                     "this volume is not NTFS (the boot sector does not carry the NTFS signature)");
    }
}

} // namespace
} // namespace quillmere::ntfs
