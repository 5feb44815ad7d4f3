// quillmere-cli: the command-line front end over the same core as the window.
#pragma once

#include <atomic>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace quillmere::cli {

inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

struct Console {
    std::ostream& out;
    std::ostream& err;
    // Set by Ctrl-C; a scan polls it and ends with what it found.
    const std::atomic<bool>& interrupted;
    // Whether a progress line is wanted on `err`.
    bool show_progress = false;
    // Where a person types an answer (the SHRED confirmation), and whether that is a terminal.
    std::istream* in = nullptr;
    bool in_is_terminal = false;
};

// Runs one command line (without the program name) and returns the exit code.
int run(const std::vector<std::string>& args, Console& console);

} // namespace quillmere::cli
