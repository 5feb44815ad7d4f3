// The NTFS reader on real volumes made by mkntfs and ntfs-3g (tests/fixtures/ntfs): every deleted file and
// folder the generator made is listed once with the manifest's folder, size and status, the damaged images
// give exactly the warnings their damage calls for, and intact files come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/image_checks.hpp"

namespace quillmere::test {
namespace {

constexpr std::string_view COMPRESSED_REFUSAL = "compressed files are not supported in this version";

class NtfsImage : public testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("ntfs/" + GetParam()); }
};

TEST_P(NtfsImage, ListsEveryDeletedEntryOnceAsTheManifestSays) {
    const auto& image = scanned();
    EXPECT_EQ(image.image.volume.file_system, FileSystem::ntfs);
    std::vector<std::string> problems;
    const auto matches = check_listing(image, problems);
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(matches.size(), 0u) << "the manifest of " << GetParam() << " lists no deleted entry";
}

TEST_P(NtfsImage, GivesExactlyTheWarningsItsDamageCallsFor) {
    const auto& image = scanned();
    EXPECT_EQ(image.result.stats.warnings, image.expected_warnings) << GetParam();
}

// The generator deletes the files it means to stay intact, and the sparse one, after its last write, so
// their bytes are still on the volume: holes must come back as zeros, and the runs of a fragmented file in
// their order.
TEST_P(NtfsImage, ReadsIntactAndSparseFilesBackByteForByte) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    int read = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        const bool wanted =
            (row->status == EntryStatus::intact || row->has_tag("sparse")) && !row->has_tag("past-end");
        if (!wanted || row->is_dir) {
            continue;
        }
        if (auto problem = read_back_problem(image, {row, entry})) {
            problems.push_back(std::move(*problem));
        }
        ++read;
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(read, 0) << GetParam() << " has no intact file to read back";
}

TEST_P(NtfsImage, RefusesToHandOutCompressedBytes) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        if (!row->has_tag("compressed")) {
            continue;
        }
        try {
            read_back(image, *entry);
            ADD_FAILURE() << row->path << ": compressed bytes were handed out";
        } catch (const ReaderError& error) {
            EXPECT_EQ(error.what(), COMPRESSED_REFUSAL) << row->path;
        }
    }
}

// A file stored past the end of a short image is never handed out as the zeros that lie beyond it.
TEST_P(NtfsImage, RefusesToReadFilesStoredPastTheEndOfTheImage) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        if (!row->has_tag("past-end") || row->has_tag("compressed")) {
            continue;
        }
        EXPECT_NE(entry->notes.find("stored past the end of the image"), std::string::npos) << row->path;
        try {
            read_back(image, *entry);
            ADD_FAILURE() << row->path << ": bytes from past the end of the image were handed out";
        } catch (const ReaderError& error) {
            EXPECT_TRUE(std::string_view(error.what()).starts_with("the image ends at 8,388,608 bytes"))
                << row->path << ": " << error.what();
        }
    }
}

// basic: one of every kind of deleted entry; torn_records, bad_bitmap, short_mft: basic with one kind of
// damage each; truncated: basic cut off halfway; sample: the README's volume with 4096-byte clusters;
// shared: deleted files whose clusters a later deleted file took; attribute_lists: a folder and deleted
// files described in several records; streams: deleted files and a folder with named streams;
// stream_pieces: a deleted file's named stream in hundreds of pieces over extension records; big_folder:
// a live folder of 20,000 entries and a deleted one, both with their names in extension records.
INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsImage,
                         testing::Values("basic.img", "torn_records.img", "bad_bitmap.img", "short_mft.img",
                                         "truncated.img", "sample.img", "shared.img", "attribute_lists.img",
                                         "streams.img", "stream_pieces.img", "big_folder.img"),
                         image_test_name);

// fragments: a deleted film in thousands of runs over extension records, written into the gaps that deleted
// small files left; nameless: the same made smaller, the film's name lost with the extension record that held
// it; zeroed_records: basic with a stretch of deleted files' records read as zeros.
INSTANTIATE_TEST_SUITE_P(Fragments, NtfsImage,
                         testing::Values("fragments.img", "nameless.img", "zeroed_records.img"),
                         image_test_name);

// The cases the fixtures were made for, pinned by name so that a regenerated manifest cannot quietly
// drop one.
TEST(NtfsBasicImage, HoldsEveryCaseTheGeneratorWasAskedFor) {
    const auto rows =
        read_manifest(std::filesystem::path(QUILLMERE_FIXTURES) / "ntfs/basic.img.manifest.tsv");
    auto deleted_with = [&rows](std::string_view tag, std::optional<EntryStatus> status) {
        for (const auto& row : rows) {
            if (row.deleted && (tag.empty() || row.has_tag(tag)) && (!status || row.status == status)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(deleted_with("resident", EntryStatus::intact));
    EXPECT_TRUE(deleted_with("nonresident", EntryStatus::intact));
    EXPECT_TRUE(deleted_with("fragmented", EntryStatus::intact));
    EXPECT_TRUE(deleted_with("sparse", EntryStatus::unknown));
    EXPECT_TRUE(deleted_with("compressed", EntryStatus::unknown));
    EXPECT_TRUE(deleted_with("unicode", EntryStatus::intact));
    EXPECT_TRUE(deleted_with("empty", EntryStatus::intact));
    EXPECT_TRUE(deleted_with("", EntryStatus::partly_overwritten));
    EXPECT_TRUE(deleted_with("", EntryStatus::overwritten));
    bool lost_parent = false;
    int deleted_folders = 0;
    for (const auto& row : rows) {
        lost_parent = lost_parent || (row.deleted && row.folder.starts_with("\\?"));
        deleted_folders += row.deleted && row.is_dir ? 1 : 0;
    }
    EXPECT_TRUE(lost_parent);
    EXPECT_GE(deleted_folders, 3);
}

// The parts' clusters are free in $Bitmap, but the download written after them holds its bytes there.
TEST(NtfsSharedImage, NamesTheLaterFileThatTookTheClusters) {
    const auto& image = scanned_fixture("ntfs/shared.img");
    int parts = 0;
    for (const auto& entry : image.result.entries) {
        if (!entry.name.starts_with("part-")) {
            continue;
        }
        ++parts;
        EXPECT_NE(entry.status, EntryStatus::intact) << entry.name;
        EXPECT_NE(entry.notes.find("clusters taken by a file deleted later (setup-download.exe)"),
                  std::string::npos)
            << entry.name << ": " << entry.notes;
    }
    EXPECT_EQ(parts, 6);
}

// The cases the attribute-list volume was made for: a deleted file in hundreds of runs spread over
// extension records, a deleted sparse one, and children of a live folder whose name lives in an extension
// record, listed under that folder's path.
TEST(NtfsAttributeListImage, HoldsEveryCaseTheGeneratorWasAskedFor) {
    const auto& image = scanned_fixture("ntfs/attribute_lists.img");
    std::vector<std::string> ignored;
    bool spread = false;
    bool sparse = false;
    int in_long_named_folder = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        spread = spread || (row->has_tag("fragmented") && row->status == EntryStatus::intact);
        sparse = sparse || row->has_tag("sparse");
        in_long_named_folder += entry->folder.size() > 200 && !entry->folder.starts_with("\\?") ? 1 : 0;
    }
    EXPECT_TRUE(spread);
    EXPECT_TRUE(sparse);
    EXPECT_GE(in_long_named_folder, 4);
}

// The cases the mail volume was made for, pinned so that a regenerated manifest cannot quietly drop one:
// deleted messages of the inbox (20,000 entries, its name in an extension record) listed under its path,
// those of a deleted folder inside it one level further down, and the deleted old account (its name in an
// extension record too) listed itself, with its messages under its path.
TEST(NtfsBigFolderImage, ListsChildrenUnderFoldersWhoseNamesMovedOut) {
    const auto& image = scanned_fixture("ntfs/big_folder.img");
    std::map<std::string, int> files_in;
    bool old_account = false;
    for (const auto& entry : image.result.entries) {
        if (entry.is_dir) {
            old_account = old_account || (entry.folder == "\\Mail" && entry.name == "Old account");
        } else {
            ++files_in[entry.folder];
        }
    }
    EXPECT_EQ(files_in["\\Mail\\Inbox"], 500);
    EXPECT_EQ(files_in["\\Mail\\Inbox\\Junk"], 24);
    EXPECT_EQ(files_in["\\Mail\\Old account"], 2000);
    EXPECT_TRUE(old_account);
}

// The cases the stream volumes were made for, pinned so that a regenerated manifest cannot quietly drop
// one: a deleted folder's streams listed beside it, and a stream in hundreds of runs over extension
// records, intact (the listing and read-back tests then hold them to the manifest).
TEST(NtfsStreamImages, HoldEveryCaseTheGeneratorWasAskedFor) {
    const auto& streams = scanned_fixture("ntfs/streams.img");
    int folder_streams = 0;
    for (const auto& entry : streams.result.entries) {
        folder_streams += entry.name.starts_with("Albums:") && entry.folder == "\\" ? 1 : 0;
    }
    EXPECT_EQ(folder_streams, 2);
    const auto& pieces = scanned_fixture("ntfs/stream_pieces.img");
    std::vector<std::string> ignored;
    bool spread = false;
    for (const auto& [row, entry] : match_entries(pieces, ignored)) {
        spread = spread || (row->has_tag("stream") && row->has_tag("fragmented") &&
                            row->status == EntryStatus::intact && entry->status == EntryStatus::intact);
    }
    EXPECT_TRUE(spread);
}

// The film took the clusters of half the deleted small files and was deleted after them: it comes back whole
// from its extension records, every small file it wrote over names it, and those in the gaps it left stay
// intact (the read-back test holds their bytes to the manifest).
TEST(NtfsFragmentsImage, GradesTheSmallFilesByTheFilmWrittenIntoTheirGaps) {
    const auto& image = scanned_fixture("ntfs/fragments.img");
    std::vector<std::string> ignored;
    bool film = false;
    int written_over = 0;
    int left = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        if (row->path == "\\Videos\\film.mp4") {
            film = row->has_tag("fragmented") && entry->status == EntryStatus::intact;
        }
        if (!row->path.starts_with("\\Small\\")) {
            continue;
        }
        if (entry->status == EntryStatus::intact) {
            ++left;
            continue;
        }
        ++written_over;
        EXPECT_NE(entry->notes.find("taken by a file deleted later (film.mp4)"), std::string::npos)
            << row->path << ": " << entry->notes;
    }
    EXPECT_TRUE(film);
    EXPECT_GT(written_over, 1000);
    EXPECT_GT(left, 0);
}

// The clip's name lay in an extension record that was emptied when it was deleted: it is listed by its
// record number under "\?" with a note that says so, reads back whole from its other extension records
// (the read-back test holds it to the manifest), and every small file it wrote over names it.
TEST(NtfsNamelessImage, ListsTheFileWhoseNameIsLostAndGradesWhatItTook) {
    const auto& image = scanned_fixture("ntfs/nameless.img");
    std::vector<std::string> ignored;
    const auto matches = match_entries(image, ignored);
    const auto clip = std::find_if(matches.begin(), matches.end(), [](const Match& match) {
        return match.row->path == "\\Videos\\clip.mp4";
    });
    ASSERT_NE(clip, matches.end());
    EXPECT_EQ(clip->entry->folder, "\\?");
    EXPECT_EQ(clip->entry->status, EntryStatus::intact);
    EXPECT_TRUE(clip->entry->notes.starts_with("the file's name was in record ")) << clip->entry->notes;
    EXPECT_NE(clip->entry->notes.find(", which no longer holds it"), std::string::npos) << clip->entry->notes;
    const std::string taken = "taken by a file deleted later (" + clip->entry->name + ")";
    int written_over = 0;
    for (const auto& [row, entry] : matches) {
        if (row != clip->row && entry->status != EntryStatus::intact) {
            ++written_over;
            EXPECT_NE(entry->notes.find(taken), std::string::npos) << row->path << ": " << entry->notes;
        }
    }
    EXPECT_GT(written_over, 400);
}

// Asked for every stream, the scan lists the Zone.Identifier stream too, with a reference that names it,
// and reads it back byte for byte.
TEST(NtfsStreamsImage, ListsZoneIdentifierStreamsOnlyWhenAsked) {
    const auto& image = scanned_fixture("ntfs/streams.img");
    const ScanResult every =
        scan_volume(image.image.volume, no_progress, never_cancel, image.image.source, false, true);
    EXPECT_EQ(every.entries.size(), image.result.entries.size() + 1);
    int zone_rows = 0;
    for (const auto& row : image.rows) {
        if (!row.has_tag("zone-identifier")) {
            continue;
        }
        ++zone_rows;
        const auto found =
            std::find_if(every.entries.begin(), every.entries.end(), [&row](const auto& entry) {
                return shown_path(entry.folder, entry.name) == row.path;
            });
        ASSERT_NE(found, every.entries.end()) << row.path;
        EXPECT_TRUE(found->ref.ends_with(":Zone.Identifier")) << found->ref;
        EXPECT_TRUE(is_zone_identifier_stream(*found));
        const ReadBack back = read_back(image, *found);
        EXPECT_EQ(back.sha256, row.sha256) << row.path;
    }
    EXPECT_EQ(zone_rows, 1);
    for (const auto& entry : image.result.entries) {
        EXPECT_FALSE(is_zone_identifier_stream(entry)) << entry.name;
    }
}

} // namespace
} // namespace quillmere::test
