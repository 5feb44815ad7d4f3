/*
 * Finds the Windows command-line tools by full path, runs them and turns what they print into
 * text. system_root picks the Windows folder, tool_path builds a tool's path below it, and
 * run_tool takes an argument list that starts with that path. A tool that is not there gives an
 * empty path, which run_tool declines before anything is started. Both output streams go through
 * decode_output and come back as one text. Nothing is kept between calls, so the folder and the
 * file are looked up each time.
 */
#include "quillmere/diskinfo/tools.hpp"

#include "quillmere/utf16.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// The tool's place below the Windows folder.
std::vector<std::string_view> tool_parts(Tool tool) {
    // The file name must be the last part, because tool_file_name takes it from there. A new tool
    // needs a list of its own: calling back() on an empty one is undefined.
    switch (tool) {
    case Tool::powershell:
        return {"System32", "WindowsPowerShell", "v1.0", "powershell.exe"};
    case Tool::fsutil:
        return {"System32", "fsutil.exe"};
    case Tool::manage_bde:
        return {"System32", "manage-bde.exe"};
    }
    return {};
}

// The folder that holds `program`: everything before its last separator.
std::string folder_of(const std::string& program) {
    const std::size_t last = program.find_last_of("\\/");
    if (last == std::string::npos) {
        return {};
    }
    // Keep the separator of a root ("C:\") so that the folder stays the root, not the drive's current one.
    return program.substr(0, last == 2 ? 3 : last);
}

// `bytes` as UTF-8 where they are, with U+FFFD for every byte that does not begin a valid sequence.
std::string utf8_with_replacement(std::string_view bytes) {
    constexpr char32_t REPLACEMENT = 0xFFFD;
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[at]);
        std::size_t length = 0;
        char32_t code = 0;
        // The smallest code that needs this many bytes. E0 80 80 decodes to 0, which is below
        // 0x800, so this overlong form is refused.
        char32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1FU;
            least = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0FU;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07U;
            least = 0x10000;
        }
        // A length of 0 marks a byte that cannot start a sequence. The second test catches a
        // sequence cut off at the end of the input, so the loop does not read past it.
        bool valid = length > 0 && at + length <= bytes.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(bytes[at + i]);
            valid = (next & 0xC0U) == 0x80U;
            // Each further byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then 0x20AC,
            // the euro sign.
            code = (code << 6) | (next & 0x3FU);
        }
        valid = valid && code >= least && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (valid) {
            out.append(bytes.substr(at, length));
            at += length;
        } else {
            append_utf8(out, REPLACEMENT);
            // Moves on by one byte only, so a good character right after a broken lead survives:
            // E2 41 gives U+FFFD and then "A".
            ++at;
        }
    }
    return out;
}

} // namespace

std::string_view tool_file_name(Tool tool) {
    return tool_parts(tool).back();
}

// Wants a drive letter, a colon and a separator. "C:tool.exe" depends on the drive's current
// folder and is refused, and so are network paths.
bool is_full_path(std::string_view program) {
    return program.size() >= 3 &&
           ((program[0] >= 'A' && program[0] <= 'Z') || (program[0] >= 'a' && program[0] <= 'z')) &&
           program[1] == ':' && is_separator(program[2]);
}

std::string system_root(platform::SystemTools& system) {
    // The system's own answer first: it does not depend on the environment this process was given.
    const std::string candidates[] = {system.windows_directory(),
                                      system.environment("SystemRoot").value_or("")};
    for (const std::string& candidate : candidates) {
        if (is_full_path(candidate) && system.is_directory(candidate)) {
            std::string absolute = system.absolute_path(candidate);
            return absolute.empty() ? candidate : absolute;
        }
    }
    return {};
}

std::string tool_path(platform::SystemTools& system, Tool tool) {
    std::string path = system_root(system);
    if (path.empty()) {
        return {};
    }
    // Stops at three characters so that a root such as "C:\" keeps its separator. "C:\Windows\"
    // loses its last one, and the loop below then builds "C:\Windows\System32\fsutil.exe".
    while (path.size() > 3 && is_separator(path.back())) {
        path.pop_back();
    }
    for (const std::string_view part : tool_parts(tool)) {
        if (!is_separator(path.back())) {
            path += '\\';
        }
        path += part;
    }
    return system.is_file(path) ? path : std::string();
}

std::string missing_text(Tool tool) {
    return std::string(tool_file_name(tool)) + " was not found in the Windows folder (not run)";
}

std::string decode_output(platform::SystemTools& system, std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    // The console tools usually write in the OEM code page, so that is tried first; the UTF-8
    // reading is used only when it gives nothing.
    if (auto decoded = system.decode_oem(bytes)) {
        return std::move(*decoded);
    }
    return utf8_with_replacement(bytes);
}

// Absent means that the program was not a full path or that the run gave no output record. A tool
// that ran and printed nothing still counts as an answer, a lone line break, which the parsers
// then find nothing in.
std::optional<std::string> run_tool(platform::SystemTools& system, const std::vector<std::string>& arguments,
                                    double timeout) {
    if (arguments.empty() || !is_full_path(arguments.front())) {
        return std::nullopt;
    }
    const std::string& program = arguments.front();
    const auto output = system.run(program, join_command_line(arguments), folder_of(program), timeout);
    if (!output) {
        return std::nullopt;
    }
    // The line break keeps the last line of the normal output from running into the first error
    // line, since the parsers work line by line.
    return decode_output(system, output->out) + "\n" + decode_output(system, output->err);
}

// The script goes last because PowerShell takes everything after -Command as the command.
// -NoProfile keeps the user's profile scripts from running and adding output of their own.
std::vector<std::string> powershell_arguments(platform::SystemTools& system, const std::string& script) {
    return {tool_path(system, Tool::powershell), "-NoProfile", "-NonInteractive", "-Command", script};
}

} // namespace quillmere
