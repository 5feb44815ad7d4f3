// The same-drive rule and the recovery writer through the real Win32 layer. In the tests' Wine prefix,
// drive letters are folders: R: and S: are one folder under two letters, and T: is another folder that
// holds "link", a symbolic link to R:\inside.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillmere/recover.hpp"
#include "unit/recover/chunks.hpp"
#include "unit/recover/recover_test_support.hpp"

namespace quillmere {
namespace {

// Each letter is bare, without a colon, so the callers can add ":", ":\" or "$" as each path form
// needs. SOURCE is a string_view, which is why it is wrapped in std::string before every
// concatenation.
constexpr std::string_view SOURCE = QUILLMERE_RECOVER_SOURCE;
const std::string TWIN = QUILLMERE_RECOVER_TWIN;
const std::string OTHER = QUILLMERE_RECOVER_OTHER;

// An empty `rest` gives the drive's root with its trailing backslash, such as "T:\".
std::string on(const std::string& letter, const std::string& rest) {
    return letter + ":\\" + rest;
}

TEST(WineSameDrive, RefusesTheSourceDriveHoweverItIsReached) {
    // `spelled` is the answer expected when the last argument of same_drive_reason is false,
    // `examined` when it is true. Rows where the two differ are destinations whose text alone does
    // not give the source drive away.
    struct Case {
        std::string dest;
        SameDriveReason spelled;
        SameDriveReason examined;
    };
    // Needed to spell the source drive as this computer's own share, \\NAME\R$\out. A null pointer
    // must stop the test here, because std::string cannot be built from one.
    const char* computer = std::getenv("COMPUTERNAME");
    ASSERT_NE(computer, nullptr);
    const Case cases[] = {
        {on(std::string(SOURCE), "out"), SameDriveReason::letter, SameDriveReason::letter},
        {"\\\\?\\" + on(std::string(SOURCE), "out"), SameDriveReason::letter, SameDriveReason::letter},
        {"\\\\" + std::string(computer) + "\\" + std::string(SOURCE) + "$\\out", SameDriveReason::letter,
         SameDriveReason::letter},
        // The same folder under a second letter: only the real path shows it.
        {on(TWIN, "out"), SameDriveReason::none, SameDriveReason::letter},
        {on(TWIN, "inside\\new\\deeper"), SameDriveReason::none, SameDriveReason::letter},
        // A symbolic link on another drive that leads into the source drive, also below a folder that
        // does not exist yet.
        {on(OTHER, "link"), SameDriveReason::none, SameDriveReason::letter},
        {on(OTHER, "link\\new\\deeper"), SameDriveReason::none, SameDriveReason::letter},
        // Another drive.
        {on(OTHER, "out"), SameDriveReason::none, SameDriveReason::none},
        {on(OTHER, "new\\deeper"), SameDriveReason::none, SameDriveReason::none},
        {"\\\\otherpc\\share\\out", SameDriveReason::undetermined, SameDriveReason::undetermined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        EXPECT_EQ(same_drive_reason(SOURCE, c.dest, false), c.spelled);
        EXPECT_EQ(same_drive_reason(SOURCE, c.dest, true), c.examined);
    }
}

TEST(WineSameDrive, RealPathsComeBackAsPlainDrivePaths) {
    auto& paths = platform::system_path_facts();
    EXPECT_EQ(paths.real_path(on(OTHER, "link\\new")), on(std::string(SOURCE), "inside\\new"));
    // "." drops out and "b\.." cancels itself, which leaves a\c.
    EXPECT_EQ(paths.absolute_path(on(OTHER, "a\\.\\b\\..\\c")), on(OTHER, "a\\c"));
    EXPECT_EQ(paths.drive_type(on(OTHER, "")), 3u);
    EXPECT_FALSE(paths.network_connection(OTHER + ":").has_value());
    // The two volume checks belong together: ids must differ between separate folders, yet agree
    // for one folder under two letters.
    EXPECT_NE(paths.volume_id(on(OTHER, "")), paths.volume_id(on(std::string(SOURCE), "")));
    EXPECT_EQ(paths.volume_id(on(TWIN, "")), paths.volume_id(on(std::string(SOURCE), "")));
    EXPECT_FALSE(paths.volume_id(on(OTHER, "no such folder")).has_value());
}

TEST(WineRecover, WritesToAnotherDriveAndNeverThroughTheSourceDrive) {
    const auto bytes = testing::pattern(300000);
    const DeletedEntry entry{
        .name = "holiday.jpg", .size_bytes = bytes.size(), .status = EntryStatus::intact, .ref = "mft:41:1"};

    // Both destinations reach the source drive only through their real path, so the message must
    // name the source letter although the path shows another.
    for (const auto& refused : {on(TWIN, "recovered"), on(OTHER, "link\\recovered")}) {
        SCOPED_TRACE(refused);
        testing::ScriptedChunks chunks({bytes});
        const auto result = recover(entry, SOURCE, chunks, refused);
        EXPECT_EQ(result.outcome, RecoverOutcome::failed);
        EXPECT_EQ(result.message,
                  "refused: " + refused + " is on drive " + std::string(SOURCE) +
                      ":, the drive being recovered from. Writing there could overwrite the very "
                      "bytes being recovered. Pick a folder on a different drive.");
        // The refusal comes before any work: no chunk is taken and no folder is created.
        EXPECT_EQ(chunks.taken, 0u);
        EXPECT_FALSE(std::filesystem::exists(testing::utf8_path(refused)));
    }

    const std::string folder =
        on(OTHER, "recovered-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // The seed can repeat between runs. A leftover holiday.jpg would push the first pass to the
    // "(recovered 1)" name, so the folder is cleared first; it may well be absent.
    std::error_code ignored;
    std::filesystem::remove_all(testing::utf8_path(folder), ignored);
    // The same entry is recovered twice into one folder: the second pass finds holiday.jpg taken
    // and must pick a new name instead of overwriting it.
    for (const char* expected : {"holiday.jpg", "holiday (recovered 1).jpg"}) {
        // Two chunks of 100000 and 200000 bytes, so the comparison below also proves that they are
        // joined in order.
        testing::ScriptedChunks chunks({std::vector<std::byte>(bytes.begin(), bytes.begin() + 100000),
                                        std::vector<std::byte>(bytes.begin() + 100000, bytes.end())});
        const auto result = recover(entry, SOURCE, chunks, folder);
        ASSERT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
        EXPECT_EQ(result.written_path, folder + "\\" + expected);
        EXPECT_EQ(testing::read_file(testing::utf8_path(result.written_path)), bytes);
    }
    // The full listing shows that no temporary file stays beside the two results.
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(testing::utf8_path(folder))) {
        names.push_back(testing::utf8_of(item.path().filename()));
    }
    // Directory order is unspecified. After sorting, "holiday (" comes before "holiday." because a
    // space sorts below a dot.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"holiday (recovered 1).jpg", "holiday.jpg"}));
    std::filesystem::remove_all(testing::utf8_path(folder), ignored);
}

} // namespace
} // namespace quillmere
