// Finding one exFAT entry from its reference without a scan, on every exFAT fixture (the damaged ones
// included): each listed entry comes back as the scan lists it, references the scan never gives find
// nothing, a set changed since the scan is refused as the data read refuses it, and `cat` writes the
// entry's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_checks.hpp"
#include "quillmere/exfat.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {
namespace {

class ExfatLocate : public ::testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("exfat/" + GetParam()); }
};

TEST_P(ExfatLocate, FindsEveryListedEntryAsTheScanListsIt) {
    std::size_t unsettled = 0;
    const auto problems = locate_problems(scanned(), unsettled);
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
}

TEST_P(ExfatLocate, FindsNothingWhereTheScanListsNothing) {
    const auto& image = scanned();
    ASSERT_FALSE(image.result.entries.empty());
    const std::string listed = image.result.entries.front().ref;
    const exfat::EntryRef parsed = exfat::parse_ref(listed);
    const std::string tail = ":" + std::to_string(parsed.first_cluster) + ":" + std::to_string(parsed.size);
    const std::string stream = std::to_string(parsed.stream_offset);
    for (const std::string& ref :
         {"exfat:0" + listed.substr(6), listed + ":1", " " + listed, std::string("exfat:1:2") + tail,
          "exfat:99999999999:" + stream + tail, std::string("fat:5:5"), std::string("exfat:x:1:2:3")}) {
        const auto located = locate_entry(image.image.volume, ref, image.image.source);
        ASSERT_TRUE(located.has_value()) << ref;
        EXPECT_FALSE(located->entry.has_value())
            << GetParam() << ": '" << ref << "' found " << located->entry->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ExfatLocate,
                         ::testing::Values("basic.img", "big_clusters.img", "bad_bitmap.img",
                                           "double_claim.img", "dir_loop.img", "torn_set.img", "huge.img",
                                           "shared.img"),
                         image_test_name);

// The volume's bytes in memory with the bits `flip` of the byte at `offset` turned over.
std::shared_ptr<BlockSource> with_byte_changed(const ScannedImage& image, std::uint64_t offset,
                                               std::uint8_t flip) {
    BlockSource& source = *image.image.source;
    std::vector<std::byte> bytes = source.read_at(0, source.size());
    bytes.at(offset) ^= std::byte{flip};
    return bytes_source(std::move(bytes));
}

TEST(ExfatLocateChanged, RefusesASetChangedSinceTheScan) {
    const auto& image = scanned_fixture("exfat/basic.img");
    const DeletedEntry* file = nullptr;
    for (const auto& entry : image.result.entries) {
        if (!entry.is_dir && entry.size_bytes > 0) {
            file = &entry;
            break;
        }
    }
    ASSERT_NE(file, nullptr);
    const exfat::EntryRef parsed = exfat::parse_ref(file->ref);
    struct Case {
        std::uint64_t offset;
        std::uint8_t flip;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        // The stream's first cluster, then its length: the set now points at other bytes.
        {parsed.stream_offset + 20, 0x01,
         "The entry " + file->ref + " changed since the scan. Scan the drive again."},
        {parsed.stream_offset + 24, 0x01,
         "The entry " + file->ref + " changed since the scan. Scan the drive again."},
        // The file entry in use again, and its stream reused by another entry.
        {parsed.primary_offset, 0x80,
         "The entry " + file->ref + " is not a deleted file any more. Scan the drive again."},
        {parsed.stream_offset, 0x80,
         "The entry " + file->ref + " is not a deleted file any more. Scan the drive again."},
    };
    for (const Case& change : cases) {
        const auto changed = with_byte_changed(image, change.offset, change.flip);
        try {
            (void)locate_entry(image.image.volume, file->ref, changed);
            ADD_FAILURE() << "byte " << change.offset << ": the changed set was not refused";
        } catch (const ScanError& error) {
            EXPECT_EQ(error.what(), change.sentence);
        }
    }
}

// `cat` of a file inside a deleted folder writes exactly the manifest's bytes.
TEST(ExfatLocateCat, WritesTheEntryBytes) {
    const auto& image = scanned_fixture("exfat/basic.img");
    std::vector<std::string> problems;
    const auto matches = match_entries(image, problems);
    const Match* chosen = nullptr;
    for (const Match& match : matches) {
        if (!match.entry->is_dir && match.entry->folder != "\\" &&
            match.entry->status == EntryStatus::intact && match.row->sha256 != "-") {
            chosen = &match;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr);
    const auto run = testing::run_cli({"cat", image.image.volume.device_path, chosen->entry->ref});
    EXPECT_EQ(run.code, 0) << run.err;
    Sha256 digest;
    digest.update(run.out);
    EXPECT_EQ(digest.hex_digest(), chosen->row->sha256) << chosen->entry->ref;
}

} // namespace
} // namespace quillmere::test
