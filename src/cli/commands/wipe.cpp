#include <string>

#include "cli/command.hpp"
#include "cli/commands/shredding.hpp"
#include "cli/common.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view WIPE_HELP =
    R"(Usage: quillmere-cli wipe X:

Overwrites the free space of drive X: with zeros, so that the bytes of files deleted earlier are gone
too: it fills a folder X:\Quillmere.wipe with files until the drive is full, then deletes them and the
folder again. The names of deleted files, and very small files that NTFS keeps inside its file table,
are out of its reach. Network drives are refused.

Options:
  --help   show this text

A progress line shows the bytes written. Ctrl-C stops the wipe and removes its files.
Exit codes: 0 done, 1 refused, failed or cancelled, 2 a usage error.
)";

} // namespace

int run_wipe(const std::string& letter, Console& console, const Shredder& shredder) {
    WipeFreeResult result;
    {
        ProgressLine progress(console);
        result = shredder.wipe_free_space(letter, progress.callback(), interrupt_cancel(console));
    }
    console.out << to_text(result.outcome) << ": " << result.letter << ": " << result.message << '\n';
    console.out.flush();
    return result.outcome == WipeOutcome::done ? EXIT_OK : EXIT_FAILED;
}

CommandDef add_wipe_command(CLI::App& app) {
    auto letter = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("wipe", "overwrite the free space of a drive");
    command->add_option("X:", *letter, "drive letter")->required();
    return {command, WIPE_HELP, [letter](Console& console) {
                if (!shredding_available()) {
                    console.err << "wipe is available only in the Windows build, on a drive letter.\n";
                    return EXIT_FAILED;
                }
                return run_wipe(*letter, console, system_shredder());
            }};
}

} // namespace quillmere::cli
