// What the disk queries need from the system: where the Windows folder is, a few path facts, the drive
// type, the administrator check, the console code page, and a runner for the system's command-line tools.
// Behind one replaceable interface, so that the queries are pure logic over these answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::platform {

// What a finished tool wrote, as raw bytes, and its exit code.
struct ProcessOutput {
    std::uint32_t exit_code = 0;
    std::string out;
    std::string err;
};

// Each stream of a tool is kept up to this many bytes; the rest is read and dropped, so that a tool that
// writes without end can neither block on a full pipe nor fill the memory.
inline constexpr std::size_t MAX_TOOL_OUTPUT = 1U << 20;

class SystemTools {
public:
    virtual ~SystemTools() = default;

    // The Windows folder as the system states it (not the environment); empty when the call fails or
    // the answer does not fit the classic path length.
    virtual std::string windows_directory() = 0;
    // The value of an environment variable; absent when it is not set.
    virtual std::optional<std::string> environment(const std::string& name) = 0;
    virtual bool is_directory(const std::string& path) = 0;
    virtual bool is_file(const std::string& path) = 0;
    // The absolute form of a path; empty when the system cannot give one.
    virtual std::string absolute_path(const std::string& path) = 0;
    // One of the DRIVE_* values for a root such as "C:\"; 0 when the call fails.
    virtual unsigned drive_type(const std::string& root) = 0;
    // True when the process runs with administrator rights; false on any failure.
    virtual bool is_elevated() = 0;
    // Console output in the system's OEM code page as UTF-8 (undecodable bytes replaced); absent where
    // that code page is not available.
    virtual std::optional<std::string> decode_oem(std::string_view bytes) = 0;
    // Starts `program`, which must be a full path, with the whole `command_line` (its first argument the
    // program itself), never through a command shell, without a window, standard input from the null
    // device, both output streams captured, in the working folder `folder`. Waits at most `timeout_seconds`;
    // a tool still running then is ended with every process it started. Absent when the tool could not be
    // started, ran past its limit, or anything failed on the way.
    virtual std::optional<ProcessOutput> run(const std::string& program, const std::string& command_line,
                                             const std::string& folder, double timeout_seconds) = 0;
};

// The system's tools interface.
SystemTools& system_tools();

} // namespace quillmere::platform
