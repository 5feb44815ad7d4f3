// The directory walk and the scan: what is listed with which folder, name, status and notes, which
// folders are walked, every bound of the walk, progress and cancel, and the start-cluster resolution.
#include <gtest/gtest.h>

#include <system_error>

#include "quillmere/fat32/internal.hpp"
#include "support/fat32_builder.hpp"

namespace quillmere::fat32 {
namespace {

using namespace testkit;

// Builds FAT32 volumes with Fat32Builder, marks entries as deleted, and checks what the scan makes
// of them. The small helpers fill files with data, turn a builder into a source and scan it, and
// look results up by folder and name or as full paths in list order. The Fat32Scan tests go
// through the whole scan and read entries, warnings and counters. The Fat32Start tests use volumes
// of 200000 clusters, where a 16-bit low word can stand for several start clusters, and call
// start_candidates and resolve_start directly before a last test runs the same choice through the
// scan. Order matters in the setups: files are placed first, then removed, and clusters are taken
// again only after that.
Bytes pattern(std::uint64_t size, std::uint8_t seed) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The result lies between 1 and 251, so file data holds no zero byte. With seed 1 the
        // first bytes are 2 and 33, and the tenth wraps: (9 * 31 + 1) % 251 + 1 = 30.
        bytes[i] = static_cast<std::byte>((i * 31 + seed) % 251 + 1);
    }
    return bytes;
}

// The source lives only for this call, so the result is usable afterwards without it. Each call
// asks the builder for a source again, so changes made between two calls are part of the second
// scan.
ReaderScan scanned(const Fat32Builder& builder, const ProgressFn& progress = no_progress,
                   const CancelFn& cancel = never_cancel) {
    const auto source = builder.source();
    return scan(*source, progress, cancel);
}

// The pointer leads into result.entries, so it is valid only while that result lives, and it is
// null when nothing matches. Both strings must match exactly, with the root folder written as a
// single backslash. If two entries share folder and name, the first one listed is returned.
const DeletedEntry* find(const ReaderScan& result, std::string_view folder, std::string_view name) {
    for (const auto& entry : result.entries) {
        if (entry.folder == folder && entry.name == name) {
            return &entry;
        }
    }
    return nullptr;
}

std::vector<std::string> paths(const ReaderScan& result) {
    std::vector<std::string> all;
    for (const auto& entry : result.entries) {
        // The root's name is itself the separator, so it is dropped here to avoid a doubled
        // backslash. _HOTOS in the root becomes \_HOTOS, and _EACH.JPG in folder \_HOTOS becomes
        // \_HOTOS\_EACH.JPG.
        all.push_back((entry.folder == "\\" ? "" : entry.folder) + "\\" + entry.name);
    }
    return all;
}

TEST(Fat32Scan, ListsDeletedFilesAndFoldersWithTheirPathsAndWalksDeletedFolders) {
    Fat32Builder builder;
    builder.add_file(2, "KEEP    TXT", pattern(100, 1));
    const auto note = builder.add_file(2, "LETTER~1TXT", pattern(1500, 2), u"Letter to Anna.txt");
    const auto photos = builder.make_dir(2, "PHOTOS");
    const auto beach = builder.add_file(photos.first_cluster, "BEACH   JPG", pattern(600, 3));
    const auto live_inside = builder.make_dir(photos.first_cluster, "LIVE");
    builder.add_file(live_inside.first_cluster, "GONE    TXT", {});
    // HIDDEN is deleted like BEACH but sits one level lower, in a folder that is still live when
    // its parent goes. Its absence from the expected paths is what shows that LIVE was not walked.
    builder.remove(builder.add_file(live_inside.first_cluster, "HIDDEN  TXT", pattern(10, 4)));
    builder.remove(beach);
    builder.remove(note);
    // A deleted folder keeps its entries; only its chain and its own entry change.
    builder.remove(photos);
    // The live folder inside stays allocated: inside a deleted folder it is a remnant, not walked.
    const auto result = scanned(builder);

    // The comparison fixes the order too: a deleted folder comes directly before its own contents.
    // KEEP.TXT is still live and must not appear.
    EXPECT_EQ(paths(result),
              (std::vector<std::string>{"\\Letter to Anna.txt", "\\_HOTOS", "\\_HOTOS\\_EACH.JPG"}));
    const auto* letter = find(result, "\\", "Letter to Anna.txt");
    ASSERT_NE(letter, nullptr);
    EXPECT_EQ(letter->status, EntryStatus::intact);
    // 1500 bytes need three clusters of 512, so the contiguity note applies. The long name kept
    // its first letter, so the note about a lost first letter must not follow.
    EXPECT_EQ(letter->notes, NOTE_CONTIGUOUS);
    EXPECT_EQ(letter->size_bytes, 1500u);
    EXPECT_EQ(letter->file_system, FileSystem::fat32);
    // The 2 is the cluster of the folder the file was added to, here the root, and the next number
    // is the position of the entry as the builder reported it.
    EXPECT_TRUE(letter->ref.starts_with("fat:2:" + std::to_string(note.index) + ":"));
    ASSERT_TRUE(letter->modified);
    const auto* folder = find(result, "\\", "_HOTOS");
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->is_dir);
    EXPECT_EQ(folder->status, EntryStatus::intact);
    EXPECT_EQ(folder->notes, NOTE_FIRST_LETTER);
    EXPECT_EQ(find(result, "\\_HOTOS", "_EACH.JPG")->status, EntryStatus::intact);
    EXPECT_EQ(result.stats.deleted_found, 3u);
    EXPECT_EQ(result.stats.intact, 3u);
    EXPECT_TRUE(result.stats.warnings.empty());
}

TEST(Fat32Scan, GradesTheAssumedRunAgainstTheTable) {
    Fat32Builder builder;
    const auto whole = builder.add_file(2, "WHOLE   BIN", pattern(1536, 1));
    const auto one = builder.add_file(2, "ONE     BIN", pattern(100, 2));
    const auto part = builder.add_file(2, "PART    BIN", pattern(1536, 3));
    const auto gone = builder.add_file(2, "GONE    BIN", pattern(1024, 4));
    const auto empty = builder.add_file(2, "EMPTY   BIN", {});
    // The five files are placed before the first is removed, so no file can be given clusters that
    // another one has just released. Each verdict then depends only on the allocations made below.
    for (const auto& placed : {whole, one, part, gone, empty}) {
        builder.remove(placed);
    }
    // The count comes first, then the cluster. PART needs 1536 / 512 = 3 clusters and loses only
    // its third, which makes it partly overwritten, while GONE needs two and loses both.
    builder.allocate(1, part.first_cluster + 2);
    builder.allocate(2, gone.first_cluster);
    // A size that runs past the last cluster.
    Bytes past = short_entry("\xE5"
                             "AST    BIN",
                             0x20, 990, 20 * 512);
    // The entry starts at cluster 990 and claims 20 clusters, so its run would end at 1009, while
    // a volume of 1000 clusters ends at 1001.
    builder.append_raw(2, past);
    const auto result = scanned(builder);
    auto verdict = [&](std::string_view name) {
        const auto* entry = find(result, "\\", name);
        // An entry that was not listed becomes the note "missing", so the test fails with a
        // readable mismatch instead of following a null pointer.
        return entry ? std::pair{entry->status, entry->notes}
                     : std::pair{EntryStatus::unknown, std::string("missing")};
    };
    const std::string first_letter(NOTE_FIRST_LETTER);
    EXPECT_EQ(verdict("_HOLE.BIN"),
              std::pair(EntryStatus::intact, std::string(NOTE_CONTIGUOUS) + "; " + first_letter));
    // 100 bytes fit in one cluster. There is no run to assume, so the contiguity note is left out.
    EXPECT_EQ(verdict("_NE.BIN"), std::pair(EntryStatus::intact, first_letter));
    EXPECT_EQ(verdict("_ART.BIN"),
              std::pair(EntryStatus::partly_overwritten, std::string(NOTE_CONTIGUOUS) + "; " + first_letter));
    EXPECT_EQ(verdict("_ONE.BIN"),
              std::pair(EntryStatus::overwritten, std::string(NOTE_CONTIGUOUS) + "; " + first_letter));
    EXPECT_EQ(verdict("_MPTY.BIN"), std::pair(EntryStatus::unknown, first_letter));
    EXPECT_EQ(verdict("_AST.BIN"),
              std::pair(EntryStatus::unknown, std::string(NOTE_PAST_END) + "; " + first_letter));
}

TEST(Fat32Scan, DoesNotWalkAReusedDeletedFolderALoopOrAnAncestorTwice) {
    Fat32Builder builder;
    const auto old = builder.make_dir(2, "OLD");
    builder.remove(builder.add_file(old.first_cluster, "INSIDE  TXT", pattern(10, 1)));
    builder.remove(old);
    builder.add_file(2, "NEWER   BIN", pattern(512, 2), u"", old.first_cluster); // takes the folder's cluster

    const auto sub = builder.make_dir(2, "SUB");
    builder.remove(builder.add_file(sub.first_cluster, "FILE    TXT", pattern(10, 3)));
    // BACK leads to the folder that holds it and ROOT to the folder above. If the walk entered a
    // cluster it had already visited, _ILE.TXT would be listed again under paths such as
    // \SUB\BACK.
    builder.append_raw(sub.first_cluster, short_entry("BACK", ATTR_DIRECTORY, sub.first_cluster, 0));
    builder.append_raw(sub.first_cluster, short_entry("ROOT", ATTR_DIRECTORY, 2, 0));

    const auto result = scanned(builder);
    EXPECT_EQ(paths(result), (std::vector<std::string>{"\\_LD", "\\SUB\\_ILE.TXT"}));
    // NEWER.BIN now owns the folder's only cluster, so what lies there is file data and no longer
    // entries. The folder itself is still listed, as overwritten, but INSIDE.TXT is not.
    EXPECT_EQ(find(result, "\\", "_LD")->status, EntryStatus::overwritten);
}

TEST(Fat32Scan, WarnsAboutDamagedChainsUnreadableFoldersAndDepth) {
    Fat32Builder builder;
    const auto a = builder.make_dir(2, "A");
    // A 512-byte cluster holds 16 entries of 32 bytes, so 20 files force the folder into a second
    // cluster, which the loop below needs.
    for (int i = 0; i < 20; ++i) {
        builder.add_file(a.first_cluster, "F" + std::to_string(100 + i) + "    TXT", {});
    }
    const auto clusters = builder.dir_clusters(a.first_cluster);
    ASSERT_GE(clusters.size(), 2u);
    builder.set_fat(clusters[1], static_cast<std::uint32_t>(clusters[0]));  // a loop
    builder.append_raw(2, short_entry("OUTSIDE", ATTR_DIRECTORY, 5000, 0)); // never walked: out of range

    std::uint64_t parent = 2;
    for (int depth = 1; depth <= 201; ++depth) {
        // Each new folder is made inside the one before it, so after the loop parent is the
        // cluster of D201, one level beyond the limit.
        parent = builder.make_dir(parent, "D" + std::to_string(depth)).first_cluster;
    }
    builder.remove(builder.add_file(parent, "DEEPEST TXT", pattern(5, 1)));
    const auto result = scanned(builder);
    std::string deep_path;
    // The path stops at D200, the last folder that is walked. D201 is not opened, which is why
    // DEEPEST.TXT does not appear in the list.
    for (int depth = 1; depth <= 200; ++depth) {
        deep_path += "\\D" + std::to_string(depth);
    }
    EXPECT_EQ(
        result.stats.warnings,
        (std::vector<std::string>{
            "The folder chain that starts at cluster " + std::to_string(a.first_cluster) +
                " is damaged (a loop or a bad table entry). Read 2 cluster(s) of it.",
            "Folders nested deeper than 200 levels under " + deep_path + " were not scanned.",
            // The loop's last link leads back to the folder's first cluster, which its entry names too.
            "1 cluster is linked to from two places in the allocation table (two chains joined into one, "
            "or a chain that loops back), so the volume is damaged; files in use there share bytes."}));
    EXPECT_TRUE(result.entries.empty());
}

class FailingData final : public BlockSource {
public:
    FailingData(std::shared_ptr<BlockSource> inner, std::uint64_t from)
        : inner_(std::move(inner)), from_(from) {}
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        // Only the start of a read is compared, so a read that begins below the limit and runs
        // across it still succeeds.
        if (offset >= from_) {
            throw std::system_error(EIO, std::generic_category(), "read");
        }
        inner_->read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }

private:
    std::shared_ptr<BlockSource> inner_;
    std::uint64_t from_;
};

TEST(Fat32Scan, AnUnreadableRootIsAWarningAndAnEmptyList) {
    Fat32Builder builder;
    auto inner = builder.source();
    // Cluster 2 is the first data cluster. With the limit there, the boot sector and the
    // allocation table stay readable and the first thing to fail is the root folder.
    FailingData source(inner, parse_boot(*inner).cluster_offset(2));
    const auto result = scan(source);
    ASSERT_EQ(result.stats.warnings.size(), 1u);
    EXPECT_TRUE(result.stats.warnings[0].starts_with("Could not read folder \\: "))
        << result.stats.warnings[0];
    EXPECT_TRUE(result.entries.empty());
}

TEST(Fat32Scan, ReportsProgressEvery256EntriesAndStopsWhenCancelled) {
    Fat32Builder builder;
    for (int i = 0; i < 300; ++i) {
        builder.remove(builder.add_file(2, "F" + std::to_string(1000 + i) + "   TXT", {}));
    }
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> reports;
    const auto result = scanned(builder, [&](std::uint64_t done, std::uint64_t total, std::string_view text) {
        reports.emplace_back(done, total, std::string(text));
    });
    // During the walk the total is given as 0 because it is not yet known. The closing report
    // gives the final count for both numbers.
    EXPECT_EQ(reports, (decltype(reports){{256, 0, "scanning directories"}, {300, 300, "scan finished"}}));
    EXPECT_EQ(result.entries.size(), 300u);

    bool stop = false;
    // The report at entry 256 sets the flag and the cancel check sees it before that entry is
    // listed, which leaves 255. The entries found up to then are kept, and deleted_found agrees
    // with the list.
    const auto cancelled = scanned(
        builder, [&](auto, auto, auto) { stop = true; }, [&] { return stop; });
    EXPECT_TRUE(cancelled.stats.cancelled);
    EXPECT_EQ(cancelled.entries.size(), 255u);
    EXPECT_EQ(cancelled.stats.deleted_found, 255u);

    const auto at_once = scanned(builder, no_progress, [] { return true; });
    EXPECT_TRUE(at_once.stats.cancelled);
    EXPECT_EQ(at_once.stats.records_seen, 0u);
}

// A volume with more clusters than 16 bits can number, so the low word alone allows several starts.
struct WideVolume {
    Fat32Builder builder{{.clusters = 200000}};
    WideVolume() {
        // Everything allocated but the clusters a test frees.
        for (std::uint64_t c = 3; c < 200002; ++c) {
            // The end-of-chain mark makes each cluster a chain of its own. The loop starts at 3 to
            // leave the root's cluster alone and ends at 200001, the last cluster number.
            builder.set_fat(c, 0x0FFFFFFF);
        }
    }
};

TEST(Fat32Start, EnumeratesTheStartsTheLowWordAllows) {
    WideVolume wide;
    const auto geometry = parse_boot(*wide.builder.source());
    // The candidates are 5 plus multiples of 65536, up to the last cluster, 200001.
    EXPECT_EQ(start_candidates(geometry, 5, 100), (std::vector<std::uint64_t>{5, 65541, 131077, 196613}));
    EXPECT_FALSE(start_candidates(geometry, 70000, 100)); // the upper half was kept
    EXPECT_FALSE(start_candidates(geometry, 5, 0));       // an empty file never had a cluster
    // Cluster 0 holds no data, so a low word of 0 can only mean 65536 or one of its multiples.
    EXPECT_EQ(start_candidates(geometry, 0, 100), (std::vector<std::uint64_t>{65536, 131072, 196608}));
    // The fourth candidate would be 3400 + 196608 = 200008, past the last cluster, so only three
    // are left.
    EXPECT_EQ(start_candidates(geometry, 3400, 512 * 3000),
              (std::vector<std::uint64_t>{3400, 68936, 134472}));

    // The last cluster here is 65535, which still fits in 16 bits, so the low word is already the
    // whole number.
    Fat32Builder narrow({.clusters = 65534});
    EXPECT_FALSE(start_candidates(parse_boot(*narrow.source()), 5, 100));
}

TEST(Fat32Start, NarrowsByFreeClustersFolderDotEntriesAndFileSignatures) {
    WideVolume wide;
    auto& builder = wide.builder;
    // Of the four clusters the low word 5 allows, this is the only free one, so the start follows
    // from the table alone.
    builder.set_fat(131077, 0);
    const auto one = builder.source();
    const auto geometry = parse_boot(*one);
    const auto inferred = resolve_start(*one, geometry, 5, 100);
    EXPECT_EQ(inferred.start, 131077u);
    EXPECT_EQ(inferred.note, NOTE_HIGH_INFERRED);

    builder.set_fat(65541, 0);
    builder.write_cluster_bytes(65541, 0, bytes_of("\xFF\xD8\xFF\xE0"));
    builder.write_cluster_bytes(131077, 0, bytes_of("GIF89a"));
    const auto two = builder.source();
    const auto by_signature = resolve_start(*two, geometry, 5, 100, false, nullptr, nullptr, "JPG");
    EXPECT_EQ(by_signature.start, 65541u);
    EXPECT_EQ(by_signature.note, NOTE_HIGH_SIGNATURE);
    const auto unknown = resolve_start(*two, geometry, 5, 100, false, nullptr, nullptr, "TXT");
    EXPECT_FALSE(unknown.start);
    EXPECT_EQ(unknown.note, NOTE_HIGH_UNKNOWN);
    // Now both free candidates begin like a JPEG, and a tie must give no start rather than the
    // lower one.
    builder.write_cluster_bytes(131077, 0, bytes_of("\xFF\xD8\xFF\xE1"));
    EXPECT_FALSE(resolve_start(*builder.source(), geometry, 5, 100, false, nullptr, nullptr, "JPG").start);

    // Folders: only a cluster whose "." entry names itself.
    builder.write_cluster_bytes(131077, 0, short_entry(".", ATTR_DIRECTORY, 131077, 0));
    builder.write_cluster_bytes(131077, 32, short_entry("..", ATTR_DIRECTORY, 0, 0));
    // This entry names cluster 5, the bare low word, and not 65541 where it is stored. That
    // mismatch rules the cluster out although it looks like a folder.
    builder.write_cluster_bytes(65541, 0, short_entry(".", ATTR_DIRECTORY, 5, 0));
    builder.write_cluster_bytes(65541, 32, short_entry("..", ATTR_DIRECTORY, 0, 0));
    const auto folders = builder.source();
    // The size is 0, as in folder entries. For a file that means there is no start to look for,
    // but the folder flag keeps the search going.
    const auto folder = resolve_start(*folders, geometry, 5, 0, true);
    EXPECT_EQ(folder.start, 131077u);
    EXPECT_EQ(folder.note, NOTE_HIGH_INFERRED);
}

// Two free first clusters: the run the file needs from each, and its type's first bytes, settle it where
// exactly one start is left; a start that fits the type alone is kept even when its run was reused since.
TEST(Fat32Start, NarrowsSeveralFreeStartsByTheirWholeRunAndTheFileType) {
    constexpr std::uint64_t SIZE = 512 * 3; // 3 clusters
    // The low fields describe the run that starts at 65541 and the high ones the run at 131077. An
    // empty start means that the choice must stay open.
    struct Case {
        const char* what;
        bool low_run_free;
        bool high_run_free;
        const char* low_head;
        const char* high_head;
        const char* extension;
        std::optional<std::uint64_t> start;
        std::string_view note;
    };
    // In the fourth row both heads fit, so the whole run decides, yet the note is still the
    // signature one. In the last row 131077 has a whole run but the wrong type, and it is refused.
    const Case cases[] = {
        {"no signature, one whole run", false, true, "", "", "DAT", 131077, NOTE_HIGH_INFERRED},
        {"no signature, both runs whole", true, true, "", "", "DAT", std::nullopt, NOTE_HIGH_UNKNOWN},
        {"no signature, neither run whole", false, false, "", "", "DAT", std::nullopt, NOTE_HIGH_UNKNOWN},
        {"both fit, one whole run", false, true, "\xFF\xD8\xFF", "\xFF\xD8\xFF", "JPG", 131077,
         NOTE_HIGH_SIGNATURE},
        {"only the reused run fits", false, true, "\xFF\xD8\xFF", "GIF8", "JPG", 65541, NOTE_HIGH_SIGNATURE},
        {"the whole run does not fit", false, true, "GIF8", "GIF8", "JPG", std::nullopt, NOTE_HIGH_UNKNOWN},
    };
    for (const Case& c : cases) {
        WideVolume wide;
        auto& builder = wide.builder;
        for (std::uint64_t first : {65541U, 131077U}) {
            const bool whole = first == 65541 ? c.low_run_free : c.high_run_free;
            for (std::uint64_t k = 0; k < 3; ++k) {
                // The first two clusters are free in each case and only the third varies. Both
                // starts therefore always pass the test of a free first cluster, and a run that is
                // not whole breaks at 65543 or 131079.
                builder.set_fat(first + k, k == 2 && !whole ? 0x0FFFFFFF : 0);
            }
            builder.write_cluster_bytes(first, 0, bytes_of(first == 65541 ? c.low_head : c.high_head));
        }
        const auto source = builder.source();
        const auto geometry = parse_boot(*source);
        const auto resolved = resolve_start(*source, geometry, 5, SIZE, false, nullptr, nullptr, c.extension);
        EXPECT_EQ(resolved.start, c.start) << c.what;
        EXPECT_EQ(resolved.note, c.note) << c.what;
    }

    // A camera's transport stream: 192-byte packets, each a 4-byte time code and then 0x47.
    WideVolume wide;
    auto& builder = wide.builder;
    // Both runs are freed in full, so their length cannot decide and only the packet marks are
    // left to tell them apart.
    for (std::uint64_t first : {65541U, 131077U}) {
        for (std::uint64_t k = 0; k < 3; ++k) {
            builder.set_fat(first + k, 0);
        }
    }
    builder.write_cluster_bytes(131077, 4, bytes_of("\x47"));
    builder.write_cluster_bytes(131077, 196, bytes_of("\x47"));
    builder.write_cluster_bytes(65541, 4, bytes_of("\x47")); // one packet start alone is not enough
    const auto source = builder.source();
    const auto stream = resolve_start(*source, parse_boot(*source), 5, SIZE, false, nullptr, nullptr, "MTS");
    EXPECT_EQ(stream.start, 131077u);
    EXPECT_EQ(stream.note, NOTE_HIGH_SIGNATURE);
}

TEST(Fat32Start, TheScanListsAWindowsDeleteWithItsInferredStart) {
    WideVolume wide;
    auto& builder = wide.builder;
    for (std::uint64_t c = 131077; c < 131080; ++c) {
        builder.set_fat(c, 0);
    }
    const auto placed = builder.add_file(2, "MOVIE   MP4", pattern(1200, 5), u"", 131077);
    builder.set_fat(65541, 0); // a second free candidate...
    // This must come after add_file, which writes its own data to the same cluster. The length 12
    // is passed because the text begins with zero bytes, and the literal is split so that the f of
    // ftyp is not read as part of the hex escape.
    builder.write_cluster_bytes(131077, 0,
                                bytes_of(std::string_view("\0\0\0\x18"
                                                          "ftypmp42",
                                                          12)));
    // The flag clears the upper half of the start cluster as Windows does, so 131077 is stored as
    // 5.
    builder.remove(placed, true);
    const auto result = scanned(builder);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].status, EntryStatus::intact);
    EXPECT_EQ(result.entries[0].notes, std::string(NOTE_CONTIGUOUS) + "; " +
                                           std::string(NOTE_HIGH_SIGNATURE) + "; " +
                                           std::string(NOTE_FIRST_LETTER));

    // 65541 shares the low word 5 with the movie's start, and both are free after this delete. A
    // TXT file has no signature to choose by, so the start stays open and the contiguity note is
    // missing although 700 bytes need two clusters.
    builder.remove(builder.add_file(2, "NOTES   TXT", pattern(700, 6), u"", 65541), true);
    const auto again = scanned(builder);
    const auto* notes = find(again, "\\", "_OTES.TXT");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->status, EntryStatus::unknown);
    EXPECT_EQ(notes->notes, std::string(NOTE_HIGH_UNKNOWN) + "; " + std::string(NOTE_FIRST_LETTER));
}

} // namespace
} // namespace quillmere::fat32
