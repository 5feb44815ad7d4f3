/*
 * Registers the wipe subcommand, which either fills a drive's free space or, with
 * --remove-leftovers, clears away what an interrupted wipe left. Both paths work through the given
 * Shredder, end in one line on console.out and turn the outcome into the exit code. They share the
 * inspection of the wipe folder: removal goes ahead only when it recognises the contents, and a
 * wipe that failed before writing uses it to decide whether to point to the removal option.
 */
#include <optional>
#include <string>
#include <system_error>

#include "cli/command.hpp"
#include "cli/commands/shredding.hpp"
#include "cli/common.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view WIPE_HELP =
    R"(Usage: quillmere-cli wipe X: [--remove-leftovers]

Overwrites the free space of drive X: with zeros, so that the bytes of files deleted earlier are gone
too: it fills a folder X:\Quillmere.wipe with files until the drive is full. On NTFS it then makes small
files of random bytes in X:\Quillmere.wipe\records until the file table has no free record left, so
the names of deleted files and the small files NTFS keeps inside its file records are overwritten as
well. Then it deletes all of them and the folder again. Names that folders' indexes still keep in their
slack stay out of its reach (it writes through ordinary files, never to the raw volume); on FAT32 and
exFAT the names of deleted files kept in folders that still exist stay too. Network drives are refused.

Options:
  --remove-leftovers  do not wipe: remove what an interrupted wipe left behind, the folder
                      X:\Quillmere.wipe when it holds nothing but fill files (wipe0000.bin onward)
                      and the folder records with nothing but small files (r0000000 onward)
  --help              show this text

A progress line shows the bytes written, then the file records taken. Ctrl-C stops the wipe and
removes its files.
Exit codes: 0 done, 1 refused, failed or cancelled, 2 a usage error.
)";

} // namespace

namespace {

// The leftovers of an interrupted wipe on the drive, when its wipe folder holds them and nothing else.
std::optional<LeftoverWipe> leftovers_on(const std::string& letter, const Shredder& shredder) {
    // Text that is no drive letter has no wipe folder to inspect, so it counts as having no
    // leftovers.
    const std::optional<std::string> drive = wipe_drive_letter(letter);
    if (!drive) {
        return std::nullopt;
    }
    return inspect_wipe_folder(wipe_folder_for(*drive), shredder.files());
}

// The exit code comes from comparing the outcome's text with that of WipeOutcome::done, so callers
// must pass a to_text result. Any other wording would print normally but exit as a failure.
int report(Console& console, std::string_view outcome, const std::string& letter,
           const std::string& message) {
    console.out << outcome << ": " << letter << ": " << message << '\n';
    console.out.flush();
    return outcome == to_text(WipeOutcome::done) ? EXIT_OK : EXIT_FAILED;
}

} // namespace

// Works in three steps: find out whether the folder exists, have its contents recognised, then
// remove it. An absent folder is a success, so running the command again after a removal gives
// exit code 0.
int run_remove_leftovers(const std::string& letter, Console& console, const Shredder& shredder) {
    const std::optional<std::string> drive = wipe_drive_letter(letter);
    if (!drive) {
        // Here the letter is echoed as it was typed, since there is no cleaned form; the later
        // reports show the cleaned one.
        return report(console, to_text(WipeOutcome::failed), letter, "that is not a drive letter");
    }
    const std::string folder = wipe_folder_for(*drive);
    const std::string& shown = *drive;
    bool present = true;
    // The facts themselves are thrown away; only the kind of failure matters. A "no such file"
    // error alone means absent. Other system errors, such as denied access, leave present true, so
    // the command does not claim that there is nothing to remove.
    try {
        (void)shredder.files().path_facts(folder);
    } catch (const std::system_error& error) {
        present = !(error.code() == std::errc::no_such_file_or_directory);
    }
    if (!present) {
        return report(console, to_text(WipeOutcome::done), shown,
                      "nothing to remove: " + folder + " does not exist");
    }
    // An empty optional means the contents were not recognised, and the function returns before
    // any removal call. This check must stay ahead of remove_leftover_wipe.
    const std::optional<LeftoverWipe> leftover = inspect_wipe_folder(folder, shredder.files());
    if (!leftover) {
        return report(
            console, to_text(WipeOutcome::failed), shown,
            "refused: " + folder +
                " holds something other than the fill files of an interrupted wipe (or is a link or "
                "empty), so nothing was removed; look inside and remove it by hand");
    }
    const LeftoverRemoval removal = remove_leftover_wipe(*leftover, shredder.files());
    // A single problem makes the whole removal a failure, even if other files went. Two problems
    // "a" and "b" are reported as "a; b".
    if (!removal.problems.empty()) {
        std::string joined;
        for (const std::string& problem : removal.problems) {
            joined += (joined.empty() ? "" : "; ") + problem;
        }
        return report(console, to_text(WipeOutcome::failed), shown, joined);
    }
    // The counts come from the inspection, the freed bytes from the removal. They can be shown
    // together because this point is reached only when no problem was reported. Three fill files
    // and one small file read "removed 3 fill files, 1 small file of the file table".
    const std::size_t count = leftover->files.size();
    const std::size_t small = leftover->record_files.size();
    const std::string small_files = small == 0 ? std::string()
                                               : ", " + group_digits(small) + " small file" +
                                                     (small == 1 ? "" : "s") + " of the file table";
    return report(console, to_text(WipeOutcome::done), shown,
                  "removed " + group_digits(count) + " fill file" + (count == 1 ? "" : "s") + small_files +
                      " (" + group_digits(removal.bytes_freed) + " bytes) and the folder " + folder);
}

int run_wipe(const std::string& letter, Console& console, const Shredder& shredder) {
    WipeFreeResult result;
    {
        // The line's scope ends with the wipe, before the outcome is printed.
        ProgressLine progress(console);
        result = shredder.wipe_free_space(letter, progress.callback(), interrupt_cancel(console));
    }
    // The hint is for a wipe that failed before writing a byte. The tests run left to right, so
    // the drive is inspected only in that case; a cancelled or partly written wipe gets no hint.
    if (result.outcome == WipeOutcome::failed && result.bytes_written == 0 &&
        leftovers_on(letter, shredder)) {
        result.message += "; it holds only the files of an interrupted wipe, which quillmere-cli wipe " +
                          result.letter + ": --remove-leftovers removes";
    }
    console.out << to_text(result.outcome) << ": " << result.letter << ": " << result.message << '\n';
    console.out.flush();
    return result.outcome == WipeOutcome::done ? EXIT_OK : EXIT_FAILED;
}

namespace {

// Filled by the parser after add_wipe_command has returned, and kept alive by the shared pointer
// in the callback.
struct WipeArguments {
    std::string letter;
    bool remove_leftovers = false;
};

} // namespace

CommandDef add_wipe_command(CLI::App& app) {
    auto arguments = std::make_shared<WipeArguments>();
    CLI::App* command = app.add_subcommand("wipe", "overwrite the free space of a drive");
    command->add_option("X:", arguments->letter, "drive letter")->required();
    command->add_flag("--remove-leftovers", arguments->remove_leftovers,
                      "remove what an interrupted wipe left, instead of wiping");
    return {command, WIPE_HELP, [arguments](Console& console) {
                if (!shredding_available()) {
                    console.err << "wipe is available only in the Windows build, on a drive letter.\n";
                    return EXIT_FAILED;
                }
                // The flag replaces the wipe: one run either removes leftovers or fills the drive,
                // never both.
                if (arguments->remove_leftovers) {
                    return run_remove_leftovers(arguments->letter, console, system_shredder());
                }
                return run_wipe(arguments->letter, console, system_shredder());
            }};
}

} // namespace quillmere::cli
