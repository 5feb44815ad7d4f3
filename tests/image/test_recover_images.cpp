// Recovering a deleted folder of a real volume image: every deleted file below it comes back with its
// folders, the manifest's bytes and the times The Sleuth Kit reads for it (IMAGE.times.tsv).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_checks.hpp"
#include "quillmere/recover.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"
#include "unit/recover/recover_test_support.hpp"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quillmere::test {
namespace {

constexpr std::string_view FOLDER = "\\Projects\\Apollo";
// The oracle reads FAT32 and exFAT times from their 2-second field alone; exFAT's 10-millisecond field
// can put the true time up to 1.99 s later.
constexpr std::int64_t DOS_TIME_STEP = 2;

struct OracleTimes {
    std::int64_t modified = 0;
    std::optional<std::int64_t> created;
};

// IMAGE.times.tsv: path, modified and creation time in whole seconds since 1970 ("-" when unknown).
std::map<std::string, OracleTimes> oracle_times(const std::string& relative) {
    std::ifstream file(std::filesystem::path(QUILLMERE_FIXTURES) / (relative + ".times.tsv"),
                       std::ios::binary);
    std::map<std::string, OracleTimes> times;
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        const std::string created = line.substr(second + 1);
        times[line.substr(0, first)] = OracleTimes{
            .modified = std::stoll(line.substr(first + 1, second - first - 1)),
            .created = created == "-" ? std::nullopt : std::optional<std::int64_t>(std::stoll(created))};
    }
    return times;
}

std::int64_t seconds_since_1970(std::filesystem::file_time_type when) {
    const auto system = std::chrono::file_clock::to_sys(when);
    return std::chrono::floor<std::chrono::seconds>(system.time_since_epoch()).count();
}

// The creation time the system keeps for `path`, where it keeps one that recovery can set.
std::optional<std::int64_t> creation_seconds(const std::filesystem::path& path) {
#if defined(_WIN32)
    // Wine keeps no creation time of its own on a Linux file system.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr) {
        return std::nullopt;
    }
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (::GetFileAttributesExW(path.wstring().c_str(), GetFileExInfoStandard, &facts) == 0) {
        return std::nullopt;
    }
    constexpr std::int64_t steps_before_1970 = 116'444'736'000'000'000;
    constexpr std::int64_t steps_per_second = 10'000'000;
    const auto steps = (static_cast<std::int64_t>(facts.ftCreationTime.dwHighDateTime) << 32) |
                       facts.ftCreationTime.dwLowDateTime;
    return (steps - steps_before_1970) / steps_per_second;
#else
    (void)path;
    return std::nullopt;
#endif
}

// What is wrong with the tree written below `dest`: every deleted file below FOLDER must be there, at
// its path from the volume's root, with the manifest's bytes and the oracle's times, and nothing else.
std::vector<std::string> tree_problems(const std::filesystem::path& dest, const ScannedImage& scanned,
                                       const std::map<std::string, OracleTimes>& times) {
    std::vector<std::string> problems;
    std::size_t expected = 0;
    for (const ManifestRow& row : scanned.rows) {
        if (!row.deleted || row.is_dir || !row.path.starts_with(std::string(FOLDER) + "\\")) {
            continue;
        }
        ++expected;
        // Where the scan put it: a FAT32 file without a long name is listed by its short name.
        std::string relative = row.folder.substr(1) + (row.folder == "\\" ? "" : "\\") + row.name;
        std::replace(relative.begin(), relative.end(), '\\', '/');
        const std::filesystem::path written = dest / testing::utf8_path(relative);
        if (!std::filesystem::exists(written)) {
            problems.push_back(row.path + " was not written at " + relative);
            continue;
        }
        if (sha256_hex(testing::read_file(written)) != row.sha256) {
            problems.push_back(row.path + " has other bytes than the manifest's");
        }
        const auto oracle = times.find(row.path);
        if (oracle == times.end()) {
            problems.push_back(row.path + " has no row in the times oracle");
            continue;
        }
        if (const auto modified = seconds_since_1970(std::filesystem::last_write_time(written));
            modified < oracle->second.modified || modified >= oracle->second.modified + DOS_TIME_STEP) {
            problems.push_back(row.path + " was modified at " + std::to_string(modified) + ", not " +
                               std::to_string(oracle->second.modified));
        }
        if (const auto created = creation_seconds(written);
            created && oracle->second.created && *created != *oracle->second.created) {
            problems.push_back(row.path + " was created at " + std::to_string(*created) + ", not " +
                               std::to_string(*oracle->second.created));
        }
    }
    std::size_t written_files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(dest)) {
        written_files += item.is_regular_file() ? 1 : 0;
    }
    if (expected < 3 || written_files != expected) {
        problems.push_back(std::to_string(written_files) + " files were written for " +
                           std::to_string(expected) + " deleted files below the folder");
    }
    return problems;
}

const DeletedEntry& listed_folder(const ScannedImage& scanned) {
    const auto found = std::find_if(scanned.result.entries.begin(), scanned.result.entries.end(),
                                    [](const DeletedEntry& entry) {
                                        return entry.is_dir && shown_path(entry.folder, entry.name) == FOLDER;
                                    });
    if (found == scanned.result.entries.end()) {
        throw std::runtime_error("the scan lists no deleted folder " + std::string(FOLDER));
    }
    return *found;
}

class RecoverFolderImages : public ::testing::TestWithParam<std::string> {};

TEST_P(RecoverFolderImages, ADeletedFolderComesBackWholeWithItsTreeAndTimes) {
    const ScannedImage& scanned = scanned_fixture(GetParam() + "/basic.img");
    testing::TempFolder dest;
    for (const DeletedEntry& entry : with_folder_contents({listed_folder(scanned)}, scanned.result.entries)) {
        auto chunks =
            read_entry(scanned.image.volume, entry, no_progress, never_cancel, scanned.image.source);
        const RecoverResult result = recover(entry, scanned.image.volume.letter, *chunks, dest.text(),
                                             no_progress, never_cancel, {.keep_folders = true});
        EXPECT_NE(result.outcome, RecoverOutcome::failed) << entry.name << ": " << result.message;
    }
    const auto problems = tree_problems(dest.path(), scanned, oracle_times(GetParam() + "/basic.img"));
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The command line: the folder's reference and --keep-folders do the same.
TEST_P(RecoverFolderImages, TheCommandLineRecoversAFolderByItsReference) {
    const ScannedImage& scanned = scanned_fixture(GetParam() + "/basic.img");
    testing::TempFolder dest;
    const auto run = testing::run_cli({"recover", scanned.image.volume.device_path,
                                       listed_folder(scanned).ref, "--keep-folders", "--to", dest.text()});
    EXPECT_EQ(run.code, 0) << run.err << run.out;
    const auto problems = tree_problems(dest.path(), scanned, oracle_times(GetParam() + "/basic.img"));
    EXPECT_TRUE(problems.empty()) << joined(problems) << run.out;
}

INSTANTIATE_TEST_SUITE_P(ThreeReaders, RecoverFolderImages, ::testing::Values("ntfs", "fat32", "exfat"));

} // namespace
} // namespace quillmere::test
