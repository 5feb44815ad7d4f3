/*
 * Answers the terminal queries with isatty and turns SIGINT into a store to the flag that
 * on_interrupt_set was given; the two output setters do nothing here.
 */
#include "platform/console.hpp"

#include <csignal>
#include <unistd.h>

namespace quillmere::platform {

namespace {
std::atomic<bool>* interrupt_flag = nullptr;

extern "C" void set_interrupt_flag(int) {
    if (interrupt_flag != nullptr) {
        interrupt_flag->store(true);
    }
}
} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

bool stderr_is_terminal() noexcept {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdin_is_terminal() noexcept {
    return ::isatty(STDIN_FILENO) == 1;
}

void on_interrupt_set(std::atomic<bool>& flag) {
    // Stored before the handler is installed, so a Ctrl-C right after sigaction finds it; `flag`
    // must outlive any later signal.
    interrupt_flag = &flag;
    struct sigaction action {};
    action.sa_handler = set_interrupt_flag;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
}

void set_stdout_binary() noexcept {}

void use_utf8_console() noexcept {}

} // namespace quillmere::platform
