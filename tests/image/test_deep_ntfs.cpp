// The deep scan on real NTFS volumes (tests/fixtures/ntfs): volumes quick-formatted by mkntfs over nested
// folders, then given one new file; one kept its cluster size, two were written with 1024- and 8192-byte
// clusters and formatted with 4096-byte ones, and on one the old table had grown into the middle of the
// volume. Every old record that survived comes back once, with the
// generator's folder (a folder whose record the new table took keeps its children under
// "\?\(folder record N)") and status, intact files byte for byte, and a lookup by reference finds each
// again without a pass. On the other NTFS images the deep scan adds nothing: every record it finds there is
// today's table's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/deep_checks.hpp"
#include "image/image_checks.hpp"
#include "quillmere/deep.hpp"

namespace quillmere::test {
namespace {

constexpr std::string_view FORMATTED = "ntfs/formatted.img";
constexpr std::string_view FROM_SMALLER_CLUSTERS = "ntfs/formatted_1k_to_4k.img";
constexpr std::string_view FROM_LARGER_CLUSTERS = "ntfs/formatted_8k_to_4k.img";
constexpr std::string_view GROWN_TABLE = "ntfs/formatted_grown_table.img";

class DeepNtfs : public ::testing::TestWithParam<std::string> {};

INSTANTIATE_TEST_SUITE_P(Formatted, DeepNtfs,
                         ::testing::Values(std::string(FORMATTED), std::string(FROM_SMALLER_CLUSTERS),
                                           std::string(FROM_LARGER_CLUSTERS), std::string(GROWN_TABLE)),
                         deep_image_name);

TEST_P(DeepNtfs, ListsEverySurvivingOldRecordOnceWithItsFolderStatusAndNote) {
    const ScannedImage& image = scanned_fixture(std::string(GetParam()), true);
    std::vector<std::string> problems;
    const auto matches = check_listing(image, problems);
    for (const auto& [row, entry] : matches) {
        if (!deep::is_deep_ref(entry->ref) || !row->has_tag("deep")) {
            problems.push_back(row->path + ": listed as " + entry->ref);
        }
        if (!entry->notes.ends_with(deep::NOTE_OLD_RECORD)) {
            problems.push_back(row->path + ": notes '" + entry->notes + "'");
        }
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_FALSE(matches.empty());
    EXPECT_TRUE(image.result.stats.warnings.empty()) << joined(image.result.stats.warnings);
}

TEST_P(DeepNtfs, ReadsIntactFilesBackByteForByteAndFindsEachByItsReference) {
    const ScannedImage& image = scanned_fixture(std::string(GetParam()), true);
    std::vector<std::string> ignored;
    std::vector<std::string> problems;
    std::size_t read = 0;
    for (const auto& match : match_entries(image, ignored)) {
        const DeletedEntry& entry = *match.entry;
        if (!entry.is_dir && entry.status == EntryStatus::intact) {
            if (auto problem = read_back_problem(image, match)) {
                problems.push_back(*problem);
            }
            ++read;
        }
        const auto located = locate_entry(image.image.volume, entry.ref, image.image.source);
        if (!located || !located->entry) {
            problems.push_back(match.row->path + ": not found again by " + entry.ref);
            continue;
        }
        const DeletedEntry& again = *located->entry;
        if (again.name != entry.name || again.size_bytes != entry.size_bytes ||
            again.status != entry.status || again.notes != entry.notes || again.is_dir != entry.is_dir ||
            again.folder != "\\?") {
            problems.push_back(match.row->path + ": found again as " + again.folder + "\\" + again.name +
                               " (" + std::string(to_text(again.status)) + ": " + again.notes + ")");
        }
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_GT(read, 0u);
}

// What `recover` does when a lookup cannot settle a grade: the ordinary scan with the entries the references
// name added gives each the deep scan's grade and notes.
TEST_P(DeepNtfs, FoundFromTheirReferencesAndWeighedTogetherTheyGetTheDeepScansGrades) {
    const auto problems = weighed_grade_problems(std::string(GetParam()));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Records that count clusters of another size than today's: each file laid out in clusters says so, and
// one whose pieces cannot be placed in today's larger clusters is "unknown" and is not read, rather than
// read from the places its old cluster numbers give in today's clusters (other files' bytes, or zeros).
TEST(DeepNtfsOtherClusters, FilesSayTheirOldClusterSizeAndThoseThatCannotBePlacedAreNotRead) {
    const struct {
        std::string_view volume;
        std::string_view read_note;
        bool some_not_placed;
    } cases[] = {
        {FROM_SMALLER_CLUSTERS,
         "its record counts clusters of 1,024 bytes, the volume's are 4,096 bytes since a format", true},
        {FROM_LARGER_CLUSTERS,
         "its record counts clusters of 8,192 bytes, the volume's are 4,096 bytes since a format", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.volume);
        const ScannedImage& image = scanned_fixture(std::string(test.volume), true);
        std::vector<std::string> ignored;
        std::size_t not_placed = 0;
        for (const auto& match : match_entries(image, ignored)) {
            const DeletedEntry& entry = *match.entry;
            if (entry.is_dir || !match.row->has_tag("nonresident")) {
                EXPECT_EQ(entry.notes.find(test.read_note), std::string::npos) << match.row->path;
                continue;
            }
            EXPECT_NE(entry.notes.find(test.read_note), std::string::npos)
                << match.row->path << ": " << entry.notes;
            if (entry.notes.find("do not begin on today's clusters: not read") == std::string::npos) {
                continue;
            }
            ++not_placed;
            EXPECT_EQ(entry.status, EntryStatus::unknown) << match.row->path;
            auto chunks =
                read_entry(image.image.volume, entry, no_progress, never_cancel, image.image.source);
            EXPECT_THROW((void)chunks->next(), ReaderError) << match.row->path;
        }
        EXPECT_EQ(not_placed > 0, test.some_not_placed);
    }
}

// A reference whose record changed (here: another record number, as if the slot now held another file)
// finds nothing, and reading it is refused with a sentence rather than giving another file's bytes.
TEST(DeepNtfs, AReferenceToARecordThatChangedFindsNothingAndReadsNothing) {
    const ScannedImage& image = scanned_fixture(std::string(FORMATTED), true);
    std::vector<std::string> ignored;
    const auto matches = match_entries(image, ignored);
    ASSERT_FALSE(matches.empty());
    const std::string ref = matches.front().entry->ref;
    const std::size_t record_colon = ref.find(':', std::string("deep-ntfs:").size());
    const std::size_t sequence_colon = ref.find(':', record_colon + 1);
    const std::string changed = ref.substr(0, record_colon + 1) + "999999" + ref.substr(sequence_colon);
    const auto located = locate_entry(image.image.volume, changed, image.image.source);
    ASSERT_TRUE(located.has_value());
    EXPECT_FALSE(located->entry.has_value());
    DeletedEntry entry = *matches.front().entry;
    entry.ref = changed;
    auto chunks = read_entry(image.image.volume, entry, no_progress, never_cancel, image.image.source);
    try {
        (void)chunks->next();
        ADD_FAILURE() << "read " << changed;
    } catch (const ReaderError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "The entry " + changed + " has changed since the deep scan. Run the deep scan again.");
    }
}

// Volumes whose records all lie in today's table: the deep scan lists nothing more.
TEST(DeepNtfsClean, AddsNothingWhereEveryRecordIsTodaysTable) {
    for (const std::string name : {"basic.img", "sample.img", "attribute_lists.img", "streams.img"}) {
        const auto added = deep_additions("ntfs/" + name);
        EXPECT_TRUE(added.empty()) << name << ":" << joined(added);
    }
}

// The formatted volume's ordinary scan lists nothing; on the command line `scan --deep` lists the old
// files and `cat` writes each intact one from its reference alone.
TEST_P(DeepNtfs, OnTheCommandLineScanDeepListsWhatCatThenReadsByReference) {
    EXPECT_TRUE(scanned_fixture(std::string(GetParam())).result.entries.empty());
    std::size_t read = 0;
    const auto problems = deep_cli_problems(std::string(GetParam()), "deep-ntfs:", read);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_GT(read, 0u);
}

} // namespace
} // namespace quillmere::test
