// The NTFS reader on real volumes made by mkntfs and ntfs-3g (tests/fixtures/ntfs): every deleted file and
// folder the generator made is listed once with the manifest's folder, size and status, the damaged images
// give exactly the warnings their damage calls for, and intact files come back byte for byte.
#include <gtest/gtest.h>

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
// shared: deleted files whose clusters a later deleted file took.
INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsImage,
                         testing::Values("basic.img", "torn_records.img", "bad_bitmap.img", "short_mft.img",
                                         "truncated.img", "sample.img", "shared.img"),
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

} // namespace
} // namespace quillmere::test
