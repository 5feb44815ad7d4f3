// quillmere-cli info and scan --probe.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/app.hpp"
#include "quillmere/scan.hpp"
#include "support/cli_run.hpp"
#include "support/ntfs_builder.hpp"
#include "support/temp_files.hpp"

namespace quillmere::cli {
namespace {

using testing::CliRun;
using testing::run_cli;

// Checks that info takes one drive letter and refuses other arguments, that it still succeeds when
// no drive question can be answered, and that scan --probe can change a file's status. The tests
// go through run_cli and judge its exit code, output and error text. The info test for unknown
// answers is built only off Windows, where powershell.exe and fsutil.exe are not found. The probe
// test scans one small NTFS image twice, so --probe is the only difference between its two
// results.
TEST(CliInfo, NeedsOneDriveLetter) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"info"},
                                                 {"info", "CD"},
                                                 {"info", "/dev/sda"},
                                                 {"info", "C:", "--format", "csv"},
                                                 {"info", "C:", "D:"}}) {
        EXPECT_EQ(run_cli(args).code, EXIT_USAGE) << ::testing::PrintToString(args);
    }
    const CliRun help = run_cli({"info", "--help"});
    EXPECT_EQ(help.code, EXIT_OK);
    EXPECT_TRUE(help.out.starts_with("Usage: quillmere-cli info")) << help.out;
}

#ifndef _WIN32
// Without the Windows tools every question is answered "unknown", with the reason.
TEST(CliInfo, SaysUnknownForEveryQuestionItCannotAnswer) {
    // The lower-case letter without a colon must come back as "C" in the answer.
    const CliRun json = run_cli({"info", "c", "--format", "json"});
    ASSERT_EQ(json.code, EXIT_OK) << json.err;
    const auto object = nlohmann::json::parse(json.out);
    EXPECT_EQ(object["letter"], "C");
    EXPECT_EQ(object["media"], "unknown");
    EXPECT_EQ(object["bus"], "");
    EXPECT_EQ(object["trim"], "unknown");
    EXPECT_EQ(object["bitlocker"], "unknown");
    // Only the start is compared: each question adds its own reason, in the order media, trim, and
    // so on.
    EXPECT_TRUE(
        object["source"].get<std::string>().starts_with("media: powershell.exe was not found in the Windows "
                                                        "folder (not run); trim: fsutil.exe was not found"));
    EXPECT_EQ(object["guidance"].size(), 3u);

    // The table prints "unknown" for the bus, while the JSON above keeps it as an empty string.
    const CliRun table = run_cli({"info", "C:"});
    EXPECT_EQ(table.code, EXIT_OK);
    EXPECT_TRUE(table.out.starts_with("Drive:      C:\nMedia:      unknown\nBus:        unknown\nTRIM:       "
                                      "unknown\nBitLocker:  unknown\nAnswered by: media: "))
        << table.out;
    EXPECT_NE(table.out.find("\nWindows could not say whether this drive is an SSD or a hard disk."),
              std::string::npos);
}
#endif

TEST(CliScan, ProbeReadsTheFirstBytesOfIntactFiles) {
    using namespace ntfs::testkit;
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    // The file is 100 bytes long and lies in one run, cluster 200, well inside the volume's 4096
    // clusters.
    builder.set_record(
        41, file_record({.name = u"zeros.bin",
                         .data_attr = non_resident_attr(
                             {.run_bytes = encode_runs({ntfs::DataRun{200, 1}}), .real_size = 100})}));
    builder.write_clusters(200, Bytes(4096)); // the file's cluster, zeros, inside the image
    const quillmere::testing::TempFile image("cli-probe-zeros.img", builder.image());

    // Joins status and notes into one string such as "intact | ...", so one comparison covers
    // both. at(0) throws if the scan listed nothing, which fails the test.
    const auto status_of = [](const CliRun& run) {
        const auto entries = nlohmann::json::parse(run.out)["entries"];
        return entries.at(0)["status"].get<std::string>() + " | " + entries.at(0)["notes"].get<std::string>();
    };
    const CliRun plain = run_cli({"scan", image.path(), "--format", "json"});
    ASSERT_EQ(plain.code, EXIT_OK) << plain.err;
    EXPECT_EQ(status_of(plain).substr(0, 9), "intact | ");
    const CliRun probed = run_cli({"scan", image.path(), "--format", "json", "--probe"});
    ASSERT_EQ(probed.code, EXIT_OK) << probed.err;
    // "unknown | " is 10 characters, so the cut keeps that and the whole zero note; further notes
    // may follow without failing the test.
    EXPECT_EQ(status_of(probed).substr(0, 10 + ZERO_NOTE.size()), "unknown | " + std::string(ZERO_NOTE));
}

} // namespace
} // namespace quillmere::cli
