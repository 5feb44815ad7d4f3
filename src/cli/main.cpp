#include <atomic>
#include <iostream>

#include "cli/app.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    static std::atomic<bool> interrupted{false};
    quillmere::platform::on_interrupt_set(interrupted);
    quillmere::platform::set_stdout_binary();
    std::ios::sync_with_stdio(false);

    const std::vector<std::string> args(argv + 1, argv + argc);
    quillmere::cli::Console console{std::cout, std::cerr, interrupted,
                                    quillmere::platform::stderr_is_terminal()};
    return quillmere::cli::run(args, console);
}
