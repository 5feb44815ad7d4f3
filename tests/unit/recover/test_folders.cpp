// Deleted folders on a recovery list, the folder structure rebuilt under the destination, and the times a
// recovered file gets back, on real files in temporary folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "quillmere/recover.hpp"
#include "support/fake_paths.hpp"
#include "unit/recover/chunks.hpp"
#include "unit/recover/recover_test_support.hpp"

namespace quillmere {
namespace {

using testing::pattern;
using testing::ScriptedChunks;
using testing::TempFolder;

// Checks how picked folders expand into the files below them, how kept folders are recreated, and
// which modified time a recovered file ends up with. Entries built by listed go through
// with_folder_contents, or through recover with ScriptedChunks supplying the bytes, and the
// outcome is then read back from a TempFolder. The refusal test needs drive letters and links, so
// it replaces path facts and file access with fakes and touches no real file.
constexpr std::string_view IMAGE_LETTER = "Q";

// Each call draws the next record number, so refs run mft:40:1, mft:41:1 and so on and no two
// entries share one. A file's 10 bytes match the pattern(10) chunks the tests feed to recover; a
// folder has size 0.
DeletedEntry listed(const std::string& folder, const std::string& name, bool is_dir = false) {
    static int next_record = 40;
    return DeletedEntry{.name = name,
                        .folder = folder,
                        .size_bytes = is_dir ? 0U : 10U,
                        .status = EntryStatus::intact,
                        .file_system = FileSystem::ntfs,
                        .ref = "mft:" + std::to_string(next_record++) + ":1",
                        .is_dir = is_dir};
}

// The bar marks where the folder ends, so a file old in \docs stays distinct from the folder path
// \docs\old. Order is kept, so comparisons check it too.
std::vector<std::string> paths_of(const std::vector<DeletedEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& entry : entries) {
        paths.push_back(entry.folder + "|" + entry.name);
    }
    return paths;
}

// An NTFS stream entry as the scan lists the one Windows adds to downloads.
DeletedEntry zone_identifier_of(DeletedEntry entry) {
    entry.ref += ":Zone.Identifier";
    return entry;
}

TEST(RecoverFolders, AFolderBringsEveryDeletedFileBelowItOnce) {
    // The folder \docs\old2 begins with the same characters as \docs\old but is not below it, so a
    // plain prefix match would wrongly bring in not-below.txt.
    const std::vector<DeletedEntry> scan = {
        listed("\\docs", "old", true),
        listed("\\docs\\old", "a.txt"),
        listed("\\docs\\old", "sub", true),
        listed("\\docs\\old\\sub", "b.txt"),
        zone_identifier_of(listed("\\docs\\old\\sub", "b.txt:Zone.Identifier")),
        listed("\\docs\\old2", "not-below.txt"),
        listed("\\docs", "beside.txt"),
        listed("\\", "empty", true),
    };
    // The folder, a file below it picked again, a file of its own and a folder with nothing below it.
    const std::vector<DeletedEntry> picked = {scan[6], scan[0], scan[1], scan[7]};
    // Results follow the order of picking: beside.txt first, then old replaced by a.txt and b.txt.
    // The later pick of a.txt adds no second copy, and neither the folder sub nor the
    // Zone.Identifier stream appears. The folder empty has nothing to replace it, so it stays in
    // the list as itself.
    EXPECT_EQ(paths_of(with_folder_contents(picked, scan)),
              (std::vector<std::string>{"\\docs|beside.txt", "\\docs\\old|a.txt", "\\docs\\old\\sub|b.txt",
                                        "\\|empty"}));
    // A picked file brings only itself, not its neighbours in the folder.
    EXPECT_EQ(paths_of(with_folder_contents({scan[1]}, scan)), std::vector<std::string>{"\\docs\\old|a.txt"});
}

TEST(RecoverFolders, AFolderWithNothingBelowItSaysSoAndWritesNothing) {
    TempFolder dest;
    ScriptedChunks chunks({});
    const RecoverResult result = recover(listed("\\", "empty", true), IMAGE_LETTER, chunks, dest.text());
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_EQ(result.message, FOLDER_SENTENCE);
    EXPECT_TRUE(dest.names().empty());
}

TEST(RecoverFolders, KeptFoldersAreRebuiltBelowTheDestinationWithoutReplacingAnything) {
    TempFolder dest;
    // A file holds the name of the first folder; a folder of the second name is there already.
    testing::write_file(dest.path() / "docs", "a file, not a folder");
    // With docs taken by a file, the first free choice is docs (recovered 1), which exists as a
    // folder and is therefore reused rather than skipped for a second number.
    std::filesystem::create_directories(dest.path() / "docs (recovered 1)" / "old");
    testing::write_file(dest.path() / "docs (recovered 1)" / "old" / "a.txt", "older");
    const std::vector<std::vector<std::byte>> bytes = {pattern(10)};
    // The cases share one destination, so their order matters. The first finds a.txt taken and
    // writes a (recovered 1).txt; the second, with the same input, finds both taken and moves on
    // to 2. The root folder adds no level. In the last, ? becomes _ and x:y becomes x_y, while the
    // parentheses stay.
    const struct {
        std::string folder;
        std::filesystem::path expected;
    } cases[] = {
        {"\\docs\\old", std::filesystem::path("docs (recovered 1)") / "old" / "a (recovered 1).txt"},
        {"\\docs\\old", std::filesystem::path("docs (recovered 1)") / "old" / "a (recovered 2).txt"},
        {"\\", "a.txt"},
        {"\\?\\(folder cluster 7)\\x:y", std::filesystem::path("_") / "(folder cluster 7)" / "x_y" / "a.txt"},
    };
    for (const auto& c : cases) {
        // A script is used up by one recovery, so each case needs its own.
        ScriptedChunks chunks(bytes);
        const RecoverResult result = recover(listed(c.folder, "a.txt"), IMAGE_LETTER, chunks, dest.text(),
                                             no_progress, never_cancel, {.keep_folders = true});
        EXPECT_EQ(result.outcome, RecoverOutcome::complete) << c.folder << ": " << result.message;
        EXPECT_EQ(testing::read_file(dest.path() / c.expected), bytes[0]) << c.folder;
    }
    // Five bytes is the length of "older"; a recovered file would have ten, so this shows the
    // existing file was not replaced.
    EXPECT_EQ(testing::read_file(dest.path() / "docs (recovered 1)" / "old" / "a.txt").size(), 5u);
}

// Folders that exist and are folders, and nothing else: a write of any kind is a failure of the test.
class ExistingFolders final : public platform::OutputFiles {
public:
    explicit ExistingFolders(std::set<std::string> folders) : folders_(std::move(folders)) {}
    bool exists(const std::string& path) override { return folders_.contains(path); }
    bool is_directory(const std::string& path) override { return folders_.contains(path); }
    // ADD_FAILURE records the failure and lets the call return, so the test still reaches its own
    // checks.
    void create_folders(const std::string& path) override { ADD_FAILURE() << "made " << path; }
    std::unique_ptr<platform::OutputFile> create_new(const std::string& path) override {
        ADD_FAILURE() << "created " << path;
        // There is no file to hand back, so after recording the failure the call has to end in an
        // exception.
        throw std::system_error(std::make_error_code(std::errc::permission_denied), path);
    }
    void rename_no_replace(const std::string& from, const std::string&) override { ADD_FAILURE() << from; }
    bool remove_file(const std::string&) noexcept override { return true; }
    // A fixed byte instead of real randomness keeps the run repeatable.
    void random_bytes(std::span<std::byte> out) override { std::fill(out.begin(), out.end(), std::byte{1}); }

private:
    std::set<std::string> folders_;
};

TEST(RecoverFolders, AKeptFolderThatLeadsBackOntoTheSourceDriveIsRefused) {
    testing::FakePathFacts paths;
    paths.types = {{'C', 3}, {'D', 3}};
    paths.volumes = {{'C', 1}, {'D', 2}};
    // The destination D:\out lies on a different volume from C, so it passes by itself. Only the
    // docs level added by keep_folders leads through this link to the source drive, so the check
    // has to cover the folders below the destination as well.
    paths.links = {{"D:\\out\\docs", "C:\\Users\\me\\docs"}};
    ExistingFolders files({"D:\\out", "D:\\out\\docs"});
    ScriptedChunks chunks({pattern(10)});
    const RecoverResult result =
        recover(listed("\\docs", "a.txt"), "C", chunks, "D:\\out", no_progress, never_cancel,
                {.keep_folders = true, .paths = &paths, .files = &files});
    EXPECT_EQ(result.outcome, RecoverOutcome::failed);
    EXPECT_EQ(result.message,
              "refused: D:\\out\\docs is on drive C:, the drive being recovered from. Writing "
              "there could overwrite the very bytes being recovered. Pick a folder on a "
              "different drive.");
    // Any call to next would have handed out the one chunk and raised the count, so zero shows the
    // refusal came before reading began.
    EXPECT_EQ(chunks.taken, 0u);
}

TEST(RecoverFolders, ARecoveredFileKeepsItsOriginalModifiedTime) {
    using namespace std::chrono;
    TempFolder dest;
    DeletedEntry entry = listed("\\docs", "dated.txt");
    // The fraction of a second lets the finer check below notice a time cut to whole seconds.
    entry.modified =
        sys_days{year{2019} / 3 / 14} + hours{15} + minutes{9} + seconds{26} + microseconds{535897};
    // More than a year before the modified time, so using the wrong one of the two would show.
    entry.created = sys_days{year{2018} / 1 / 2};
    ScriptedChunks chunks({pattern(10)});
    const RecoverResult result = recover(entry, IMAGE_LETTER, chunks, dest.text());
    // Stops here on failure, since asking for the time of a file that was not written would throw.
    ASSERT_EQ(result.outcome, RecoverOutcome::complete) << result.message;
    const auto written = file_clock::to_sys(std::filesystem::last_write_time(dest.path() / "dated.txt"));
    EXPECT_EQ(floor<seconds>(written), floor<seconds>(*entry.modified));
#if !defined(_WIN32)
    // Wine keeps whole seconds of a time set through SetFileTime; Linux keeps the microseconds.
    EXPECT_EQ(floor<microseconds>(written), *entry.modified);
#endif

    // Without a time of its own the file keeps the time of its writing.
    ScriptedChunks more({pattern(10)});
    // The minute of slack allows for small differences between the system clock and file
    // timestamps.
    const auto before = system_clock::now() - minutes{1};
    recover(listed("\\docs", "undated.txt"), IMAGE_LETTER, more, dest.text());
    EXPECT_GT(file_clock::to_sys(std::filesystem::last_write_time(dest.path() / "undated.txt")), before);
}

} // namespace
} // namespace quillmere
