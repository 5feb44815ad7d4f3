/*
 * Checks the command-line front end from two sides. Some tests pass an argument list to run_cli
 * and compare the exit code, the output and the error text, with temporary images that hold little
 * more than a boot sector or a partition table. The others hand a ScanResult built in memory to
 * the JSON, CSV and table writers, or a counting formatter to format_in_blocks, and compare the
 * text produced. Much of that text is matched literally, so a change of wording, separator or
 * column width in the front end must be made here too.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cli/app.hpp"
#include "cli/output.hpp"
#include "cli/output_blocks.hpp"
#include "support/cli_run.hpp"
#include "support/temp_files.hpp"

namespace quillmere::cli {
namespace {

using testing::boot_sector_with;
using testing::CliRun;
using testing::run_cli;
using testing::TempFile;

TEST(CliScan, RefusesWhatItCannotScanWithTheSentenceAndExitCodeOne) {
    // One byte short of a 512-byte sector, so the size alone is enough to refuse it.
    const TempFile tiny("tiny.img", std::vector<std::byte>(511));
    // Offset 54 is where a FAT16 boot sector keeps its type string. The system is therefore
    // recognised by name and still refused, unlike the zeros below, which are reported as unknown.
    const TempFile fat16("fat16.img", boot_sector_with(54, "FAT16   ", 4096));
    const TempFile noise("zeros.img", std::vector<std::byte>(4096));
    const std::pair<std::string, std::string> cases[] = {
        {tiny.path(), tiny.path() + " is too small to be a file system image (511 bytes).\n"},
        {fat16.path(), "FAT: not supported in this version\n"},
        {noise.path(), "unknown: not supported in this version\n"},
    };
    for (const auto& [path, sentence] : cases) {
        const CliRun result = run_cli({"scan", path});
        EXPECT_EQ(result.code, EXIT_FAILED) << path;
        EXPECT_EQ(result.err, sentence);
        // Nothing may reach standard output on failure, or a program reading the results would
        // take the error for data.
        EXPECT_EQ(result.out, "");
    }
    // Only the start of the sentence is compared, because what follows the colon is the reason for
    // the failure and can differ between systems.
    const CliRun missing = run_cli({"scan", "no-such-image.img", "--format", "json"});
    EXPECT_EQ(missing.code, EXIT_FAILED);
    EXPECT_TRUE(missing.err.starts_with("Could not read the image file no-such-image.img: ")) << missing.err;
}

TEST(CliUsage, BadCommandLinesExitWithTwoAndHelpWithZero) {
    // The first element spells out its type because the element type of a braced list cannot be
    // deduced from nested braces; the other lists then convert to it. In turn they cover no
    // command, an unknown command, a missing image, a bad format, a format without its value, an
    // unknown option, a second image, a cat without its entry, and an argument to a command that
    // takes none.
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"frobnicate"},
                                                 {"scan"},
                                                 {"scan", "a.img", "--format", "xml"},
                                                 {"scan", "a.img", "--format"},
                                                 {"scan", "a.img", "--verbose"},
                                                 {"scan", "a.img", "b.img"},
                                                 {"cat", "a.img"},
                                                 {"drives", "extra"}}) {
        EXPECT_EQ(run_cli(args).code, EXIT_USAGE) << ::testing::PrintToString(args);
    }
    for (const char* command : {"scan", "cat", "drives", "partitions"}) {
        // Help must work without the arguments a command otherwise needs: a bare "scan" is a usage
        // error above, yet "scan --help" exits with zero.
        const CliRun help = run_cli({command, "--help"});
        EXPECT_EQ(help.code, EXIT_OK);
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: quillmere-cli ") + command)) << help.out;
    }
    // A path that begins with a slash is a path on every system, never a Windows-style option.
    EXPECT_EQ(
        run_cli({"scan", "/no/such/image.img"}).err.find("Could not read the image file /no/such/image.img"),
        0U);
    EXPECT_EQ(run_cli({"--help"}).code, EXIT_OK);
    // The version is written out here, so raising it means changing this line as well.
    EXPECT_EQ(run_cli({"--version"}).out, "Quillmere 1.1.0\n");
}

// A disk image of 4 MiB with an MBR whose primary partitions hold boot sectors that carry the given
// signatures at the given offsets (only the signature: enough to name a file system, not to scan it).
std::vector<std::byte> disk_with(const std::vector<std::pair<std::size_t, std::string>>& partitions) {
    // 4 MiB are 8192 sectors. Partitions start at sectors 2048, 4096 and 6144, so the image has
    // room for three; a fourth would start at its very end, and the writes below do not check
    // bounds.
    std::vector<std::byte> disk(4 << 20);
    // Writes the lowest `width` bytes of the value, low byte first, as an MBR stores its numbers.
    auto put = [&disk](std::size_t at, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            disk[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
        }
    };
    for (std::size_t slot = 0; slot < partitions.size(); ++slot) {
        const auto first = static_cast<std::uint32_t>(2048 + slot * 2048);
        // Table entries are 16 bytes from offset 446, with the type at +4, the first sector at +8
        // and the sector count at +12; for slot 1 that is 466, 470 and 474. The type is 0x07 even
        // for a partition signed as FAT16, so only its boot sector tells the two apart.
        put(446 + slot * 16 + 4, 0x07, 1);
        put(446 + slot * 16 + 8, first, 4);
        put(446 + slot * 16 + 12, 2048, 4);
        const auto& [offset, signature] = partitions[slot];
        for (std::size_t i = 0; i < signature.size(); ++i) {
            disk[first * 512 + offset + i] = static_cast<std::byte>(signature[i]);
        }
        // Stored low byte first, 0xAA55 becomes the bytes 55 AA that end a boot sector. The
        // partition's own sector gets them here, and the MBR in sector 0 after the loop.
        put(first * 512 + 510, 0xAA55, 2);
    }
    put(510, 0xAA55, 2);
    return disk;
}

TEST(CliPartitions, ChoosesTheOnlyScannablePartitionAndAsksWhenThereAreSeveral) {
    // Just one of the two partitions can be scanned, so it is taken without asking. The exit code
    // is not checked, since the partition holds a signature but no file system behind it.
    const TempFile one("one.img", disk_with({{3, "NTFS    "}, {54, "FAT16   "}}));
    const CliRun chosen = run_cli({"scan", one.path()});
    EXPECT_TRUE(chosen.err.starts_with("Using partition 1 (NTFS, 1,048,576 bytes) of " + one.path() + ".\n"))
        << chosen.err;

    const TempFile two("two.img", disk_with({{3, "NTFS    "}, {3, "NTFS    "}}));
    const CliRun several = run_cli({"scan", two.path()});
    EXPECT_EQ(several.code, EXIT_USAGE);
    EXPECT_NE(
        several.err.find("holds several partitions that can be scanned: choose one with --partition N."),
        std::string::npos)
        << several.err;
    const CliRun listed = run_cli({"partitions", two.path()});
    EXPECT_EQ(listed.code, EXIT_OK);
    // Starts and lengths are listed in bytes: sector 2048 times 512 is 1,048,576, and sector 4096
    // gives 2,097,152.
    EXPECT_EQ(listed.out, two.path() + ": MBR partition table, 512-byte sectors\n"
                                       "  #     start    length type            file system label\n"
                                       "  1 1,048,576 1,048,576 0x07 NTFS/exFAT NTFS\n"
                                       "  2 2,097,152 1,048,576 0x07 NTFS/exFAT NTFS\n");
    // The table has two entries, so partition 3 is a wrong argument rather than a failed read.
    EXPECT_EQ(run_cli({"cat", two.path(), "mft:1:1", "--partition", "3"}).code, EXIT_USAGE);

    // With no readable partition at all, choosing another number would not help, so the exit code
    // is EXIT_FAILED and not EXIT_USAGE.
    const TempFile none("none.img", disk_with({{54, "FAT16   "}}));
    const CliRun unreadable = run_cli({"scan", none.path()});
    EXPECT_EQ(unreadable.code, EXIT_FAILED);
    EXPECT_TRUE(unreadable.err.starts_with("No partition of " + none.path() +
                                           " holds a file system this version reads"))
        << unreadable.err;

    // This image is a volume by itself, its boot sector at offset 0 and no partition table, so
    // asking for a partition is a usage error.
    const TempFile volume("volume.img", boot_sector_with(3, "NTFS    ", 4096));
    EXPECT_EQ(run_cli({"scan", volume.path(), "--partition", "1"}).code, EXIT_USAGE);
}

// The first entry fills its fields and has a quote, a comma, a tab and a backslash in its text, to
// exercise escaping. The second leaves out size, time and notes, to show how each format writes
// absent values. The tests below compare against these exact values.
ScanResult sample_result() {
    ScanResult result;
    result.volume = VolumeInfo{.letter = "Q",
                               .label = "disk.img",
                               .file_system = FileSystem::ntfs,
                               .size_bytes = 1'048'576,
                               .supported = true,
                               .device_path = "/images/disk.img"};
    result.entries.push_back(DeletedEntry{.name = "say \"hi\",\tnow.txt",
                                          .folder = "\\docs",
                                          .size_bytes = 1234,
                                          .modified = DateTime{std::chrono::seconds{1'700'000'000}} +
                                                      std::chrono::microseconds{250},
                                          .status = EntryStatus::partly_overwritten,
                                          .file_system = FileSystem::ntfs,
                                          .ref = "mft:40:3",
                                          .notes = "3 of 10 clusters reused"});
    result.entries.push_back(DeletedEntry{.name = "Ordner",
                                          .folder = "\\",
                                          .status = EntryStatus::unknown,
                                          .file_system = FileSystem::ntfs,
                                          .ref = "mft:41:2",
                                          .is_dir = true});
    // The counts are set by hand and are not derived from the entries, so keep them in step with
    // the two entries above.
    result.stats.records_seen = 64;
    result.stats.deleted_found = 2;
    result.stats.partly = 1;
    result.stats.unknown = 1;
    result.stats.warnings = {"record 7 skipped: marked BAAD by a repair tool"};
    return result;
}

TEST(CliOutput, JsonCarriesEveryFieldWithItsType) {
    std::ostringstream out;
    write_json(out, sample_result());
    const std::string json = out.str();
    for (
        const char* piece :
        {R"({"volume":{"letter":"Q","label":"disk.img","file_system":"NTFS","size_bytes":1048576,"free_bytes":0,)",
         R"("supported":true,"device_path":"/images/disk.img","removable":false})",
         R"({"name":"say \"hi\",\tnow.txt","folder":"\\docs","size_bytes":1234,)",
         R"("modified":"2023-11-14T22:13:20.000250Z","status":"partly overwritten","file_system":"NTFS",)",
         R"("ref":"mft:40:3","is_dir":false,"notes":"3 of 10 clusters reused"})", R"("modified":null)",
         R"("is_dir":true)",
         R"("stats":{"records_seen":64,"deleted_found":2,"intact":0,"partly":1,"overwritten":0,"unknown":1,)",
         R"("cancelled":false,"warnings":["record 7 skipped: marked BAAD by a repair tool"]}})"}) {
        // The pieces are searched for one by one, which leaves out the line breaks between them
        // and the "seconds" field, which falls between two pieces.
        EXPECT_NE(json.find(piece), std::string::npos) << piece << "\nin\n" << json;
    }
}

TEST(CliOutput, CsvQuotesWhatNeedsIt) {
    std::ostringstream out;
    write_csv(out, sample_result());
    // The whole text is compared, line ends included. Only the first name is quoted, with its
    // inner quotes doubled; the folder's backslash stays single, and the missing time and notes
    // become empty fields while the missing size becomes 0.
    EXPECT_EQ(out.str(),
              "name,folder,size_bytes,modified,status,file_system,ref,is_dir,notes\r\n"
              "\"say \"\"hi\"\",\tnow.txt\",\\docs,1234,2023-11-14T22:13:20.000250Z,partly overwritten,"
              "NTFS,mft:40:3,false,3 of 10 clusters reused\r\n"
              "Ordner,\\,0,,unknown,NTFS,mft:41:2,true,\r\n");
}

TEST(CliOutput, TableShowsPathsCountsAndWarnings) {
    std::ostringstream out;
    write_table(out, sample_result());
    const std::string table = out.str();
    // The search stops before the quote in the name, so this does not fix how the table shows
    // quotes.
    EXPECT_NE(table.find("\\docs\\say"), std::string::npos) << table;
    // A directory is shown with a closing backslash, and the root folder must not add a second one
    // in front of the name.
    EXPECT_NE(table.find("\\Ordner\\"), std::string::npos) << table;
    EXPECT_NE(table.find("2023-11-14 22:13:20"), std::string::npos) << table;
    EXPECT_NE(
        table.find("2 deleted entries (0 intact, 1 partly overwritten, 0 overwritten, 1 unknown) among 64"),
        std::string::npos)
        << table;
    EXPECT_NE(table.find("  record 7 skipped: marked BAAD by a repair tool"), std::string::npos);
}

// Names come from whoever wrote the scanned volume: a spreadsheet must show them as text, and a terminal
// must show every entry on one line of sensible width.
TEST(CliOutput, NamesCannotRunAsFormulasOrBreakTheTable) {
    ScanResult result;
    result.volume = VolumeInfo{.letter = "Q", .file_system = FileSystem::ntfs};
    for (const char* name :
         {"=HYPERLINK(\"x\")", "+1", "-2", "@sum", "\tlead", "\rlead", "plain-name", "a=b"}) {
        // The first six names begin with a character that can start a formula or hide one. The
        // last two have "-" or "=" only further in and must come through unchanged.
        result.entries.push_back(DeletedEntry{.name = name, .folder = "\\", .ref = "mft:1:1"});
    }
    result.entries.push_back(
        DeletedEntry{.name = "line\nbreak\x1b[31m\x7f", .folder = "\\", .ref = "mft:2:1", .notes = "a\tb"});
    result.entries.push_back(
        DeletedEntry{.name = std::string(200, 'x') + "-tail.txt", .folder = "\\", .ref = "mft:3:1"});

    std::ostringstream csv;
    write_csv(csv, result);
    // The apostrophe is part of the value, so it stands inside the quotes where a field needs
    // them. The leading line break ties each match to the first field of a row.
    for (const char* line : {"\r\n\"'=HYPERLINK(\"\"x\"\")\",", "\r\n'+1,", "\r\n'-2,", "\r\n'@sum,",
                             "\r\n'\tlead,", "\r\n\"'\rlead\",", "\r\nplain-name,", "\r\na=b,"}) {
        EXPECT_NE(csv.str().find(line), std::string::npos) << line;
    }

    std::ostringstream json;
    write_json(json, result);
    // JSON keeps the name as it is, without the apostrophe. The raw string needs its own delimiter
    // because the text itself contains a parenthesis followed by a quote.
    EXPECT_NE(json.str().find(R"j("name":"=HYPERLINK(\"x\")")j"), std::string::npos);

    std::ostringstream table;
    write_table(table, result);
    const std::string text = table.str();
    EXPECT_NE(text.find("\\line\\nbreak\\x1b[31m\\x7f "), std::string::npos) << text;
    EXPECT_NE(text.find(" a\\tb\n"), std::string::npos) << text;
    // The escaped form above is not enough by itself: no raw escape byte may be left anywhere in
    // the table, or a terminal would act on it.
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // The path of 210 characters is cut in the middle to 80 columns: 39 from its start, one for
    // the ellipsis (three bytes in UTF-8) and 40 from its end, so the file extension stays
    // visible.
    const std::string cut = "\\" + std::string(38, 'x') + "\xE2\x80\xA6" + std::string(31, 'x') + "-tail.txt";
    EXPECT_NE(text.find(cut + "\n"), std::string::npos) << text;
    // The one long name does not widen the other rows: the path column is at most 80 wide.
    EXPECT_NE(text.find("\\plain-name\n"), std::string::npos);
}

// A zero fraction is left out, any other has six digits. The second time is negative and not a
// whole second: rounding it towards zero would give second 01 instead of 00, so it must be rounded
// down.
TEST(CliOutput, IsoTimesAreUtcWithAnOptionalFraction) {
    EXPECT_EQ(iso_utc(DateTime{}), "1970-01-01T00:00:00Z");
    // 1601-01-01, the NTFS epoch, lies before 1970.
    EXPECT_EQ(iso_utc(DateTime{std::chrono::seconds{-11'644'473'600}} + std::chrono::microseconds{1}),
              "1601-01-01T00:00:00.000001Z");
}

// Long lists are formatted in blocks on two threads: the text still comes out once, in list order, around
// every block boundary, and a failure on the helper's block is raised after the blocks before it.
TEST(CliOutput, BlocksComeOutInListOrder) {
    constexpr std::size_t block = 8;
    const auto numbers = [](std::size_t first, std::size_t end, std::string& text) {
        for (std::size_t i = first; i < end; ++i) {
            text += std::to_string(i) + ",";
        }
    };
    // With blocks of 8 these are no items, a part of one block, one and two full blocks, one item
    // over, three full blocks, and five blocks with three items left.
    for (const std::size_t count : {0, 1, 8, 16, 17, 24, 43}) {
        std::string written;
        std::string expected;
        format_in_blocks(count, block, numbers, [&written](std::string_view text) { written += text; });
        numbers(0, count, expected);
        EXPECT_EQ(written, expected) << count << " items";
    }

    std::string written;
    const auto failing = [&numbers](std::size_t first, std::size_t end, std::string& text) {
        // Throws at the second block before adding any text, so whatever is written must come from
        // the first block.
        if (first == block) {
            throw std::runtime_error("out of memory");
        }
        numbers(first, end, text);
    };
    EXPECT_THROW(
        format_in_blocks(5 * block, block, failing, [&written](std::string_view text) { written += text; }),
        std::runtime_error);
    // Items 0 to 7 are out, and nothing of the blocks after the failed one may follow them.
    EXPECT_EQ(written, "0,1,2,3,4,5,6,7,");
}

TEST(CliOutput, LongListsKeepEveryEntryInOrder) {
    ScanResult result = sample_result();
    // A copy, not a reference, because the list it comes from is cleared on the next line.
    const DeletedEntry model = result.entries.front();
    result.entries.clear();
    for (std::size_t i = 0; i < 10000; ++i) {
        DeletedEntry entry = model;
        entry.name = "f" + std::to_string(i);
        result.entries.push_back(entry);
    }
    std::ostringstream json_out;
    write_json(json_out, result);
    const std::string json = json_out.str();
    std::ostringstream csv_out;
    write_csv(csv_out, result);
    const std::string csv = csv_out.str();
    std::size_t json_at = 0;
    std::size_t csv_at = 0;
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        const std::string name = "f" + std::to_string(i);
        // Each search starts where the last match was found, so an entry out of order is not
        // found. The closing quote keeps "f1" from matching "f10", and the text before the name
        // checks the separator between entries.
        json_at = json.find((i == 0 ? "[\n{\"name\":\"" : "},\n{\"name\":\"") + name + "\"", json_at);
        csv_at = csv.find("\r\n" + name + ",", csv_at);
        ASSERT_NE(json_at, std::string::npos) << name;
        ASSERT_NE(csv_at, std::string::npos) << name;
    }
    // The statistics still say 2 deleted entries beside a list of 10000: the writer passes them on
    // and does not count again.
    EXPECT_TRUE(
        json.ends_with("}],\n\"stats\":{\"records_seen\":64,\"deleted_found\":2,\"intact\":0,\"partly\":1,"
                       "\"overwritten\":0,\"unknown\":1,\"seconds\":0.000000,\"cancelled\":false,"
                       "\"warnings\":[\"record 7 skipped: marked BAAD by a repair tool\"]}}\n"));
    // One header line and 10000 rows. The searches above would skip over a repeated row, but this
    // count would not.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 10001);
}

} // namespace
} // namespace quillmere::cli
