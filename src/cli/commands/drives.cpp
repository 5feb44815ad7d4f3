/*
 * Registers a command without options that writes the listed volumes as a table to standard
 * output. Its callback needs nothing from the parser, so it captures nothing, and it returns
 * success even for an empty list.
 */
#include "cli/command.hpp"
#include "cli/output.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view DRIVES_HELP = R"(Usage: quillmere-cli drives

Lists the drive letters of this computer with label, file system, size, free space, whether this
version can scan them and whether they are removable.
)";

} // namespace

CommandDef add_drives_command(CLI::App& app) {
    CLI::App* command = app.add_subcommand("drives", "list the drives of this computer");
    return {command, DRIVES_HELP, [](Console& console) {
                write_drives(console.out, list_volumes());
                return EXIT_OK;
            }};
}

} // namespace quillmere::cli
