// Finding one entry from its reference without a scan, on the NTFS fixtures (including the damaged ones):
// every entry the scan lists comes back from its reference alone with the same name, folder, size, time,
// grade and notes, except where the grade depends on other deleted files, which the lookup must say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_checks.hpp"

namespace quillmere::test {
namespace {

std::string describe(const DeletedEntry& entry) {
    return entry.ref + " " + entry.folder + "\\" + entry.name + " [" + std::string(to_text(entry.status)) +
           "] " + entry.notes;
}

class NtfsLocate : public testing::TestWithParam<std::string> {
protected:
    [[nodiscard]] const ScannedImage& scanned() const { return scanned_fixture("ntfs/" + GetParam()); }
};

TEST_P(NtfsLocate, FindsEveryListedEntryAsTheScanListsIt) {
    const auto& image = scanned();
    std::vector<std::string> problems;
    int unsettled = 0;
    for (const DeletedEntry& listed : image.result.entries) {
        const auto located = locate_entry(image.image.volume, listed.ref, image.image.source);
        if (!located || !located->entry) {
            problems.push_back(describe(listed) + ": not found from its reference");
            continue;
        }
        const DeletedEntry& found = *located->entry;
        const bool same_place = found.name == listed.name && found.folder == listed.folder &&
                                found.size_bytes == listed.size_bytes && found.modified == listed.modified &&
                                found.ref == listed.ref && found.is_dir == listed.is_dir &&
                                found.file_system == listed.file_system;
        const bool same_grade = found.status == listed.status && found.notes == listed.notes;
        // A grade the scan changed because another deleted file claims the same clusters must never be
        // passed off as settled.
        const bool swept = listed.notes.find("deleted later") != std::string::npos ||
                           listed.notes.find("deleted too") != std::string::npos;
        if (!same_place || (located->settled && !same_grade) || (swept && located->settled)) {
            problems.push_back(describe(listed) + " came back as " + describe(found) +
                               (located->settled ? " (settled)" : " (not settled)"));
        }
        unsettled += located->settled ? 0 : 1;
    }
    EXPECT_TRUE(problems.empty()) << GetParam() << ":\n  " << testing::PrintToString(problems);
    if (GetParam() == "shared.img") {
        EXPECT_GT(unsettled, 0);
    }
}

TEST_P(NtfsLocate, FindsNothingWhereTheScanListsNothing) {
    const auto& image = scanned();
    ASSERT_FALSE(image.result.entries.empty());
    const std::string listed = image.result.entries.front().ref;
    const std::string record = listed.substr(0, listed.rfind(':'));
    const std::string sequence = listed.substr(listed.rfind(':') + 1);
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
                                         "truncated.img", "sample.img", "shared.img"),
                         [](const testing::TestParamInfo<std::string>& param) {
                             return param.param.substr(0, param.param.find('.'));
                         });

} // namespace
} // namespace quillmere::test
