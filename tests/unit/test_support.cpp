// The test helpers that the image tests trust: SHA-256 and the fixture manifest reader.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/manifest.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {
namespace {

// Each input is hashed twice against the same digest, once whole and once in pieces. The empty
// input gets no update at all in the second run, so hex_digest() must also work on a Sha256 that
// was fed nothing.
TEST(Sha256, GivesTheStandardDigests) {
    struct Case {
        std::string input;
        std::string digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block, so padding takes a second one.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& [input, digest] : cases) {
        Sha256 whole;
        whole.update(input);
        EXPECT_EQ(whole.hex_digest(), digest) << input.size() << " bytes";
        // Fed in uneven pieces, as chunks of a file arrive.
        Sha256 pieces;
        // 7919 is not a multiple of SHA-256's 64-byte block (47 are left over), so the cuts fall
        // at shifting places inside blocks. The million bytes arrive as 127 pieces, the last of
        // 2206 bytes.
        for (std::size_t at = 0; at < input.size(); at += 7919) {
            pieces.update(std::string_view(input).substr(at, 7919));
        }
        EXPECT_EQ(pieces.hex_digest(), digest) << input.size() << " bytes in pieces";
    }
}

class ManifestFile : public testing::Test {
protected:
    std::filesystem::path write(const std::string& text) {
        // The number is the count of files this test has written so far, so a loop that calls
        // write() gets a new file each time.
        auto path = std::filesystem::temp_directory_path() /
                    ("quillmere-manifest-test-" + std::to_string(paths_.size()) + ".tsv");
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the path goes to a reader. Binary mode keeps each line end as the one byte it is
        // in the text.
        std::ofstream(path, std::ios::binary) << text;
        paths_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& path : paths_) {
            std::filesystem::remove(path);
        }
    }

private:
    std::vector<std::filesystem::path> paths_;
};

constexpr std::string_view HEADER = "path\tfolder\tname\tis_dir\tdeleted\tsize\tsha256\tstatus\ttags\n";

TEST_F(ManifestFile, ReadsRowsWithStatusAndTags) {
    const auto rows = read_manifest(write(
        std::string(HEADER) + "\\a\\b.txt\t\\a\tb.txt\t0\t1\t12\tabc\tpartly overwritten\tresident,unicode\n"
                              "\\a\t\\\ta\t1\t0\t0\t-\t-\t-\n"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, "\\a\\b.txt");
    EXPECT_EQ(rows[0].folder, "\\a");
    EXPECT_TRUE(rows[0].deleted);
    EXPECT_EQ(rows[0].size, 12u);
    EXPECT_EQ(rows[0].status, EntryStatus::partly_overwritten);
    EXPECT_TRUE(rows[0].has_tag("unicode"));
    // A tag matches as a whole; the beginning of one does not count.
    EXPECT_FALSE(rows[0].has_tag("uni"));
    EXPECT_TRUE(rows[1].is_dir);
    EXPECT_EQ(rows[1].status, std::nullopt);
    EXPECT_TRUE(rows[1].tags.empty());
}

TEST_F(ManifestFile, RefusesMalformedFilesNamingTheLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"path\tname\n", ":1: the header"},
        {std::string(HEADER) + "\\a\t\\\ta\t0\t1\t5\tx\tintact\n", ":2: expected 9 cells, found 8"},
        {std::string(HEADER) + "\\a\t\\\ta\t0\t1\t-5\tx\tintact\t-\n", ":2: the size '-5'"},
        {std::string(HEADER) + "\\a\t\\\ta\t2\t1\t5\tx\tintact\t-\n", ":2: expected 0 or 1"},
        {std::string(HEADER) + "\\a\t\\\ta\t0\t1\t5\tx\tfine\t-\n", ":2: unknown status word 'fine'"},
    };
    for (const auto& [text, message] : cases) {
        try {
            read_manifest(write(text));
            ADD_FAILURE() << "accepted: " << text;
        } catch (const std::runtime_error& error) {
            // Only a part of the message is compared, which leaves the text in front of the line
            // number free.
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace quillmere::test
