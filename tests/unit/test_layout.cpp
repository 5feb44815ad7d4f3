// The checks dispatch runs across a reader's entries: clusters claimed by two deleted files, and files
// stored past the end of a short source.
#include <gtest/gtest.h>

#include "quillmere/scan/layout.hpp"

namespace quillmere {
namespace {

using namespace std::chrono;

// Times are seconds after a default DateTime; the tests depend on their order and equality, not on
// the dates.
DateTime at(int seconds) {
    return DateTime{} + std::chrono::seconds(seconds);
}

// One deleted file as a test describes it. scan_of turns it into a DeletedEntry and the
// EntryLayout that goes with it, and the defaults describe an intact file graded from the cluster
// map.
struct Claimant {
    std::string name;
    // Extents are {first cluster, count}: {100, 4} is clusters 100 to 103.
    std::vector<ClusterExtent> free;
    // No value means the time is not known, which is not the same as early: such a file neither
    // wins nor loses by time.
    std::optional<DateTime> written;
    // Zero stands for no log sequence number, and the times decide instead.
    std::uint64_t log_sequence = 0;
    EntryStatus status = EntryStatus::intact;
    // Left at zero, scan_of adds up the free extents itself; another value replaces that sum.
    // in_use is added in both cases.
    std::uint64_t counted = 0;
    // Clusters the map already shows in use. They raise the total in the notes: 4 free and 2 in
    // use make "of 6 clusters".
    std::uint64_t in_use = 0;
    // When false, the status did not come from the cluster map, and losing clusters adds a note
    // without changing the status.
    bool from_map = true;
    // The byte on the volume where the file's data ends, which the short source tests compare with
    // the size of the image.
    std::uint64_t data_end = 4096;
    std::vector<ClusterExtent> list;   // free clusters of its metadata (an attribute list)
    std::vector<ClusterExtent> pieces; // FAT32: where the rest of a file stored in pieces may lie
};

// Builds what a reader would hand over. All extents go into one shared list, and each entry holds
// index ranges into it: first its data, then its metadata, then its possible pieces. The entries
// keep the order of the claimants, so tests can find them by position.
ReaderScan scan_of(const std::vector<Claimant>& claimants) {
    ReaderScan found;
    ScanLayout& layout = found.layout.emplace();
    layout.cluster_size = 4096;
    // 1 GiB is 262,144 clusters of 4096 bytes, far beyond the cluster numbers used here. The short
    // source tests set a length of their own.
    layout.volume_bytes = 1 << 30;
    for (const Claimant& claimant : claimants) {
        // Taken before the push, so it is the position the new entry will get.
        const std::size_t index = found.entries.size();
        found.entries.push_back(DeletedEntry{.name = claimant.name, .status = claimant.status});
        // The counters start in step with the statuses. The tests then check that a changed grade
        // is moved from one counter to the other.
        found.stats.count_status(claimant.status);
        std::uint64_t counted = claimant.counted;
        const std::size_t begin = layout.free_extents.size();
        for (const ClusterExtent& extent : claimant.free) {
            layout.free_extents.push_back(extent);
            counted += claimant.counted == 0 ? extent.count : 0;
        }
        // An index into free_extents, unlike claimant.data_end, which is a byte position. The
        // ranges are half open and share their borders, so an empty list gives an empty range: one
        // data extent, no list and one piece become 0 to 1, 1 to 1 and 1 to 2 for the first
        // claimant.
        const std::size_t data_end = layout.free_extents.size();
        layout.free_extents.insert(layout.free_extents.end(), claimant.list.begin(), claimant.list.end());
        const std::size_t list_end = layout.free_extents.size();
        layout.free_extents.insert(layout.free_extents.end(), claimant.pieces.begin(), claimant.pieces.end());
        layout.entries.push_back(EntryLayout{.entry = index,
                                             .data_end = claimant.data_end,
                                             .written = claimant.written,
                                             .log_sequence = claimant.log_sequence,
                                             .graded_from_map = claimant.from_map,
                                             .counted = counted + claimant.in_use,
                                             .in_use = claimant.in_use,
                                             .free_begin = begin,
                                             .free_end = data_end,
                                             .metadata_begin = data_end,
                                             .metadata_end = list_end,
                                             .pieces_begin = list_end,
                                             .pieces_end = layout.free_extents.size()});
    }
    found.stats.deleted_found = found.entries.size();
    return found;
}

TEST(SharedClusters, GiveTheClustersToTheFileWrittenLast) {
    ReaderScan found = scan_of({
        {.name = "small-a.tmp", .free = {{100, 4}}, .written = at(10)},
        {.name = "small-b.tmp", .free = {{104, 4}}, .written = at(11)},
        {.name = "big.iso", .free = {{98, 8}}, .written = at(20)},
        {.name = "alone.txt", .free = {{500, 3}}, .written = at(5)},
    });
    // big.iso holds clusters 98 to 105 and was written last. It covers all of small-a.tmp's 100 to
    // 103 but just 104 and 105 of small-b.tmp's 104 to 107, which makes one overwritten and the
    // other partly overwritten.
    settle_shared_clusters(found);
    EXPECT_EQ(found.entries[0].status, EntryStatus::overwritten);
    EXPECT_EQ(found.entries[0].notes, "4 of 4 clusters taken by a file deleted later (big.iso)");
    EXPECT_EQ(found.entries[1].status, EntryStatus::partly_overwritten);
    EXPECT_EQ(found.entries[1].notes, "2 of 4 clusters taken by a file deleted later (big.iso)");
    EXPECT_EQ(found.entries[2].status, EntryStatus::intact);
    EXPECT_EQ(found.entries[2].notes, "");
    EXPECT_EQ(found.entries[3].status, EntryStatus::intact);
    // All four files were counted as intact at first; two of them have to leave that counter for
    // the others.
    EXPECT_EQ(found.stats.intact, 2u);
    EXPECT_EQ(found.stats.partly, 1u);
    EXPECT_EQ(found.stats.overwritten, 1u);
}

// A FAT32 file stored in pieces claims the range its later pieces may lie in: the older files there cannot
// be called intact, one written after it keeps its grade, and one lost already stays overwritten.
TEST(SharedClusters, FilesWhereALaterFileStoredInPiecesMayLieAreNotIntact) {
    ReaderScan found = scan_of({
        {.name = "video.mp4",
         .free = {{100, 2}},
         .written = at(20),
         .status = EntryStatus::partly_overwritten,
         .in_use = 6,
         .pieces = {{108, 40}}},
        {.name = "older.jpg", .free = {{110, 2}}, .written = at(10)},
        {.name = "newer.jpg", .free = {{120, 2}}, .written = at(30)},
        {.name = "same time.jpg", .free = {{130, 2}}, .written = at(20)},
        {.name = "lost.jpg", .free = {{140, 2}}, .written = at(10), .status = EntryStatus::overwritten},
        {.name = "beyond.jpg", .free = {{148, 2}}, .written = at(10)},
    });
    // The pieces may lie in clusters 108 to 147. older.jpg at 110 is inside that range, while
    // beyond.jpg starts at 148, the first cluster after it, and is not touched.
    settle_shared_clusters(found);
    EXPECT_EQ(found.entries[0].status, EntryStatus::partly_overwritten);
    // Claiming a range costs the claimant nothing: its own grade and empty note stay.
    EXPECT_EQ(found.entries[0].notes, "");
    EXPECT_EQ(found.entries[1].status, EntryStatus::unknown);
    EXPECT_EQ(found.entries[1].notes,
              "2 of 2 clusters may hold pieces of a file stored in pieces and deleted later (video.mp4)");
    EXPECT_EQ(found.entries[2].status, EntryStatus::intact);
    // Equal times and no log sequence numbers leave the order open, so the grade drops to unknown
    // here too, with a note that says why.
    EXPECT_EQ(found.entries[3].status, EntryStatus::unknown);
    EXPECT_EQ(found.entries[3].notes,
              "2 of 2 clusters may hold pieces of video.mp4, stored in pieces and deleted "
              "too: the times cannot tell which was written last");
    EXPECT_EQ(found.entries[4].status, EntryStatus::overwritten);
    EXPECT_EQ(found.entries[5].status, EntryStatus::intact);
    EXPECT_EQ(found.stats.unknown, 2u);
}

TEST(SharedClusters, AddTakenClustersToThoseTheMapMarksInUse) {
    // 2 of 6 clusters in use already, 2 more taken: still partly; with 4 taken every cluster is gone.
    ReaderScan found = scan_of({
        {.name = "old.doc",
         .free = {{10, 4}},
         .written = at(1),
         .status = EntryStatus::partly_overwritten,
         .in_use = 2},
        {.name = "new.doc", .free = {{12, 2}}, .written = at(2)},
    });
    // scan_of writes no notes, so the reader's note is set by hand. The new one must follow it
    // after a semicolon and not replace it.
    found.entries[0].notes = "2 of 6 clusters reused";
    settle_shared_clusters(found);
    EXPECT_EQ(found.entries[0].status, EntryStatus::partly_overwritten);
    EXPECT_EQ(found.entries[0].notes,
              "2 of 6 clusters reused; 2 of 6 clusters taken by a file deleted later (new.doc)");

    ReaderScan all = scan_of({
        {.name = "old.doc",
         .free = {{10, 4}},
         .written = at(1),
         .status = EntryStatus::partly_overwritten,
         .in_use = 2},
        {.name = "new.doc", .free = {{8, 8}}, .written = at(2)},
        {.name = "newer.doc", .free = {{12, 1}}, .written = at(3)},
    });
    settle_shared_clusters(all);
    // new.doc covers 8 to 15 and so all of 10 to 13, while newer.doc takes 12 once more. A cluster
    // counts once, so the note says 4 and not 5. With the 2 already in use all 6 are gone, and the
    // file is overwritten.
    EXPECT_EQ(all.entries[0].status, EntryStatus::overwritten);
    EXPECT_EQ(all.entries[0].notes, "4 of 6 clusters taken by files deleted later (new.doc and others)");
    // new.doc lost cluster 12 to newer.doc and still counts as the one that took old.doc's
    // clusters.
    EXPECT_EQ(all.entries[1].status, EntryStatus::partly_overwritten);
}

TEST(SharedClusters, LogSequenceNumbersDecideBeforeTimes) {
    // The clock says a, the log says b: the later logged deletion holds the clusters.
    ReaderScan found = scan_of({
        {.name = "a", .free = {{0, 2}}, .written = at(50), .log_sequence = 1000},
        {.name = "b", .free = {{0, 2}}, .written = at(40), .log_sequence = 2000},
        {.name = "c", .free = {{4, 2}}, .written = at(40), .log_sequence = 3000},
        {.name = "d", .free = {{4, 2}}, .written = at(60)}, // no log sequence: times decide
    });
    settle_shared_clusters(found);
    EXPECT_EQ(found.entries[0].status, EntryStatus::overwritten);
    EXPECT_EQ(found.entries[1].status, EntryStatus::intact);
    // A number on one side cannot be compared with none on the other, so c's 3000 does not help
    // it: d was written at 60, after c at 40, and keeps the clusters.
    EXPECT_EQ(found.entries[2].status, EntryStatus::overwritten);
    EXPECT_EQ(found.entries[3].status, EntryStatus::intact);
}

TEST(SharedClusters, UndecidableTimesMakeBothUnknown) {
    // The pairs are equal times, one time missing and both missing. A known time does not win over
    // a missing one.
    for (const auto& [first, second] :
         std::vector<std::pair<std::optional<DateTime>, std::optional<DateTime>>>{
             {at(7), at(7)}, {std::nullopt, at(7)}, {std::nullopt, std::nullopt}}) {
        ReaderScan found = scan_of({
            {.name = "one", .free = {{0, 3}}, .written = first},
            {.name = "two", .free = {{2, 3}}, .written = second},
        });
        settle_shared_clusters(found);
        EXPECT_EQ(found.entries[0].status, EntryStatus::unknown);
        // one holds clusters 0 to 2 and two holds 2 to 4, so cluster 2 is the single one they
        // share.
        EXPECT_EQ(found.entries[0].notes,
                  "shares 1 cluster with two, deleted too: the times cannot tell which was written last");
        EXPECT_EQ(found.entries[1].status, EntryStatus::unknown);
        EXPECT_EQ(found.stats.unknown, 2u);
    }
}

TEST(SharedClusters, AnEntryNotGradedFromTheMapKeepsItsWordButGetsTheNote) {
    ReaderScan found = scan_of({
        {.name = "sparse.vhd",
         .free = {{0, 4}},
         .written = at(1),
         .status = EntryStatus::unknown,
         .from_map = false},
        {.name = "later.bin", .free = {{0, 4}}, .written = at(2)},
    });
    settle_shared_clusters(found);
    // All four clusters are gone, which would make a file graded from the map overwritten. This
    // one stays unknown and the loss shows in the note alone.
    EXPECT_EQ(found.entries[0].status, EntryStatus::unknown);
    EXPECT_EQ(found.entries[0].notes, "4 of 4 clusters taken by a file deleted later (later.bin)");
}

TEST(SharedClusters, AnAttributeListClaimsItsClustersByTheSameRule) {
    // The note for a file that lost part of its attribute list. Its data may be untouched, but
    // without the list nobody can say where the data lies, so the grade is unknown and not partly
    // overwritten.
    constexpr auto LIST_TAKEN =
        "1 cluster of the attribute list that says where the file's pieces lie taken by "
        "a file deleted later (late.doc): where its pieces lie is no longer known";
    struct Expected {
        EntryStatus status;
        std::string notes;
    };
    // expected follows the order of claimants, as scan_of keeps it.
    struct Case {
        std::string what;
        std::vector<Claimant> claimants;
        std::vector<Expected> expected;
    };
    // In the first five rows big.mp4's list is cluster 12, away from its data at 100 to 107, so a
    // claim on 12 concerns the list alone. In the fourth row late.doc also holds 106 to 109, which
    // takes 106 and 107 from the data: 2 of 8.
    const std::vector<Case> cases = {
        {"a later file's list took one of four clusters",
         {{.name = "small.tmp", .free = {{10, 4}}, .written = at(1)},
          {.name = "big.mp4", .free = {{100, 8}}, .written = at(5), .list = {{12, 1}}}},
         {{EntryStatus::partly_overwritten, "1 of 4 clusters taken by a file deleted later (big.mp4)"},
          {EntryStatus::intact, ""}}},
        {"a later file's data took the list: its owner no longer knows where its pieces lie",
         {{.name = "big.mp4", .free = {{100, 8}}, .written = at(5), .list = {{12, 1}}},
          {.name = "late.doc", .free = {{10, 4}}, .written = at(9)}},
         {{EntryStatus::unknown, LIST_TAKEN}, {EntryStatus::intact, ""}}},
        {"a later file's list took the list",
         {{.name = "big.mp4", .free = {{100, 8}}, .written = at(5), .list = {{12, 1}}},
          {.name = "late.doc", .free = {{200, 2}}, .written = at(9), .list = {{12, 1}}}},
         {{EntryStatus::unknown, LIST_TAKEN}, {EntryStatus::intact, ""}}},
        {"the list and its bytes both lost clusters",
         {{.name = "big.mp4", .free = {{100, 8}}, .written = at(5), .list = {{12, 1}}},
          {.name = "late.doc", .free = {{10, 4}, {106, 4}}, .written = at(9)}},
         {{EntryStatus::unknown,
           std::string(LIST_TAKEN) + "; 2 of 8 clusters taken by a file deleted later (late.doc)"},
          {EntryStatus::intact, ""}}},
        {"times that cannot tell make both unknown",
         {{.name = "small.tmp", .free = {{10, 4}}, .written = at(5)},
          {.name = "big.mp4", .free = {{100, 8}}, .written = at(5), .list = {{12, 1}}}},
         {{EntryStatus::unknown,
           "shares 1 cluster with big.mp4, deleted too: the times cannot tell which was written last"},
          {EntryStatus::unknown,
           "shares 1 cluster with small.tmp, deleted too: the times cannot tell which was written last"}}},
        {"a folder claims only its list; an earlier file wrote there first",
         {{.name = "old.txt", .free = {{40, 2}}, .written = at(1)},
          {.name = "Archive",
           .written = at(3),
           .status = EntryStatus::unknown,
           .from_map = false,
           .data_end = 0,
           .list = {{41, 1}}}},
         {{EntryStatus::partly_overwritten, "1 of 2 clusters taken by a file deleted later (Archive)"},
          {EntryStatus::unknown, ""}}},
        {"a list among the file's own clusters or shared with no one changes nothing",
         {{.name = "self.bin", .free = {{10, 4}}, .written = at(1), .list = {{11, 1}}},
          {.name = "alone.bin", .free = {{50, 4}}, .written = at(2), .list = {{60, 2}}}},
         {{EntryStatus::intact, ""}, {EntryStatus::intact, ""}}},
    };
    // In the last two rows, Archive has no data extents, and its list at 41 takes one of old.txt's
    // clusters 40 and 41. self.bin's list at 11 lies inside its own 10 to 13, and a file does not
    // compete with itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReaderScan found = scan_of(c.claimants);
        settle_shared_clusters(found);
        // Has to stop the test on a mismatch, as the loop below reads both lists by the same
        // index.
        ASSERT_EQ(found.entries.size(), c.expected.size());
        std::uint64_t unknown = 0;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(found.entries[i].status, c.expected[i].status) << found.entries[i].name;
            EXPECT_EQ(found.entries[i].notes, c.expected[i].notes) << found.entries[i].name;
            unknown += c.expected[i].status == EntryStatus::unknown ? 1 : 0;
        }
        // Counted from the expected statuses, so a grade that changes without its counter fails
        // here.
        EXPECT_EQ(found.stats.unknown, unknown);
    }
}

TEST(SharedClusters, ScansWithoutALayoutAreLeftAlone) {
    ReaderScan found;
    found.entries.push_back(DeletedEntry{.name = "x", .status = EntryStatus::intact});
    found.stats.intact = 1;
    settle_shared_clusters(found);
    // One byte would be short for a volume of known length, but without a layout there is no
    // length to compare with, so no warning may appear.
    settle_short_source(found, 1);
    EXPECT_EQ(found.entries[0].status, EntryStatus::intact);
    EXPECT_TRUE(found.stats.warnings.empty());
}

TEST(ShortSource, WarnsOnceAndGradesFilesPastTheEndUnknown) {
    ReaderScan found = scan_of({
        {.name = "inside.jpg", .free = {{0, 1}}, .written = at(1), .data_end = 4096},
        {.name = "beyond.jpg", .free = {{10, 1}}, .written = at(1), .data_end = 45056},
    });
    // Longer than the 40,960 bytes of the source, which is what makes the source short.
    found.layout->volume_bytes = 1'000'000;
    found.stats.warnings.push_back("an earlier warning");
    settle_short_source(found, 40960);
    // The new warning goes in front of the ones already there, so the order matters in this
    // comparison.
    EXPECT_EQ(
        found.stats.warnings,
        (std::vector<std::string>{"the image ends at 40,960 bytes but the volume is 1,000,000 bytes long: "
                                  "files stored beyond its end cannot be read",
                                  "an earlier warning"}));
    EXPECT_EQ(found.entries[0].status, EntryStatus::intact);
    // Cluster 10 ends at byte 11 * 4096 = 45056, past the image's 40960. inside.jpg ends at 4096
    // and keeps its grade.
    EXPECT_EQ(found.entries[1].status, EntryStatus::unknown);
    EXPECT_EQ(found.entries[1].notes, "stored past the end of the image: it cannot be read from this copy");
    EXPECT_EQ(found.stats.unknown, 1u);

    // The same file on a volume exactly as long as its source: an end that falls on the last byte
    // is not past it, so there is no warning and no change.
    ReaderScan whole = scan_of({{.name = "beyond.jpg", .free = {{10, 1}}, .data_end = 45056}});
    whole.layout->volume_bytes = 45056;
    settle_short_source(whole, 45056);
    EXPECT_TRUE(whole.stats.warnings.empty());
    EXPECT_EQ(whole.entries[0].status, EntryStatus::intact);
}

TEST(ShortSource, ReadsPastTheEndFailWithASentence) {
    auto inner = bytes_source(std::vector<std::byte>(1000, std::byte{1}));
    // Gets a reference and not the shared pointer, so inner is kept as a local that outlives
    // strict.
    auto strict = strict_source(*inner);
    // A read that ends exactly at the last byte is allowed.
    EXPECT_EQ(strict->read_at(0, 1000).size(), 1000u);
    try {
        (void)strict->read_at(512, 1024);
        FAIL() << "a read past the end came back";
    } catch (const ShortSourceError& error) {
        // Bytes 512 to 999 exist, but the read wants up to 1536. It fails as a whole and does not
        // return a part or zeros, and the sentence names the offset where the read began.
        EXPECT_STREQ(error.what(),
                     "the image ends at 1,000 bytes, before the bytes this entry needs (from byte "
                     "512): it cannot be read from this copy");
    }
}

} // namespace
} // namespace quillmere
