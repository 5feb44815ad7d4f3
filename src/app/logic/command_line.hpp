// The window program's command line: one option of its own, --fixture IMAGE, and the usual help.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillmere::app {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct CommandLine {
    std::optional<std::string> fixture_path;
    // Set when the program ends before any window: the text for standard output (help) or standard
    // error (usage error), and the exit code.
    std::optional<int> exit_code;
    std::string out;
    std::string err;
};

// Parses the arguments after the program name.
CommandLine parse_command_line(const std::vector<std::string>& args);

} // namespace quillmere::app
