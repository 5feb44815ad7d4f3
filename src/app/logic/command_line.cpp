/*
 * Turns the argument list into a CommandLine that either ends the program or lets the window open.
 * Help and usage errors come back with exit_code set and their text in out or err; otherwise
 * exit_code stays empty and only fixture_path matters. Help returns at once, even after an unknown
 * argument, while unknown arguments are gathered and reported together after the loop.
 */
#include "app/logic/command_line.hpp"

#include "quillmere/contracts.hpp"

namespace quillmere::app {

namespace {

constexpr const char* USAGE = "usage: Quillmere [-h] [--fixture IMAGE]\n";

std::string help_text() {
    return std::string(USAGE) + "\n" + std::string(APP_NAME) + " " + std::string(VERSION) +
           "\n\n"
           "options:\n"
           "  -h, --help       show this help message and exit\n"
           "  --fixture IMAGE  scan this file system image instead of a drive (development)\n";
}

CommandLine usage_error(const std::string& message) {
    CommandLine line;
    line.exit_code = EXIT_USAGE;
    line.err = std::string(USAGE) + "Quillmere: error: " + message + "\n";
    return line;
}

} // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    std::vector<std::string> unknown;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            CommandLine help;
            help.exit_code = EXIT_OK;
            help.out = help_text();
            return help;
        }
        if (arg == "--fixture") {
            if (i + 1 >= args.size()) {
                return usage_error("argument --fixture: expected one argument");
            }
            // The increment consumes the value, so it is never parsed as an option: "--fixture -h"
            // names an image called "-h".
            line.fixture_path = args[++i];
        } else if (arg.starts_with("--fixture=")) {
            // Ten is the length of "--fixture=", so "--fixture=a.img" gives "a.img".
            line.fixture_path = arg.substr(10);
        } else {
            unknown.push_back(arg);
        }
    }
    if (!unknown.empty()) {
        std::string list;
        for (const std::string& arg : unknown) {
            list += (list.empty() ? "" : " ") + arg;
        }
        return usage_error("unrecognized arguments: " + list);
    }
    return line;
}

} // namespace quillmere::app
