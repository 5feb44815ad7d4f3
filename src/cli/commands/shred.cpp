/*
 * Registers the shred subcommand and runs it over a given Shredder. run_shred goes through fixed
 * stages: check the confirmation word, make the plan, print it, get consent, shred, then report
 * each item. Every return before the shred call leaves the items alone, so a new check belongs
 * ahead of that call. The plan and results go to console.out, prompts and refusals to console.err.
 * The exit code is success only if every result is a shredded one.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "cli/command.hpp"
#include "cli/commands/shredding.hpp"
#include "cli/common.hpp"
#include "platform/drives.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view SHRED_HELP =
    R"(Usage: quillmere-cli shred PATH... [--passes 1|3] [--confirm SHRED]

Destroys the listed files and folders: each file is overwritten (one pass of random bytes, or three
passes: zeros, ones, random), flushed, emptied, given a random name of the same length and deleted;
folders go after their contents. Windows' system folders and files, user profiles, registry files,
network shares, links and files with several hard links are refused.

The plan is printed first. On a terminal you then type SHRED to go ahead; in a script, pass
--confirm SHRED. Nothing is touched without it. One result line per item follows.

Options:
  --passes 1|3      overwrite passes (default 1; three protect no better on today's drives)
  --confirm SHRED   go ahead without asking (for scripts)
  --help            show this text

A file's named streams (NTFS keeps a document's summary or a download's mark there) are overwritten
and emptied with it. On NTFS the name of a shredded file or folder may remain in its parent folder's
index until that folder's index is rewritten: the program works through ordinary file handles and
never writes to the raw volume, so that copy is out of its reach.

Ctrl-C stops after the current chunk; the file being overwritten keeps its name.
Exit codes: 0 every item was shredded, 1 something was refused, failed or cancelled, or nothing was
confirmed, 2 a usage error.
)";

// Compared with --confirm as given and with the typed answer after trimming. Case matters in both:
// "shred" is not accepted.
constexpr std::string_view CONFIRM_WORD = "SHRED";
constexpr std::string_view FOLDER_INDEX_NOTE =
    "Note: on NTFS the name of a shredded file or folder may remain in its parent folder's index until that "
    "folder's index is rewritten; this program writes through ordinary file handles, never to the raw "
    "volume, so that copy is out of its reach.";

// The lookup used when the options bring none of their own. A system without a drive interface and
// a drive that gives no information both yield "", which simply leaves the NTFS note out.
std::string system_file_system(const std::string& root) {
    platform::DriveInterface* drives = platform::system_drives();
    if (drives == nullptr) {
        return "";
    }
    const auto information = drives->volume_information(root);
    return information ? information->file_system_name : "";
}

// A refusal is tested first, so a refused folder shows its reason and not the removal text. A file
// of 900 bytes with streams of 300 and 50 bytes ends in "(900 bytes and 2 named streams of 350
// bytes)"; the stream total is kept apart from the file's own size.
std::string plan_line(const ShredItem& item) {
    if (!item.refused.empty()) {
        return "  refused  " + item.path + ": " + item.refused;
    }
    if (item.is_dir) {
        return "  remove   " + item.path + "\\ (when empty)";
    }
    std::uint64_t stream_bytes = 0;
    for (const ShredStream& stream : item.streams) {
        stream_bytes += stream.size_bytes;
    }
    std::string line = "  shred    " + item.path + " (" + group_digits(item.size_bytes) + " bytes";
    if (!item.streams.empty()) {
        const std::size_t count = item.streams.size();
        line += " and " + group_digits(count) + (count == 1 ? " named stream of " : " named streams of ") +
                group_digits(stream_bytes) + " bytes";
    }
    return line + ")";
}

// The closing line of a report in which something was shredded on an NTFS drive, else "".
std::string folder_index_note(const std::vector<ShredResult>& results, const FileSystemOf& file_system_of) {
    for (const ShredResult& result : results) {
        // The length test comes first so that neither the index nor the substr below reaches past
        // a short path. Paths without a drive letter have no root to ask about and are passed
        // over.
        const bool on_drive = result.path.size() >= 2 && result.path[1] == ':';
        if (result.outcome != ShredOutcome::shredded || !on_drive) {
            continue;
        }
        // For "C:\docs\a.txt" the root asked about is "C:\". The search stops at the first
        // shredded item on NTFS, so the note is printed at most once however many items there are.
        if (to_upper_ascii(file_system_of(result.path.substr(0, 2) + "\\")) == "NTFS") {
            return std::string(FOLDER_INDEX_NOTE);
        }
    }
    return "";
}

// Asks for the word on a terminal; true only when it was typed exactly.
bool confirmed(const ShredOptions& options, Console& console, std::size_t allowed) {
    // A word given on the command line settles the matter alone: there is no prompt, and a wrong
    // one is not given a second chance at the terminal.
    if (!options.confirm.empty()) {
        return options.confirm == CONFIRM_WORD;
    }
    // Input from a pipe or a file is not read at all, so a script that feeds in the word still has
    // to use --confirm.
    if (console.in == nullptr || !console.in_is_terminal) {
        console.err
            << "Nothing was touched: type SHRED at a terminal, or pass --confirm SHRED in a script.\n";
        return false;
    }
    console.err << "Type SHRED to destroy the " << group_digits(allowed)
                << (allowed == 1 ? " item" : " items") << " above for good, or anything else to stop: ";
    // The prompt has no line end, so it is flushed to be visible before getline waits.
    console.err.flush();
    std::string answer;
    // End of input counts as a refusal, the same as a wrong word.
    if (!std::getline(*console.in, answer) || trim(answer) != CONFIRM_WORD) {
        console.err << "Nothing was touched.\n";
        return false;
    }
    return true;
}

} // namespace

// Decided when the program is built, not when it runs. It has external linkage because the wipe
// command asks it as well.
bool shredding_available() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

int run_shred(const ShredOptions& options, Console& console, const Shredder& shredder) {
    // Checked before planning, so a mistyped word ends as a usage error without the paths being
    // examined. An empty word means the option was not given and leads to the prompt later.
    if (!options.confirm.empty() && options.confirm != CONFIRM_WORD) {
        console.err << "quillmere-cli: --confirm takes the word SHRED, in capitals; nothing was touched\n";
        return EXIT_USAGE;
    }
    ShredPlan plan;
    try {
        plan = shredder.plan(options.paths, options.passes);
    } catch (const std::invalid_argument& error) {
        console.err << "quillmere-cli: " << error.what() << '\n';
        return EXIT_USAGE;
    }
    // Refused items stay in plan.items so that they can be listed with their reasons. With 5 items
    // and 2 refused, 3 are left to shred.
    const std::size_t allowed = plan.items.size() - static_cast<std::size_t>(plan.refused_count);
    console.out << "Plan: " << group_digits(allowed) << " to shred, " << group_digits(plan.refused_count)
                << " refused; " << group_digits(plan.total_bytes) << " bytes to overwrite"
                << (plan.passes == 3 ? " three times" : " once") << ".\n";
    for (const ShredItem& item : plan.items) {
        console.out << plan_line(item) << '\n';
    }
    console.out.flush();
    // Without this the user would be asked to confirm the destruction of 0 items.
    if (allowed == 0) {
        console.err << "Nothing can be shredded.\n";
        return EXIT_FAILED;
    }
    if (!confirmed(options, console, allowed)) {
        return EXIT_FAILED;
    }
    std::vector<ShredResult> results;
    {
        // The inner block ends the progress line's life before the result lines are printed.
        ProgressLine progress(console);
        results = shredder.shred(plan, progress.callback(), interrupt_cancel(console));
    }
    bool all_shredded = true;
    for (const ShredResult& result : results) {
        console.out << to_text(result.outcome) << ": " << result.path << ": " << result.message << '\n';
        // One result with another outcome makes this false for good, while the loop still prints
        // the remaining lines.
        all_shredded = all_shredded && result.outcome == ShredOutcome::shredded;
    }
    // The two branches have different types, so the conditional makes a temporary std::function,
    // and binding it to a const reference keeps it alive until the function returns.
    const FileSystemOf& file_system_of = options.file_system_of ? options.file_system_of : system_file_system;
    if (const std::string note = folder_index_note(results, file_system_of); !note.empty()) {
        console.out << note << '\n';
    }
    console.out.flush();
    return all_shredded ? EXIT_OK : EXIT_FAILED;
}

CommandDef add_shred_command(CLI::App& app) {
    auto options = std::make_shared<ShredOptions>();
    CLI::App* command = app.add_subcommand("shred", "overwrite, rename and delete files and folders");
    command->add_option("PATH", options->paths, "files and folders to destroy")->required();
    command->add_option("--passes", options->passes, "1 or 3")
        ->check(CLI::Validator(
            [](const std::string& word) {
                return word == "1" || word == "3" ? std::string() : "passes must be 1 or 3";
            },
            "1|3"));
    command->add_option("--confirm", options->confirm, "the word SHRED");
    return {
        command, SHRED_HELP, [options](Console& console) {
            // Tested before system_shredder is called, so a build without shredding never asks for
            // one.
            if (!shredding_available()) {
                console.err << "shred is available only in the Windows build: its refusal rules know which "
                               "files Windows needs, and nothing like them exists for this system.\n";
                return EXIT_FAILED;
            }
            return run_shred(*options, console, system_shredder());
        }};
}

} // namespace quillmere::cli
