// The plan: order, de-duplication, refusals inside listed folders, and the totals.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

std::vector<std::string> paths_of(const ShredPlan& plan) {
    std::vector<std::string> paths;
    for (const ShredItem& item : plan.items) {
        paths.push_back(item.path);
    }
    return paths;
}

// Three files of 10, 20 and 30 bytes, so a full walk of D:\a totals 60. The mixed case of Z, b and
// C makes a byte-wise sort give a different order from a case-insensitive one.
class Plan : public ShredTest {
protected:
    void SetUp() override {
        ShredTest::SetUp();
        files.add_file("D:\\a\\Z.txt", filled(10, std::byte{1}));
        files.add_file("D:\\a\\b.txt", filled(20, std::byte{2}));
        files.add_file("D:\\a\\C\\x.bin", filled(30, std::byte{3}));
    }
};

// A folder must follow its contents because it can only be removed once it is empty. Byte order
// would put C and Z.txt before b.txt; ignoring case gives b, C, Z, with C\x.bin just ahead of C.
TEST_F(Plan, FoldersComeAfterTheirContentsInCaseInsensitiveOrder) {
    const ShredPlan plan = shredder().plan({"D:\\a"});
    EXPECT_EQ(paths_of(plan), (std::vector<std::string>{"D:\\a\\b.txt", "D:\\a\\C\\x.bin", "D:\\a\\C",
                                                        "D:\\a\\Z.txt", "D:\\a"}));
    EXPECT_EQ(plan.total_bytes, 60u);
    EXPECT_EQ(plan.refused_count, 0u);
    EXPECT_EQ(plan.volume_letters, std::vector<std::string>{"D"});
    EXPECT_TRUE(plan.items[2].is_dir);
    EXPECT_EQ(plan.items[1].size_bytes, 30u);
}

// The second path is a short-name alias in other case and with forward slashes, and it still
// resolves to D:\a\Z.txt. The two listed files hold places 0 and 1, the walk of D:\a adds only
// what is left, and the blank entries are dropped without a refusal.
TEST_F(Plan, APathReachedTwiceKeepsItsFirstPlace) {
    files.add_alias("D:\\a\\ZLONGN~1.TXT", "D:\\a\\Z.txt");
    const ShredPlan plan = shredder().plan({"D:\\a\\b.txt", "d:/A/ZLONGN~1.TXT", "D:\\a", "", "  "}, 3);
    EXPECT_EQ(paths_of(plan), (std::vector<std::string>{"D:\\a\\b.txt", "D:\\a\\Z.txt", "D:\\a\\C\\x.bin",
                                                        "D:\\a\\C", "D:\\a"}));
    EXPECT_EQ(plan.total_bytes, 60u) << "each file once, whatever the passes";
    EXPECT_EQ(plan.passes, 3);
}

// The silent links are not recognised as reparse points, so only the comparison of their real path
// with the listed folder catches them. The junction is caught earlier, by its reparse mark, and so
// gets the other reason.
TEST_F(Plan, NothingOutsideAListedFolderIsPlannedFromIt) {
    files.add_file("E:\\secret\\x.txt", filled(40, std::byte{4}));
    files.add_silent_link("D:\\a\\file-link", "E:\\secret\\x.txt");
    files.add_silent_link("D:\\a\\folder-link", "E:\\secret");
    files.add_junction("D:\\a\\junction", "E:\\secret");
    const ShredPlan plan = shredder().plan({"D:\\a"});
    EXPECT_EQ(paths_of(plan),
              (std::vector<std::string>{"D:\\a\\b.txt", "D:\\a\\C\\x.bin", "D:\\a\\C", "D:\\a\\file-link",
                                        "D:\\a\\folder-link", "D:\\a\\junction", "D:\\a\\Z.txt", "D:\\a"}));
    EXPECT_EQ(plan.items[3].refused, "lies outside the listed folder D:\\a (its real location is "
                                     "E:\\secret\\x.txt), and links are never followed");
    EXPECT_EQ(plan.items[4].refused, "lies outside the listed folder D:\\a (its real location is "
                                     "E:\\secret), and links are never followed");
    EXPECT_EQ(plan.items[5].refused,
              "is a reparse point (a junction or symbolic link), and links are never followed");
    EXPECT_EQ(plan.total_bytes, 60u);

    // The refused links stay in D:\a, so the folder cannot be emptied and is kept. The checks
    // after this show that shredding reached neither the file behind the links nor its folder.
    const auto results = shredder().shred(plan);
    EXPECT_EQ(results.back().message,
              "folder kept: it is not empty (something inside was refused, failed or cancelled)");
    EXPECT_EQ(files.node("E:\\secret\\x.txt")->content, filled(40, std::byte{4}));
    EXPECT_EQ(files.names_in("E:\\secret"), std::vector<std::string>{"x.txt"});
}

TEST_F(Plan, ALinkInsideAListedFolderIsRefusedAndNotWalked) {
    files.add_file("E:\\target\\keep.txt", {});
    files.add_junction("D:\\a\\link", "E:\\target");
    const ShredPlan plan = shredder().plan({"D:\\a", "\\\\server\\share\\x", "C:\\Windows"});
    // Six items come from D:\a (b.txt, C\x.bin, C, link, Z.txt and D:\a itself) and one from each
    // of the other two paths. A refused top-level path still gets an item, so the user sees why it
    // was left out.
    ASSERT_EQ(plan.items.size(), 8u);
    EXPECT_EQ(plan.items[3].path, "D:\\a\\link");
    EXPECT_EQ(plan.items[3].refused,
              "is a reparse point (a junction or symbolic link), and links are never followed");
    EXPECT_EQ(plan.items[5].path, "D:\\a");
    // A refused entry does not make its parent refused at planning time; the parent is only kept
    // later, when it turns out not to be empty.
    EXPECT_EQ(plan.items[5].refused, "");
    EXPECT_EQ(plan.items[6].refused, NETWORK_SHARE_REASON);
    EXPECT_FALSE(plan.items[6].is_dir);
    EXPECT_EQ(plan.items[7].refused, "inside C:\\Windows");
    EXPECT_TRUE(plan.items[7].is_dir);
    EXPECT_EQ(plan.refused_count, 3u);
    for (const ShredItem& item : plan.items) {
        EXPECT_EQ(item.path.find("keep.txt"), std::string::npos);
    }
}

TEST_F(Plan, AFolderThatCannotBeListedIsRefusedWhole) {
    // The failed listing leaves one refused item for C and none for C\x.bin, since its contents
    // are unknown. The siblings and the parent are planned as usual.
    files.list_errors["d:\\a\\c"] = std::make_error_code(std::errc::permission_denied);
    const ShredPlan plan = shredder().plan({"D:\\a"});
    EXPECT_EQ(paths_of(plan),
              (std::vector<std::string>{"D:\\a\\b.txt", "D:\\a\\C", "D:\\a\\Z.txt", "D:\\a"}));
    EXPECT_TRUE(plan.items[1].is_dir);
    EXPECT_EQ(plan.items[1].refused.rfind("cannot be listed: Permission denied", 0), 0u);
}

TEST_F(Plan, AllowedItemsAreKeptUnderTheirRealPaths) {
    // E: stands for the folder D:\a, as a substituted drive would. The plan must name the volume
    // that really holds the bytes, so both the path and the letter come out as D.
    files.add_alias("E:", "D:\\a");
    const ShredPlan plan = shredder().plan({"E:\\b.txt"});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].path, "D:\\a\\b.txt");
    EXPECT_EQ(plan.volume_letters, std::vector<std::string>{"D"});
}

TEST_F(Plan, BadPassesAndEmptyLists) {
    // The inner catch checks the text and then rethrows, so that EXPECT_THROW can still check the
    // type. Without the rethrow the outer check would see no exception and fail.
    EXPECT_THROW(
        {
            try {
                (void)shredder().plan({"D:\\a"}, 2);
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "passes must be 1 or 3");
                throw;
            }
        },
        std::invalid_argument);
    const ShredPlan empty = shredder().plan({});
    EXPECT_TRUE(empty.items.empty());
    EXPECT_EQ(empty.total_bytes, 0u);
    EXPECT_EQ(empty.refused_count, 0u);
    EXPECT_TRUE(empty.volume_letters.empty());
}

// The items are one leaf, 300 nested folders and D:\deep, 302 in all, deepest first. The leaf's
// path is 612 characters, well over the classic Windows limit of 260, so long paths are covered as
// well.
TEST_F(Plan, DeepTreesAreWalkedWithoutRecursion) {
    std::string path = "D:\\deep";
    for (int depth = 0; depth < 300; ++depth) {
        path += "\\d";
    }
    files.add_file(path + "\\leaf", {});
    const ShredPlan plan = shredder().plan({"D:\\deep"});
    ASSERT_EQ(plan.items.size(), 302u);
    EXPECT_EQ(plan.items.front().path, path + "\\leaf");
    EXPECT_EQ(plan.items.back().path, "D:\\deep");
}

} // namespace
} // namespace quillmere::testing
