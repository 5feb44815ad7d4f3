// Runs quillmere-cli's command line in process, with its output and errors captured.
#pragma once

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "cli/app.hpp"

namespace quillmere::testing {

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

inline CliRun run_cli(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const std::atomic<bool> interrupted{false};
    cli::Console console{out, err, interrupted, false};
    CliRun result;
    result.code = cli::run(args, console);
    result.out = out.str();
    result.err = err.str();
    return result;
}

} // namespace quillmere::testing
