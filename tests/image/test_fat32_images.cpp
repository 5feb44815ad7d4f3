// The FAT32 reader on real volumes made by mkfs.fat and mtools (tests/fixtures/fat32): every deleted file
// and folder the generator made is listed once with the manifest's folder, name, size and status and the
// notes the generator expects, the damaged images give exactly the warnings their damage calls for, and
// intact files come back byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "image/image_checks.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {
namespace {

constexpr std::uint64_t MIB = 1048576;

class Fat32Image : public testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] std::string relative() const { return "fat32/" + GetParam(); }
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture(relative()); }
};

TEST_P(Fat32Image, ListsEveryDeletedEntryOnceAsTheManifestSays) {
    const auto& image = scanned();
    EXPECT_EQ(image.image.volume.file_system, FileSystem::fat32);
    std::vector<std::string> problems;
    const auto matches = check_listing(image, problems);
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(matches.size(), 0u) << "the manifest of " << GetParam() << " lists no deleted entry";
}

TEST_P(Fat32Image, GivesEachEntryTheNotesTheGeneratorExpects) {
    const auto& image = scanned();
    const auto notes = expected_notes(relative());
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        const auto expected = notes.find(row->path);
        if (expected == notes.end()) {
            problems.push_back(row->path + ": the notes file has no line for it");
        } else if (entry->notes != expected->second) {
            problems.push_back(row->path + ": notes '" + entry->notes + "', expected '" + expected->second +
                               "'");
        }
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
}

TEST_P(Fat32Image, GivesExactlyTheWarningsItsDamageCallsFor) {
    const auto& image = scanned();
    EXPECT_EQ(image.result.stats.warnings, image.expected_warnings) << GetParam();
}

// The generator deletes the files it means to stay intact after its last write, so their bytes are still
// there in the run the reader assumes. Files that were not stored in one run ("fragmented") are intact by
// the table alone, and not read back; pieces whose clusters a later file took (tag "reused") are no longer
// graded intact.
TEST_P(Fat32Image, ReadsIntactFilesBackByteForByte) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    int read = 0;
    int huge = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        huge += row->has_tag("huge") ? 1 : 0;
        if (row->status != EntryStatus::intact || row->is_dir || row->has_tag("reused") ||
            row->has_tag("fragmented") || row->has_tag("huge")) {
            continue;
        }
        if (auto problem = read_back_problem(image, {row, entry})) {
            problems.push_back(std::move(*problem));
        }
        ++read;
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(read + huge, 0) << GetParam() << " has no intact file to read back";
}

// basic: one of every kind of deleted entry on 512-byte clusters; clusters4k: 4 KiB clusters; wide: cluster
// numbers above 65535 with Windows-style deletes; candidates: starts that only the file's run or its type's
// first bytes settle; scattered: a file written into deleted files' gaps and deleted in turn; fat_loop,
// dir_loop, cross_link, truncated, foreign_name, fat_copies, joined_chains, bad_boot (its boot sector wiped,
// read through the backup copy): basic with one kind of damage each; huge: a deleted file of 4,294,967,295
// bytes.
INSTANTIATE_TEST_SUITE_P(Fixtures, Fat32Image,
                         testing::Values("basic.img", "clusters4k.img", "wide.img", "candidates.img",
                                         "scattered.img", "fat_loop.img", "dir_loop.img", "cross_link.img",
                                         "truncated.img", "foreign_name.img", "fat_copies.img",
                                         "joined_chains.img", "bad_boot.img", "huge.img"),
                         image_test_name);

// The largest file FAT32 can record: its start is found by its type's first bytes, and its first chunk reads
// back (the rest is zeros, which the manifest's digest covers; reading 4 GiB is left to the generator's
// check).
TEST(Fat32HugeImage, ReadsTheStartOfTheLargestFileFat32CanRecord) {
    const auto& image = scanned_fixture("fat32/huge.img");
    std::vector<std::string> ignored;
    const auto matches = match_entries(image, ignored);
    const Match* huge = nullptr;
    for (const auto& match : matches) {
        huge = match.row->has_tag("huge") ? &match : huge;
    }
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->entry->size_bytes, 4294967295u);
    EXPECT_EQ(huge->entry->status, EntryStatus::intact);
    auto chunks = read_entry(image.image.volume, *huge->entry, no_progress, never_cancel, image.image.source);
    const auto first = chunks->next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), MIB);
    const std::string head(reinterpret_cast<const char*>(first->data()) + 4, 8);
    EXPECT_EQ(head, "ftypmp42");
}

// The cases the fixtures were made for, pinned by name so that a regenerated manifest cannot quietly drop
// one.
TEST(Fat32BasicImage, HoldsEveryCaseTheGeneratorWasAskedFor) {
    const auto rows =
        read_manifest(std::filesystem::path(QUILLMERE_FIXTURES) / "fat32/basic.img.manifest.tsv");
    std::map<std::string, const ManifestRow*> by_path;
    for (const auto& row : rows) {
        by_path[row.path] = &row;
    }
    const auto deleted = [&](const std::string& path, EntryStatus status) {
        const auto found = by_path.find(path);
        return found != by_path.end() && found->second->deleted && found->second->status == status;
    };
    EXPECT_TRUE(deleted("\\OLDNOTE.TXT", EntryStatus::intact));
    EXPECT_TRUE(deleted("\\Documents\\\xF0\x9F\x93\xB7 snapshot 2024.jpg", EntryStatus::intact));
    EXPECT_TRUE(deleted("\\Projects\\Apollo\\Specs\\Drafts\\draft one.txt", EntryStatus::intact));
    EXPECT_TRUE(deleted("\\Reuse\\photo-old.jpg", EntryStatus::overwritten));
    EXPECT_TRUE(deleted("\\Reuse\\budget.xls", EntryStatus::partly_overwritten));
    EXPECT_TRUE(deleted("\\Frag\\fragmented.bin", EntryStatus::partly_overwritten));
    EXPECT_TRUE(deleted("\\Documents\\empty.txt", EntryStatus::unknown));
    EXPECT_TRUE(deleted("\\Album 2024\\Holiday picture 039.jpg", EntryStatus::intact));
    EXPECT_TRUE(deleted("\\Other\\lookalike.txt", EntryStatus::intact));
}

} // namespace
} // namespace quillmere::test
