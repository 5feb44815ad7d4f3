// The exFAT reader on real volumes made by mkfs.exfat and exfat-fuse (tests/fixtures/exfat): every deleted
// file and folder the generator made is listed once with the manifest's folder, name, size and status,
// the damaged images give exactly the warnings their damage calls for, and intact files come back byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "image/image_checks.hpp"
#include "quillmere/exfat.hpp"

namespace quillmere::test {
namespace {

constexpr std::uint64_t HUGE_PREFIX = 1048576;

// The first chunks of a file over 4 GiB: the whole file is too slow for every test run (the generator's
// digest was checked once through quillmere-cli cat). A sentence when they come back short or as zeros.
std::optional<std::string> huge_start_problem(const ScannedImage& image, const Match& match) {
    try {
        auto chunks =
            read_entry(image.image.volume, *match.entry, no_progress, never_cancel, image.image.source);
        std::uint64_t bytes = 0;
        bool all_zero = true;
        while (auto chunk = chunks->next()) {
            all_zero = all_zero && std::all_of(chunk->begin(), chunk->end(),
                                               [](std::byte value) { return value == std::byte{0}; });
            bytes += chunk->size();
            if (bytes >= HUGE_PREFIX) {
                break;
            }
        }
        if (bytes != HUGE_PREFIX || all_zero) {
            return match.row->path + ": its first " + std::to_string(bytes) + " bytes came back " +
                   (all_zero ? "as zeros" : "short");
        }
    } catch (const std::exception& error) {
        return match.row->path + ": reading " + match.entry->ref + " failed: " + error.what();
    }
    return std::nullopt;
}

class ExfatImage : public testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("exfat/" + GetParam()); }
};

TEST_P(ExfatImage, ListsEveryDeletedEntryOnceAsTheManifestSays) {
    const auto& image = scanned();
    EXPECT_EQ(image.image.volume.file_system, FileSystem::exfat);
    std::vector<std::string> problems;
    const auto matches = check_listing(image, problems);
    for (const auto& [row, entry] : matches) {
        if (row->has_tag("name-cut") && entry->notes.find(exfat::NOTE_NAME_CUT) == std::string::npos) {
            problems.push_back(row->path + ": the cut name is not marked: " + entry->notes);
        }
        if (row->has_tag("fragmented") && row->status == EntryStatus::intact &&
            entry->notes != exfat::NOTE_OLD_CHAIN) {
            problems.push_back(row->path + ": intact in pieces without the old-chain note: " + entry->notes);
        }
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(matches.size(), 0u) << "the manifest of " << GetParam() << " lists no deleted entry";
}

TEST_P(ExfatImage, GivesExactlyTheWarningsItsDamageCallsFor) {
    const auto& image = scanned();
    EXPECT_EQ(image.result.stats.warnings, image.expected_warnings) << GetParam();
}

// Files in one piece and files whose old chain survives whole come back byte for byte; of a file larger
// than 4 GiB only the start is read, to keep the test quick.
TEST_P(ExfatImage, ReadsIntactFilesBackByteForByte) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    int read = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        if (row->status != EntryStatus::intact || row->is_dir) {
            continue;
        }
        const Match match{row, entry};
        if (auto problem =
                row->has_tag("huge") ? huge_start_problem(image, match) : read_back_problem(image, match)) {
            problems.push_back(std::move(*problem));
        }
        ++read;
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(read, 0) << GetParam() << " has no intact file to read back";
}

// A file in pieces whose chain is gone is refused with the note's sentence, never read as a guess. (One
// whose chain was kept is read along it even when a cluster is in use again: its status says so.)
TEST_P(ExfatImage, RefusesFilesWhoseChainIsGone) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        if (!row->has_tag("fragmented") || row->has_tag("chain-kept") ||
            row->status != EntryStatus::unknown) {
            continue;
        }
        try {
            read_back(image, *entry);
            ADD_FAILURE() << row->path << ": bytes were handed out";
        } catch (const ReaderError& error) {
            EXPECT_EQ(error.what(), exfat::NOTE_CHAIN_GONE) << row->path;
        }
    }
}

// basic and big_clusters: one of every kind of deleted entry with 4 KiB and 32 KiB clusters; bad_bitmap,
// double_claim, dir_loop, torn_set, bad_boot (its boot sector wiped, read through the backup boot region):
// basic with one kind of damage each; huge: a deleted file over 4 GiB; shared: deleted files whose clusters
// a later deleted file took.
INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatImage,
                         testing::Values("basic.img", "big_clusters.img", "bad_bitmap.img",
                                         "double_claim.img", "dir_loop.img", "torn_set.img", "huge.img",
                                         "shared.img", "bad_boot.img"),
                         image_test_name);

// The parts' clusters are free in the bitmap, but the download written after them holds its bytes there:
// each part names how many of its clusters the download took (the generator's notes file), and no file
// that shares no cluster is said to have lost one.
TEST(ExfatSharedImage, NamesTheLaterFileThatTookTheClusters) {
    const auto& image = scanned_fixture("exfat/shared.img");
    std::ifstream file(std::filesystem::path(QUILLMERE_FIXTURES) / "exfat/shared.img.notes.tsv",
                       std::ios::binary);
    std::map<std::string, std::string> notes;
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        notes[line.substr(0, tab)] = line.substr(tab + 1) == "-" ? "" : line.substr(tab + 1);
    }
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    int taken = 0;
    for (const auto& [row, entry] : match_entries(image, ignored)) {
        const auto expected = notes.find(row->path);
        if (expected == notes.end()) {
            problems.push_back(row->path + ": the notes file has no line for it");
            continue;
        }
        if (expected->second.empty()) {
            if (entry->notes.find("deleted later") != std::string::npos) {
                problems.push_back(row->path + ": shares no cluster, yet: " + entry->notes);
            }
            continue;
        }
        ++taken;
        if (entry->notes != expected->second) {
            problems.push_back(row->path + ": notes '" + entry->notes + "', expected '" + expected->second +
                               "'");
        }
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_EQ(taken, 6);
}

} // namespace
} // namespace quillmere::test
