// The same-drive rule over a scripted platform: every spelling of the source drive is refused, a
// destination whose drive cannot be shown is refused, and only a provably different drive passes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillmere/recover.hpp"
#include "support/fake_paths.hpp"

namespace quillmere {
namespace {

using Reason = SameDriveReason;

constexpr unsigned FIXED = 3;
constexpr unsigned REMOTE = 4;

// C: is the source. E: is a second letter of C:'s volume. Z: is connected to another computer, Y: to
// this PC's C$, X: to another share of this PC. D:\link is a junction into C:, and the volume names
// lead to C:, E:, D: and to no letter at all.
testing::FakePathFacts layout() {
    testing::FakePathFacts paths;
    paths.current = "D:\\work";
    paths.types = {{'C', FIXED}, {'D', FIXED}, {'E', FIXED}, {'X', REMOTE}, {'Y', REMOTE}, {'Z', REMOTE}};
    paths.connections = {
        {'Z', "\\\\otherpc\\share"}, {'Y', "\\\\localhost\\C$"}, {'X', "\\\\localhost\\Users"}};
    paths.volumes = {{'C', 0x1111}, {'D', 0x2222}, {'E', 0x1111}};
    paths.links = {{"D:\\link", "C:\\x"},
                   {"\\\\?\\Volume{11111111}", "C:\\"},
                   {"\\\\?\\Volume{22222222}", "E:\\"},
                   {"\\\\?\\Volume{33333333}", "D:\\"}};
    paths.missing = {"D:\\new\\deeper", "D:\\new", "E:\\new"};
    return paths;
}

struct Case {
    std::optional<std::string> source;
    std::optional<std::string> dest;
    Reason spelled;  // examine false
    Reason examined; // examine true
};

std::string show(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "absent";
}

TEST(SameDrive, JudgesEverySpellingOfTheDestination) {
    const std::optional<std::string> absent;
    const Case cases[] = {
        // Source letters: valid spellings, and what is not a letter.
        {"c", "D:\\x", Reason::none, Reason::none},
        {"C:", "D:\\x", Reason::none, Reason::none},
        {"C:\\", "D:\\x", Reason::none, Reason::none},
        {"  c  ", "D:\\x", Reason::none, Reason::none},
        {"\\\\.\\C:", "D:\\x", Reason::source, Reason::source},
        {"CD", "D:\\x", Reason::source, Reason::source},
        {"", "D:\\x", Reason::source, Reason::source},
        {absent, "D:\\x", Reason::source, Reason::source},
        // The source letter however it is written.
        {"C", "C:\\x", Reason::letter, Reason::letter},
        {"C", "c:/x", Reason::letter, Reason::letter},
        {"C", "\\\\?\\C:\\x", Reason::letter, Reason::letter},
        {"C", "\\\\.\\C:\\x", Reason::letter, Reason::letter},
        {"C", "\\\\?\\\\\\.\\C:\\x", Reason::letter, Reason::letter},
        {"C", "\\\\?\\UNC\\localhost\\C$\\x", Reason::letter, Reason::letter},
        {"C", "\\\\127.0.0.1\\c$\\x", Reason::letter, Reason::letter},
        {"C", "\\\\127.12.0.254\\C$\\x", Reason::letter, Reason::letter},
        {"C", "\\\\[::1]\\C$\\x", Reason::letter, Reason::letter},
        {"C", "//localhost/c$/x", Reason::letter, Reason::letter},
        {"C", "\\\\QuillPC\\c$\\x", Reason::letter, Reason::letter},
        {"C", "\\\\quillpc.corp.example\\C$\\x", Reason::letter, Reason::letter},
        {"C", "\\\\QUILLPC.\\C$\\x", Reason::letter, Reason::letter},
        // Relative paths and dot segments, against the current folder D:\work.
        {"C", "out", Reason::none, Reason::none},
        {"C", "..\\..\\out", Reason::none, Reason::none},
        {"C", "C:out", Reason::letter, Reason::letter},
        {"C", "D:\\a\\.\\..\\..\\x", Reason::none, Reason::none},
        {"C", "D:\\a\\..\\..\\C:\\x", Reason::none, Reason::none},
        // Administrative shares of other drives of this PC.
        {"C", "\\\\localhost\\D$\\x", Reason::none, Reason::none},
        {"C", "\\\\localhost\\E$\\x", Reason::none, Reason::volume},
        // Shares whose drive is not named.
        {"C", "\\\\localhost\\Users\\x", Reason::undetermined, Reason::undetermined},
        {"C", "\\\\127.0.0.1\\x", Reason::undetermined, Reason::undetermined},
        {"C", "\\\\otherpc\\share\\x", Reason::undetermined, Reason::undetermined},
        {"C", "\\\\?\\UNC\\otherpc\\share\\x", Reason::undetermined, Reason::undetermined},
        {"C", "\\\\127.0.0.1.5\\C$\\x", Reason::undetermined, Reason::undetermined},
        // Network letters.
        {"C", "Z:\\x", Reason::none, Reason::none},
        {"C", "Y:\\x", Reason::letter, Reason::letter},
        {"C", "X:\\x", Reason::undetermined, Reason::undetermined},
        // Blank and absent destinations.
        {"C", "", Reason::undetermined, Reason::undetermined},
        {"C", " \t ", Reason::undetermined, Reason::undetermined},
        {"C", absent, Reason::undetermined, Reason::undetermined},
        // Links, second letters and folders that do not exist yet.
        {"C", "D:\\link\\y", Reason::none, Reason::letter},
        {"C", "d:\\LINK", Reason::none, Reason::letter},
        {"C", "E:\\x", Reason::none, Reason::volume},
        {"C", "D:\\new\\deeper", Reason::none, Reason::none},
        {"C", "E:\\new", Reason::none, Reason::volume},
        // Volume-name paths are judged by where they really lead.
        {"C", "\\\\?\\Volume{11111111}\\x", Reason::undetermined, Reason::letter},
        {"C", "\\\\?\\Volume{22222222}\\x", Reason::undetermined, Reason::volume},
        {"C", "\\\\?\\Volume{33333333}\\x", Reason::undetermined, Reason::none},
        {"C", "\\\\?\\Volume{44444444}\\x", Reason::undetermined, Reason::undetermined},
        // A letter chosen for an image file has no root: only the letter tests apply.
        {"Q", "D:\\x", Reason::none, Reason::none},
        {"Q", "q:\\x", Reason::letter, Reason::letter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("source " + show(c.source) + ", destination " + show(c.dest));
        auto paths = layout();
        const std::optional<std::string_view> source =
            c.source ? std::optional<std::string_view>(*c.source) : std::nullopt;
        const std::optional<std::string_view> dest =
            c.dest ? std::optional<std::string_view>(*c.dest) : std::nullopt;
        EXPECT_EQ(same_drive_reason(source, dest, false, paths), c.spelled) << "spelling only";
        EXPECT_TRUE(paths.examined.empty()) << "the spelling-only check examined " << paths.examined.front();
        EXPECT_EQ(same_drive_reason(source, dest, true, paths), c.examined) << "full check";
        EXPECT_EQ(same_drive(source, dest, true, paths), c.examined != Reason::none);
        EXPECT_EQ(same_drive_message(source, dest, true, paths).empty(), c.examined == Reason::none);
    }
}

TEST(SameDrive, TheHostNameOfThisPcComesFromComputerName) {
    auto paths = layout();
    paths.computer = "";
    EXPECT_EQ(same_drive_reason("C", "\\\\quillpc\\C$\\x", true, paths), Reason::undetermined);
    paths.computer = "  Other-PC ";
    EXPECT_EQ(same_drive_reason("C", "\\\\other-pc.lan\\c$\\x", true, paths), Reason::letter);
    EXPECT_EQ(same_drive_reason("C", "\\\\other-pcx\\c$\\x", true, paths), Reason::undetermined);
}

TEST(SameDrive, ARealPathThatCannotBeDeterminedIsLeftOut) {
    auto paths = layout();
    paths.real_path_fails = true;
    EXPECT_EQ(same_drive_reason("C", "D:\\link\\y", true, paths), Reason::none);
    EXPECT_EQ(same_drive_reason("C", "\\\\?\\Volume{11111111}\\x", true, paths), Reason::undetermined);
}

TEST(SameDrive, SaysWhyInTheSystemsOwnSentences) {
    auto paths = layout();
    EXPECT_EQ(same_drive_message("D:", "C:\\x", true, paths), "");
    EXPECT_EQ(same_drive_message("\\\\.\\C:", "D:\\x", true, paths),
              "refused: the source drive letter is not valid, so the destination cannot be checked");
    EXPECT_EQ(same_drive_message("c:", "c:/Users/me", true, paths),
              "refused: c:/Users/me is on drive C:, the drive being recovered from. Writing there could "
              "overwrite the very bytes being recovered. Pick a folder on a different drive.");
    EXPECT_EQ(
        same_drive_message("C", "E:\\x", true, paths),
        "refused: Windows reports E:\\x as the same volume as drive C:, the drive being recovered from "
        "(a second letter or a mounted folder of the same drive). Writing there could overwrite the very "
        "bytes being recovered. Pick a folder on a different drive.");
    EXPECT_EQ(
        same_drive_message("C", "\\\\otherpc\\share", true, paths),
        "refused: the destination drive could not be determined, so it cannot be proven to be a different "
        "drive from C: (\\\\otherpc\\share). If it is the same drive, writing there could overwrite the "
        "very bytes being recovered. Pick a folder on a drive with its own letter, such as a USB stick.");
    EXPECT_EQ(
        same_drive_message("C", "  ", true, paths),
        "refused: the destination drive could not be determined, so it cannot be proven to be a different "
        "drive from C:. If it is the same drive, writing there could overwrite the very bytes being "
        "recovered. Pick a folder on a drive with its own letter, such as a USB stick.");
}

} // namespace
} // namespace quillmere
