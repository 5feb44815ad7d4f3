// The console facilities of the command-line program.
#pragma once

#include <atomic>
#include <string>
#include <vector>

namespace quillmere::platform {

// The program's command-line arguments, the program name first, in UTF-8. On Windows they are taken
// from the wide-character command line, since `argv` holds them in the ANSI code page there.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// True when standard error is an interactive terminal.
bool stderr_is_terminal() noexcept;

// True when standard input is an interactive terminal (a person can type an answer).
bool stdin_is_terminal() noexcept;

// Makes Ctrl-C set `flag` instead of ending the process. Called once, before the work starts.
void on_interrupt_set(std::atomic<bool>& flag);

// Puts standard output in binary mode, so that bytes written to it arrive unchanged.
void set_stdout_binary() noexcept;

// Makes a console window show the program's UTF-8 output as UTF-8 until the program ends.
void use_utf8_console() noexcept;

} // namespace quillmere::platform
