// Finding one entry from its reference without a scan, on the NTFS fixtures (including the damaged ones):
// every entry the scan lists comes back from its reference alone as the scan lists it (locate_problems),
// and references the scan never gives find nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_checks.hpp"

namespace quillmere::test {
namespace {

// Checks that locate_entry, given a reference alone, agrees with the NTFS scan on what exists. One
// test hands the scanned image to locate_problems and expects no differences; the other bends a
// listed reference into near misses that must find nothing. The text built here shows a wrongly
// found entry in that test's failure message.
std::string describe(const DeletedEntry& entry) {
    return entry.ref + " " + entry.folder + "\\" + entry.name + " [" + std::string(to_text(entry.status)) +
           "] " + entry.notes;
}

class NtfsLocate : public testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("ntfs/" + GetParam()); }
};

TEST_P(NtfsLocate, FindsEveryListedEntryAsTheScanListsIt) {
    std::size_t unsettled = 0;
    const auto problems = locate_problems(scanned(), unsettled);
    EXPECT_TRUE(problems.empty()) << GetParam() << ":" << joined(problems);
    // Here at least one lookup must be counted as unsettled; for the other images the count is not
    // checked.
    if (GetParam() == "shared.img") {
        EXPECT_GT(unsettled, 0U);
    }
}

TEST_P(NtfsLocate, FindsNothingWhereTheScanListsNothing) {
    const auto& image = scanned();
    ASSERT_FALSE(image.result.entries.empty());
    const std::string listed = image.result.entries.front().ref;
    // Splits at the last colon: mft:40:3 gives mft:40 and 3. The first listed reference must end
    // in its sequence number, as stoul throws on a stream name.
    const std::string record = listed.substr(0, listed.rfind(':'));
    const std::string sequence = listed.substr(listed.rfind(':') + 1);
    // From mft:40:3 come mft:40, mft:40:4 and mft:40:03. Records 5 and 0 are the root folder and
    // the MFT itself, both in use.
    for (const std::string& ref :
         {record, record + ":" + std::to_string(std::stoul(sequence) + 1), record + ":0" + sequence,
          " " + listed, std::string("mft:5:5"), std::string("mft:0:1"), std::string("mft:99999999:1"),
          std::string("fat:2:1"), std::string("mft:x:1")}) {
        const auto located = locate_entry(image.image.volume, ref, image.image.source);
        ASSERT_TRUE(located.has_value()) << ref;
        EXPECT_FALSE(located->entry.has_value())
            << GetParam() << ": '" << ref << "' found " << describe(*located->entry);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, NtfsLocate,
                         testing::Values("basic.img", "torn_records.img", "bad_bitmap.img", "short_mft.img",
                                         "truncated.img", "sample.img", "shared.img", "big_folder.img",
                                         "nameless.img"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             // Test names may not contain a dot, so basic.img becomes basic.
                             return param.param.substr(0, param.param.find('.'));
                         });

} // namespace
} // namespace quillmere::test
