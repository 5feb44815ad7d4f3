// How a command of quillmere-cli is put together: each command defines its CLI11 subcommand and options,
// and hands back what runs once the command line has been parsed.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string_view>

#include "cli/app.hpp"

namespace quillmere::cli {

struct CommandDef {
    CLI::App* subcommand = nullptr;
    // The command's own help text, shown for --help and after a usage error.
    std::string_view help;
    // Runs the parsed command and returns the exit code.
    std::function<int(Console&)> run;
};

// Every command of quillmere-cli, in the order the main help lists them. Each lives in its own file
// under cli/commands/.
CommandDef add_scan_command(CLI::App& app);
CommandDef add_cat_command(CLI::App& app);
CommandDef add_drives_command(CLI::App& app);
CommandDef add_partitions_command(CLI::App& app);
CommandDef add_recover_command(CLI::App& app);
CommandDef add_image_command(CLI::App& app);
CommandDef add_info_command(CLI::App& app);
CommandDef add_shred_command(CLI::App& app);
CommandDef add_wipe_command(CLI::App& app);

} // namespace quillmere::cli
