/*
 * Prepares the console and the Ctrl-C flag, then hands the arguments, without the program's own
 * name, to run, whose result becomes the exit code.
 */
#include <atomic>
#include <iostream>

#include "cli/app.hpp"
#include "platform/console.hpp"

int main(int argc, char** argv) {
    static std::atomic<bool> interrupted{false};
    quillmere::platform::on_interrupt_set(interrupted);
    quillmere::platform::set_stdout_binary();
    quillmere::platform::use_utf8_console();
    // Has to come before the first use of the standard streams; after that its effect is
    // implementation-defined.
    std::ios::sync_with_stdio(false);

    std::vector<std::string> args = quillmere::platform::utf8_arguments(argc, argv);
    if (!args.empty()) {
        args.erase(args.begin()); // the program's own name
    }
    quillmere::cli::Console console{std::cout, std::cerr, interrupted,
                                    quillmere::platform::stderr_is_terminal()};
    console.in = &std::cin;
    console.in_is_terminal = quillmere::platform::stdin_is_terminal();
    return quillmere::cli::run(args, console);
}
