// The POSIX stand-in: the Windows command-line tools do not exist here, so nothing is ever started and
// every disk question is answered "unknown" by the caller.
#include "platform/processes.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace quillmere::platform {

namespace {

class PosixTools final : public SystemTools {
public:
    // Empty, as there is no Windows folder to name.
    std::string windows_directory() override { return {}; }

    std::optional<std::string> environment(const std::string& name) override {
        const char* value = std::getenv(name.c_str()); // NOLINT(concurrency-mt-unsafe): read-only use
        // An unset variable gives no value, while one set to nothing gives an empty string.
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }

    bool is_directory(const std::string& path) override {
        // The error_code overload does not throw for a failed lookup: a missing or unreachable
        // path simply answers false.
        std::error_code error;
        return std::filesystem::is_directory(path, error);
    }

    bool is_file(const std::string& path) override {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    }

    std::string absolute_path(const std::string& path) override {
        std::error_code error;
        auto absolute = std::filesystem::absolute(path, error);
        // An empty string tells the caller that the path could not be made absolute.
        return error ? std::string() : absolute.string();
    }

    // The same answer for every root, since the argument is not looked at.
    unsigned drive_type(const std::string&) override { return 0; }

    // The effective user counts, so a program running setuid root is elevated as well.
    bool is_elevated() override { return ::geteuid() == 0; }

    std::optional<std::string> decode_oem(std::string_view) override { return std::nullopt; }

    std::optional<ProcessOutput> run(const std::string&, const std::string&, const std::string&,
                                     double) override {
        // No value means that no process ran, as opposed to one that ran and printed nothing.
        return std::nullopt;
    }
};

} // namespace

SystemTools& system_tools() {
    static PosixTools tools;
    return tools;
}

} // namespace quillmere::platform
