// The deep scan on real FAT32 and exFAT volumes: volumes quick-formatted by mkfs.fat and mkfs.exfat over
// nested folders, and FAT32 deleted folders whose later cluster lies far from their first. Every entry the
// manifest lists comes back once, with the generator's folder, status and notes, intact files byte for
// byte, and a lookup by reference finds each again without a pass. On the other images the deep scan adds
// nothing: every folder cluster or entry set it finds there is one the ordinary scan read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/deep_checks.hpp"
#include "image/image_checks.hpp"
#include "quillmere/deep.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {
namespace {

class DeepFatAndExfat : public ::testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] std::string relative() const { return GetParam(); }
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture(relative(), true); }
};

TEST_P(DeepFatAndExfat, ListsEveryEntryOnceWithTheGeneratorsFolderStatusAndNotes) {
    const auto& image = scanned();
    std::vector<std::string> problems;
    const auto matches = check_listing(image, problems);
    const auto notes = expected_notes(relative());
    std::size_t deep_rows = 0;
    for (const auto& [row, entry] : matches) {
        const bool found_deep = deep::is_deep_ref(entry->ref);
        deep_rows += row->has_tag("deep") ? 1 : 0;
        if (found_deep != row->has_tag("deep")) {
            problems.push_back(row->path + ": listed by " +
                               (found_deep ? "the deep scan" : "the ordinary scan") + " (" + entry->ref +
                               ")");
        }
        if (const auto expected = notes.find(row->path); expected == notes.end()) {
            problems.push_back(row->path + ": the notes file has no line for it");
        } else if (entry->notes != expected->second) {
            problems.push_back(row->path + ": notes '" + entry->notes + "', expected '" + expected->second +
                               "'");
        }
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    EXPECT_GT(deep_rows, 0u) << "the manifest of " << GetParam() << " has nothing for the deep scan";
}

TEST_P(DeepFatAndExfat, ReadsIntactFilesBackByteForByteAndFindsEachByItsReference) {
    const auto& image = scanned();
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    for (const auto& match : match_entries(image, ignored)) {
        const DeletedEntry& entry = *match.entry;
        if (!deep::is_deep_ref(entry.ref)) {
            continue;
        }
        if (!entry.is_dir && entry.status == EntryStatus::intact) {
            if (auto problem = read_back_problem(image, match)) {
                problems.push_back(*problem);
            }
        }
        const auto located = locate_entry(image.image.volume, entry.ref, image.image.source);
        if (!located || !located->entry) {
            problems.push_back(match.row->path + ": not found again by " + entry.ref);
            continue;
        }
        const DeletedEntry& again = *located->entry;
        // A lookup reads one entry and cannot weigh it against the other files the pass found: a grade the
        // shared-cluster sweep lowered comes back as the entry's own, and must not be offered as settled.
        const bool swept = entry.notes.find("deleted too") != std::string::npos ||
                           entry.notes.find("deleted later") != std::string::npos;
        const bool same_grade = again.status == entry.status && again.notes == entry.notes;
        if (swept && located->settled) {
            problems.push_back(match.row->path + ": its lookup offers a grade the sweep lowered as settled");
        }
        if (again.name != entry.name || again.size_bytes != entry.size_bytes || (!swept && !same_grade) ||
            again.is_dir != entry.is_dir || again.folder != "\\?") {
            problems.push_back(match.row->path + ": found again as " + again.folder + "\\" + again.name +
                               " (" + std::string(to_text(again.status)) + ": " + again.notes + ")");
        }
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
}

// What `recover` does with references whose grade a lookup cannot settle: the ordinary scan with the
// entries they name added and weighed together gives each the grade and notes the deep scan gave it.
TEST_P(DeepFatAndExfat, FoundFromTheirReferencesAndWeighedTogetherTheyGetTheDeepScansGrades) {
    const auto problems = weighed_grade_problems(GetParam());
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepFatAndExfat,
                         ::testing::Values("fat32/formatted.img", "fat32/far_folder.img",
                                           "exfat/formatted.img"),
                         deep_image_name);

// Volumes whose folders the ordinary scan reads whole: the deep scan finds the same folder clusters and
// lists nothing more, not even from the cluster of a deleted text file made to look like folder entries.
TEST(DeepFatAndExfatClean, AddsNothingWhereTheOrdinaryScanReadEveryFolder) {
    for (const std::string name : {"fat32/basic.img", "fat32/clusters4k.img", "fat32/wide.img",
                                   "exfat/basic.img", "exfat/big_clusters.img", "exfat/shared.img"}) {
        const auto added = deep_additions(name);
        EXPECT_TRUE(added.empty()) << name << ":" << joined(added);
    }
}

// A formatted volume's ordinary scan lists nothing: only the deep scan finds the old folders.
TEST(DeepFatAndExfatClean, TheOrdinaryScanOfTheFormattedVolumeStaysEmpty) {
    for (const std::string name : {"fat32/formatted.img", "exfat/formatted.img"}) {
        EXPECT_TRUE(scanned_fixture(name).result.entries.empty()) << name;
    }
}

// On the command line: `scan --deep` lists the lost files with their deep-scan references, and `cat` writes
// the bytes of one from its reference alone; without --deep the list stays as it was.
class DeepFatAndExfatCli : public ::testing::TestWithParam<std::string> {};

TEST_P(DeepFatAndExfatCli, ScanDeepListsWhatCatThenReadsByReference) {
    const std::string kind = GetParam().starts_with("exfat/") ? "deep-exfat:" : "deep-fat:";
    std::size_t read = 0;
    const auto problems = deep_cli_problems(GetParam(), kind, read);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_GT(read, 0u);
}

// `recover --all-intact` of a formatted volume finds nothing without --deep, and with it writes every intact
// file the deep scan finds, byte for byte.
TEST_P(DeepFatAndExfatCli, RecoverAllIntactWithDeepWritesWhatTheDeepScanFinds) {
    const std::string image = (std::filesystem::path(QUILLMERE_FIXTURE_IMAGES) / GetParam()).string();
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "quillmere-test-deep-recover";
    std::filesystem::remove_all(out);
    const auto plain = testing::run_cli({"recover", image, "--all-intact", "--to", out.string()});
    EXPECT_EQ(plain.code, cli::EXIT_OK) << plain.err;
    EXPECT_TRUE(plain.out.empty()) << plain.out;

    const auto deep = testing::run_cli({"recover", image, "--all-intact", "--deep", "--to", out.string()});
    ASSERT_EQ(deep.code, cli::EXIT_OK) << deep.err << deep.out;
    std::map<std::string, std::string> written; // reference -> the path written
    std::istringstream lines(deep.out);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 3U) << line;
        EXPECT_NE(fields[1], "failed") << line;
        written[fields[0]] = fields[2];
    }
    const ScannedImage& scanned = scanned_fixture(GetParam(), true);
    std::vector<std::string> ignored;
    std::size_t intact = 0;
    for (const auto& [row, entry] : match_entries(scanned, ignored)) {
        if (entry->is_dir || entry->status != EntryStatus::intact) {
            continue;
        }
        ++intact;
        const auto path = written.find(entry->ref);
        ASSERT_NE(path, written.end()) << entry->ref;
        std::ifstream file(path->second, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(sha256_hex(std::as_bytes(std::span(bytes))), row->sha256) << row->path;
    }
    EXPECT_GT(intact, 0U);
    EXPECT_EQ(written.size(), intact);
    std::filesystem::remove_all(out);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DeepFatAndExfatCli,
                         ::testing::Values("fat32/formatted.img", "exfat/formatted.img"), deep_image_name);

} // namespace
} // namespace quillmere::test
