/*
 * Registers the scan subcommand and runs it. Parsing fills a shared ScanOptions; the returned
 * callback passes it to run_scan, which opens the target, scans it and hands the result to the
 * writer for the chosen format. The result goes to console.out while the cancel notice and
 * failures go to console.err, so redirected output holds the list alone. A failure while opening
 * or scanning ends before anything is written to console.out.
 */
#include <optional>
#include <string>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "cli/output.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view SCAN_HELP =
    R"(Usage: quillmere-cli scan PATH [--format table|json|csv] [--partition N] [--probe] [--all-streams] [--deep]

Lists every deleted file and folder that the volume's metadata still describes, with its status
("intact", "partly overwritten", "overwritten" or "unknown") and notes that say why. On NTFS a deleted
file's named streams (alternate data streams) are listed as entries of their own, "name:stream", with
references that name the stream ("mft:R:S:stream"), which 'cat' and 'recover' read.

PATH is a volume image file, a device such as /dev/sdb1 (read-only; needs root), or a drive letter
such as E: on Windows (needs administrator rights). The image of a whole disk or card, with an MBR or
GPT partition table, is scanned in its one partition that holds NTFS, FAT32 or exFAT; when there are
several, --partition chooses ('quillmere-cli partitions PATH' lists them).

Options:
  --format table   aligned columns for reading (the default)
  --format json    one object: {"volume": {...}, "entries": [...], "stats": {...}}
  --format csv     one row per entry, with a header row; a cell that begins with =, +, -, @, a tab
                   or a carriage return gets a leading apostrophe, so that a spreadsheet shows it as
                   text instead of running it as a formula (JSON keeps every text exact)
  --partition N    scan partition N of a whole-disk image
  --probe          also read the first bytes of every "intact" file: one that reads as zeros is shown as
                   "overwritten" on an SSD with TRIM on, else (and on an image) as "unknown"
  --all-streams    also list the "Zone.Identifier" streams that Windows attaches to every download
                   (left out by default)
  --deep           after the ordinary scan, read the whole volume once and list what no table lists any
                   more: FAT32 folders whose entries survive in free clusters (deleted folders' later
                   clusters, the folders of a quick-formatted volume). Their notes begin "found by deep
                   scan"; their references ("deep-fat:...") name where the entry lies, so 'cat' and
                   'recover' read them without a second deep scan. It takes as long as reading the volume.
                   On NTFS it lists file records found outside today's table (an old table left by a
                   quick format), with references "deep-ntfs:..." and the note "found by deep scan: old
                   file record".
  --help           show this text

Ctrl-C stops the scan; it then lists what was found until then and exits with 1.
)";

// Each initial value is what the scan uses when its option is absent. A partition of 0 stands for
// "none chosen", which works because the option itself accepts positive numbers only.
struct ScanOptions {
    std::string path;
    std::string format = "table";
    unsigned partition = 0;
    bool probe = false;
    bool all_streams = false;
    bool deep = false;
};

// Matches the exact lower-case words, so "JSON" gives nullopt. The option's validator and run_scan
// both call it, which keeps the accepted words and the chosen writer in step.
std::optional<Format> parse_format(std::string_view word) {
    if (word == "table") {
        return Format::table;
    }
    if (word == "json") {
        return Format::json;
    }
    if (word == "csv") {
        return Format::csv;
    }
    return std::nullopt;
}

int run_scan(const ScanOptions& options, Console& console) {
    // The validator has already turned away unknown words on the command line, so the fallback
    // matters only for options filled in some other way.
    const Format format = parse_format(options.format).value_or(Format::table);
    ScanResult result;
    try {
        // The progress line lives inside the try block, so it is gone before the result or an
        // error message is printed.
        ProgressLine progress(console);
        result = scan_target(open_target(options.path, console, options.partition), console, progress,
                             options.probe, options.all_streams, options.deep);
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
    // A cancelled scan comes through here too: what it found is written in full first, and only
    // then does the exit code report the cancellation.
    write_result(console.out, result, format);
    console.out.flush();
    if (result.stats.cancelled) {
        console.err << "The scan was cancelled: the list holds what was found until then.\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

} // namespace

CommandDef add_scan_command(CLI::App& app) {
    // The options are bound by reference and filled during parsing, after this function has
    // returned. The callback's copy of the shared pointer keeps them alive, so the returned
    // CommandDef must be kept until parsing and running are over.
    auto options = std::make_shared<ScanOptions>();
    CLI::App* command =
        app.add_subcommand("scan", "list the deleted entries of a volume image, a device or a drive");
    command->add_option("PATH", options->path, "volume image file, device or drive letter")->required();
    command->add_option("--format", options->format, "table, json or csv")
        ->check(CLI::Validator(
            [](const std::string& word) {
                return parse_format(word) ? std::string()
                                          : "unknown format '" + word + "': use table, json or csv";
            },
            "FORMAT"));
    command->add_option("--partition", options->partition, "partition of a whole-disk image")
        ->check(CLI::PositiveNumber);
    command->add_flag("--probe", options->probe, "read the first bytes of every intact file");
    command->add_flag("--all-streams", options->all_streams, "also list Zone.Identifier streams");
    command->add_flag("--deep", options->deep,
                      "also read the whole volume for lost folders, old file records and carved files");
    return {command, SCAN_HELP, [options](Console& console) { return run_scan(*options, console); }};
}

} // namespace quillmere::cli
