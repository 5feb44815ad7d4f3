/*
 * Recovers chosen deleted files into a destination folder and prints one line for each. The
 * destination is checked against the source drive first. Entries then come either from direct
 * lookups or, if any reference needs it, from one scan for all; the same selection step runs over
 * both kinds of list. Unknown references are reported before copying starts, and the chosen
 * entries follow one at a time, each with its own reader. One failed entry does not stop the
 * others, but it decides the exit code.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "quillmere/recover.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view RECOVER_HELP =
    R"help(Usage: quillmere-cli recover PATH REF... --to FOLDER [--keep-folders] [--partition N]
       quillmere-cli recover PATH --all-intact --to FOLDER [--keep-folders] [--partition N] [--deep]

Copies the bytes of deleted files into FOLDER (made when missing), each under its own name made safe,
with " (recovered N)" added when the name is taken: an existing file is never replaced. Each file is
written to a temporary ".part" file first and gets its name only once all its bytes are on the disk, and
then the modified time (on Windows also the creation time) that the volume kept for it.
A REF that names a deleted folder recovers every deleted file listed below it, at any depth.

PATH is a volume image file, a device or a drive letter, as for 'scan'; REF is an entry's reference
from the REF column of 'scan'. FOLDER must be on another drive than PATH: a folder on the drive being
recovered from is refused, since writing there could overwrite the very bytes being recovered.

NTFS, FAT32 and exFAT entries are found from their references without a scan, unless the grade of one of them
could still change against the other deleted files (clusters that the volume calls free, which another
deleted file may claim too, or a start cluster picked among several): only a scan of the whole volume
tells, so the volume is then scanned first (as it always is for --all-intact). The entries that
'scan --deep' found ("deep-..." references) are found from their references too; when their grade could
change, the ordinary scan runs and they are weighed against its entries and each other, without reading
the whole volume again (what the deep scan found but is not named is not weighed).

Options:
  --to FOLDER      where the recovered files go
  --all-intact     recover every deleted file graded "intact"
  --keep-folders   put each file into its folders from the volume's root, made below FOLDER
                   (\Photos\2023\a.jpg becomes FOLDER\Photos\2023\a.jpg); an existing folder is used
                   as it is, and a folder name that a file holds gets " (recovered N)"
  --deep           with --all-intact: also the files the deep scan finds (reads the whole volume once)
  --partition N    recover from partition N of a whole-disk image (as for 'scan')
  --help           show this text

One line per entry on standard output, with tabs between the fields:
  REF  OUTCOME  PATH  BYTES  SENTENCE
where OUTCOME is "complete", "best effort" or "failed" and PATH is "-" for a failed entry.
Exit codes: 0 every entry was recovered, 1 an entry failed or the run was refused or cancelled,
2 a usage error. Ctrl-C stops after removing the partial file.
)help";

struct RecoverCommandOptions {
    std::string path;
    std::vector<std::string> refs;
    std::string to;
    // May be combined with references: the selection then holds both.
    bool all_intact = false;
    bool deep = false;
    bool keep_folders = false;
    unsigned partition = 0;
};

// The entries to recover, in the order asked, a folder's in place of the folder; a reference that names
// no entry is kept as a failure.
struct Chosen {
    std::vector<DeletedEntry> entries;
    // Printed as failed lines and counted as failures, so they need no entry of their own.
    std::vector<std::pair<std::string, std::string>> unknown; // reference, sentence
};

// Works on a full scan list or on the few entries found directly. In both cases a reference
// without a match in the list is the sign that it names nothing.
Chosen choose(const std::vector<DeletedEntry>& entries, const RecoverCommandOptions& options) {
    Chosen chosen;
    std::vector<DeletedEntry> picked;
    if (options.all_intact) {
        for (const auto& entry : entries) {
            // Folders are skipped because their files are in the list as entries themselves.
            // Zone.Identifier streams are left out too, since a scan made for references as well
            // lists every stream; such a stream is recovered only when it is asked for.
            if (!entry.is_dir && entry.status == EntryStatus::intact && !is_zone_identifier_stream(entry)) {
                picked.push_back(entry);
            }
        }
    }
    for (const auto& ref : options.refs) {
        const auto found = std::find_if(entries.begin(), entries.end(),
                                        [&ref](const DeletedEntry& entry) { return entry.ref == ref; });
        if (found == entries.end()) {
            // The sentence becomes the last field of a tab-separated line, so it must hold no tab
            // or line break of its own.
            chosen.unknown.emplace_back(ref, "failed: no deleted entry has the reference '" + ref +
                                                 "' on this volume; run 'quillmere-cli scan' to see the "
                                                 "references");
        } else {
            picked.push_back(*found);
        }
    }
    // Needs the complete list beside the picks, because a folder's files are looked up there.
    chosen.entries = with_folder_contents(picked, entries);
    return chosen;
}

// The entries that the references name, each found from its reference alone, or absent when any of them
// needs a scan: its reader has no direct lookup, its grade could still change against the other
// deleted files of the volume (the recovery's outcome follows the grade), or it is a folder, whose files
// only a scan lists. A reference that names no entry is left out, as a scan would not list it either.
std::optional<std::vector<DeletedEntry>> located_entries(const Target& target,
                                                         const RecoverCommandOptions& options) {
    // Only a scan can tell which files are graded intact. Past this point there is at least one
    // reference, as the caller has refused an empty request.
    if (options.all_intact) {
        return std::nullopt;
    }
    std::vector<std::optional<LocatedEntry>> answers;
    try {
        // All references are handed over in one call rather than one by one, and the answers are
        // gone through together below.
        answers = locate_entries(target.volume, options.refs, target.source);
    } catch (const ScanError&) {
        return std::nullopt; // a reference refused on its own: the scan reports it beside the others
    }
    std::vector<DeletedEntry> entries;
    for (auto& located : answers) {
        // One doubtful reference sends all of them to the scan: with three references of which one
        // is a folder, the two already found are dropped and picked again from the scan's list.
        if (!located || !located->settled || (located->entry && located->entry->is_dir)) {
            return std::nullopt;
        }
        // An answer without an entry is settled as well: the reference names nothing. If that
        // holds for all of them, the returned list is present but empty, which differs from no
        // list: no scan follows, and the selection reports each reference as unknown.
        if (located->entry) {
            entries.push_back(std::move(*located->entry));
        }
    }
    return entries;
}

// Writes the five fields described in the help text. Scripts may split on the tabs, so the order
// must stay as it is.
void print_line(Console& console, const std::string& ref, RecoverOutcome outcome, const std::string& path,
                std::uint64_t bytes, const std::string& message) {
    // An empty path becomes "-" so that the field is never blank. The flush lets a reader of a
    // pipe see each result as soon as its entry is done.
    console.out << ref << '\t' << to_text(outcome) << '\t' << (path.empty() ? "-" : path) << '\t' << bytes
                << '\t' << message << '\n'
                << std::flush;
}

int run_recover(const RecoverCommandOptions& options, Console& console) {
    // The parser leaves REF optional because --all-intact can stand in for it, so the case where
    // both are absent is caught here.
    if (options.refs.empty() && !options.all_intact) {
        console.err << "quillmere-cli: recover needs at least one REF, or --all-intact\n\n" << RECOVER_HELP;
        return EXIT_USAGE;
    }
    try {
        const Target target = open_target(options.path, console, options.partition);
        // Refuse a destination on the source drive before anything is read.
        std::string refusal = same_drive_message(target.volume.letter, options.to);
        // The second check runs only if the first has no objection, and compares disks through the
        // device path instead of letters.
        if (refusal.empty()) {
            refusal = same_disk_message(target.volume.device_path, options.to);
        }
        if (!refusal.empty()) {
            // Raises an ASCII lower-case letter: 't' is 116, and 116 - 97 + 65 gives 84, 'T'. The
            // message must therefore begin with such a letter.
            refusal[0] = static_cast<char>(refusal[0] - 'a' + 'A');
            console.err << refusal << '\n';
            return EXIT_FAILED;
        }
        ProgressLine progress(console);
        std::vector<DeletedEntry> entries;
        // Tests whether there is a list, not whether it holds anything; an empty one is a valid
        // answer and needs no scan.
        if (auto located = located_entries(target, options)) {
            entries = std::move(*located);
        } else {
            // Every stream when references are given, so that one naming a Zone.Identifier stream is found.
            ScanResult result = scan_target(target, console, progress, false, !options.refs.empty(),
                                            options.deep, options.refs);
            progress.clear();
            // A partial list is not used: a reference missing from it would be reported as naming
            // no entry although the scan might still have reached it.
            if (result.stats.cancelled) {
                console.err << "The scan was cancelled before the entries were found.\n";
                return EXIT_FAILED;
            }
            entries = std::move(result.entries);
        }
        const Chosen chosen = choose(entries, options);
        // Starts with the unknown references, so one mistyped reference gives the failure exit
        // code even if the other files are recovered.
        std::size_t failed = chosen.unknown.size();
        for (const auto& [ref, sentence] : chosen.unknown) {
            print_line(console, ref, RecoverOutcome::failed, "", 0, sentence);
        }
        // One cancel test serves the loop, the reader and the copy, so Ctrl-C can take effect
        // inside a file as well as between two.
        const CancelFn cancel = interrupt_cancel(console);
        const ProgressFn show = progress.callback();
        const RecoverOptions recover_options{.source_device = target.volume.device_path,
                                             .keep_folders = options.keep_folders};
        // Counts entries attempted, whatever their outcome. Stopping before the third of five
        // leaves it at 2, and the message below speaks of 3 not attempted.
        std::size_t done = 0;
        for (const DeletedEntry& entry : chosen.entries) {
            if (cancel()) {
                break;
            }
            const std::string prefix = "Recovering " + std::to_string(done + 1) + " of " +
                                       std::to_string(chosen.entries.size()) + ": ";
            // Puts the position in the run before the name, as in "Recovering 2 of 5: " for the
            // second entry. It refers to the prefix of this pass and must not be kept beyond it.
            const ProgressFn line = [&](std::uint64_t bytes, std::uint64_t total, std::string_view name) {
                show(bytes, total, prefix + std::string(name));
            };
            // The reader gets a silent progress function because the copy reports through its own;
            // two reporters would overwrite each other on the same line.
            auto chunks = read_entry(target.volume, entry, no_progress, cancel, target.source);
            const RecoverResult recovered =
                recover(entry, target.volume.letter, *chunks, options.to, line, cancel, recover_options);
            // The progress line is taken away before the result is printed, so that the two do not
            // run together on a terminal.
            progress.clear();
            print_line(console, entry.ref, recovered.outcome, recovered.written_path, recovered.bytes_written,
                       recovered.message);
            // Only "failed" counts; a best effort outcome leaves the exit code at success.
            failed += recovered.outcome == RecoverOutcome::failed ? 1 : 0;
            ++done;
        }
        // Fewer attempts than entries can only come from the break above, since the loop has no
        // other early end apart from an exception.
        if (done < chosen.entries.size()) {
            console.err << "The recovery was cancelled: " << chosen.entries.size() - done
                        << " entries were not attempted.\n";
            return EXIT_FAILED;
        }
        if (chosen.entries.empty() && chosen.unknown.empty()) {
            console.err << "No deleted file on this volume is graded intact: nothing was recovered.\n";
        }
        return failed > 0 ? EXIT_FAILED : EXIT_OK;
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
}

} // namespace

CommandDef add_recover_command(CLI::App& app) {
    // The parser writes into this object later, and the callback holds it for the run, so it
    // cannot be a local of this function.
    auto options = std::make_shared<RecoverCommandOptions>();
    CLI::App* command = app.add_subcommand("recover", "copy deleted files into a folder on another drive");
    command->add_option("PATH", options->path, "volume image file, device or drive letter")->required();
    // Bound to a vector, so it takes any number of references; it is not marked as required
    // because --all-intact may replace it.
    command->add_option("REF", options->refs, "the references of the entries, as 'scan' lists them");
    command->add_option("--to", options->to, "the destination folder")->required();
    command->add_flag("--all-intact", options->all_intact, "recover every file graded intact");
    command->add_flag("--keep-folders", options->keep_folders, "rebuild each file's folders below --to");
    // Without --all-intact the parser itself refuses the option, which ends as a usage error
    // before the run starts.
    command->add_flag("--deep", options->deep, "with --all-intact, also what the deep scan finds")
        ->needs("--all-intact");
    // Zero is rejected here, which keeps the field's default of 0 free to mean that no partition
    // was named.
    command->add_option("--partition", options->partition, "partition of a whole-disk image")
        ->check(CLI::PositiveNumber);
    return {command, RECOVER_HELP, [options](Console& console) { return run_recover(*options, console); }};
}

} // namespace quillmere::cli
