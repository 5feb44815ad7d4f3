// The console facilities of the command-line program.
#pragma once

#include <atomic>

namespace quillmere::platform {

// True when standard error is an interactive terminal.
bool stderr_is_terminal() noexcept;

// Makes Ctrl-C set `flag` instead of ending the process. Called once, before the work starts.
void on_interrupt_set(std::atomic<bool>& flag);

// Puts standard output in binary mode, so that bytes written to it arrive unchanged.
void set_stdout_binary() noexcept;

} // namespace quillmere::platform
