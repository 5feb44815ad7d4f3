// Finding one FAT32 entry from its reference without a scan, on every FAT32 fixture (the damaged ones
// included): each listed entry comes back as the scan lists it, references the scan never gives find
// nothing, a slot changed since the scan is refused as the data read refuses it, and `cat` and `recover`
// write the entries' bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/image_checks.hpp"
#include "quillmere/fat32.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {
namespace {

// Checks that a reference taken from a FAT32 scan is enough to reach its entry again, first
// through locate_entry and then through the command line. The tests start from the ScannedImage
// that scanned_fixture returns. The parameterised ones run on a list of images, the others on
// basic.img alone. The change test patches a copy in memory, so the fixture stays as scanned,
// while the cat and recover tests run the program on the image's device path and judge the bytes
// by the manifest's SHA-256.
class Fat32Locate : public ::testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("fat32/" + GetParam()); }
};

TEST_P(Fat32Locate, FindsEveryListedEntryAsTheScanListsIt) {
    std::size_t unsettled = 0;
    const auto problems = locate_problems(scanned(), unsettled);
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
}

TEST_P(Fat32Locate, FindsNothingWhereTheScanListsNothing) {
    const auto& image = scanned();
    ASSERT_FALSE(image.result.entries.empty());
    const std::string listed = image.result.entries.front().ref;
    const fat32::FatRef parsed = fat32::parse_ref(listed);
    // Rebuilds the start of the listed reference so that rest is whatever follows the slot index.
    // The cut fits because the scan writes both numbers in plain decimal.
    const std::string place =
        "fat:" + std::to_string(parsed.dir_cluster) + ":" + std::to_string(parsed.index);
    const std::string rest = listed.substr(place.size());
    // With a place of fat:5:3 the second reference starts with fat:05:3: the same number spelled
    // differently, which must not match. The others lack the rest, carry extra text, name cluster
    // 1 (FAT32 data clusters start at 2) or a very high one, use the NTFS form, or hold no number.
    for (const std::string& ref :
         {place, "fat:0" + place.substr(4) + rest, listed + ":l", " " + listed, std::string("fat:1:0"),
          std::string("fat:99999999:0") + rest, std::string("mft:5:5"), std::string("fat:x:1")}) {
        const auto located = locate_entry(image.image.volume, ref, image.image.source);
        // The outer optional must hold a value, so "nothing there" has to arrive as a settled
        // answer with an empty entry.
        ASSERT_TRUE(located.has_value()) << ref;
        EXPECT_FALSE(located->entry.has_value())
            << GetParam() << ": '" << ref << "' found " << located->entry->name;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Fat32Locate,
                         ::testing::Values("basic.img", "clusters4k.img", "wide.img", "fat_loop.img",
                                           "dir_loop.img", "cross_link.img", "truncated.img", "huge.img",
                                           "far_folder.img"),
                         image_test_name);

// The volume's bytes in memory with the 32-byte slot of a listed entry rewritten.
std::shared_ptr<BlockSource> with_slot_changed(const ScannedImage& image, const std::string& ref,
                                               std::size_t offset, std::uint8_t value) {
    BlockSource& source = *image.image.source;
    std::vector<std::byte> bytes = source.read_at(0, source.size());
    const fat32::Fat32Geometry geometry = fat32::parse_boot(source);
    const fat32::FatRef parsed = fat32::parse_ref(ref);
    const std::uint64_t per_cluster = geometry.cluster_size() / fat32::ENTRY_SIZE;
    // A deleted folder is taken as its first cluster alone; a live one is followed through the
    // FAT. The reference must carry an identity, which is dereferenced here without a test.
    const auto chain = parsed.identity->folder_deleted
                           ? std::vector<std::uint64_t>{parsed.dir_cluster}
                           : fat32::cluster_chain(source, geometry, parsed.dir_cluster);
    // The index counts slots across the whole folder. With 4096-byte clusters there are 128 slots
    // in each, so index 130 is slot 2 of chain.at(1), 64 bytes in. An index beyond the chain
    // throws.
    const std::uint64_t slot = geometry.cluster_offset(chain.at(parsed.index / per_cluster)) +
                               (parsed.index % per_cluster) * fat32::ENTRY_SIZE;
    bytes.at(slot + offset) = std::byte{value};
    return bytes_source(std::move(bytes));
}

TEST(Fat32LocateChanged, RefusesASlotChangedSinceTheScan) {
    const auto& image = scanned_fixture("fat32/basic.img");
    const DeletedEntry* file = nullptr;
    for (const auto& entry : image.result.entries) {
        // Sixteen slots of 32 bytes fill 512 bytes, the smallest cluster, so such an index needs
        // only the folder's first cluster.
        if (!entry.is_dir && fat32::parse_ref(entry.ref).index < 16) {
            file = &entry;
            break;
        }
    }
    ASSERT_NE(file, nullptr);
    struct Case {
        std::size_t offset;
        std::uint8_t value;
        std::string sentence;
    };
    // Byte 28 is the low byte of the file size, so the slot stays deleted but no longer fits its
    // reference. Byte 0 holds 0xE5 in a deleted slot, and a letter there makes it a live entry.
    const std::vector<Case> cases = {
        {28, 0x7F, "The entry " + file->ref + " has changed since the scan. Scan the drive again."},
        {0, 'A', "The entry " + file->ref + " is not a deleted file any more. Scan the drive again."},
    };
    for (const Case& change : cases) {
        // Every case patches a fresh copy, so the changes never add up.
        const auto changed = with_slot_changed(image, file->ref, change.offset, change.value);
        try {
            (void)locate_entry(image.image.volume, file->ref, changed);
            ADD_FAILURE() << "byte " << change.offset << ": the changed slot was not refused";
        } catch (const ScanError& error) {
            EXPECT_EQ(error.what(), change.sentence);
        }
    }
}

// `cat` of a file inside a deleted folder writes exactly the manifest's bytes.
TEST(Fat32LocateCat, WritesTheEntryBytes) {
    const auto& image = scanned_fixture("fat32/basic.img");
    std::vector<std::string> problems;
    const auto matches = match_entries(image, problems);
    const Match* chosen = nullptr;
    for (const Match& match : matches) {
        // Takes the first file below the root whose manifest row has a digest to compare with.
        if (!match.entry->is_dir && match.entry->folder != "\\" && match.row->sha256 != "-") {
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

// `recover` of references from several folders writes each file's bytes, found by one lookup per reference.
TEST(Fat32LocateRecover, WritesEachFileItNames) {
    const auto& image = scanned_fixture("fat32/basic.img");
    std::vector<std::string> problems;
    std::vector<const Match*> chosen;
    const auto matches = match_entries(image, problems);
    for (const Match& match : matches) {
        // Compares with the last pick only, so folders A, A, B, A give picks from A, B and A.
        const bool new_folder = chosen.empty() || chosen.back()->entry->folder != match.entry->folder;
        if (!match.entry->is_dir && match.entry->status == EntryStatus::intact && match.row->sha256 != "-" &&
            new_folder && chosen.size() < 3) {
            chosen.push_back(&match);
        }
    }
    ASSERT_EQ(chosen.size(), 3U);
    const std::filesystem::path out = std::filesystem::temp_directory_path() / "quillmere-test-fat32-locate";
    // A failed ASSERT returns before the cleanup at the end, so files of an earlier run may still
    // be here.
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"recover", image.image.volume.device_path};
    for (const Match* match : chosen) {
        args.push_back(match->entry->ref);
    }
    args.insert(args.end(), {"--to", out.string()});
    const auto run = testing::run_cli(args);
    EXPECT_EQ(run.code, 0) << run.err << run.out;
    std::istringstream lines(run.out);
    std::string line;
    // The output is read in the order of the arguments: one line per reference, split at tabs,
    // with the reference in field 0 and the written file's path in field 2.
    for (const Match* match : chosen) {
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        ASSERT_GE(fields.size(), 3U) << line;
        EXPECT_EQ(fields[0], match->entry->ref);
        // Binary mode keeps line endings untranslated, which would otherwise change the digest on
        // Windows.
        std::ifstream written(fields[2], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        Sha256 digest;
        digest.update(bytes);
        EXPECT_EQ(digest.hex_digest(), match->row->sha256) << line;
    }
    std::filesystem::remove_all(out);
}

} // namespace
} // namespace quillmere::test
