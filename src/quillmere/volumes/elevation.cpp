#include <string_view>

#include "quillmere/volumes.hpp"

namespace quillmere {

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "X:\..." with a letter, a colon and a separator.
bool has_drive_letter_root(std::string_view path) {
    return path.size() >= 3 && is_ascii_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

// "\\server\share\..." with a server and a share name.
bool has_unc_root(std::string_view path) {
    if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1])) {
        return false;
    }
    path.remove_prefix(2);
    const std::size_t server_end = path.find_first_of("\\/");
    if (server_end == 0 || server_end == std::string_view::npos) {
        return false;
    }
    const std::string_view server = path.substr(0, server_end);
    if (server == "." || server == "?") {
        return false; // device namespaces, not a server
    }
    const std::string_view share = path.substr(server_end + 1);
    return !share.empty() && !is_separator(share.front());
}

// An absolute path with a drive part: a letter and a colon, or a UNC server and share (also in the
// extended-length forms "\\?\X:\..." and "\\?\UNC\server\share\...").
bool is_full_program_path(std::string_view path) {
    constexpr std::string_view EXTENDED = "\\\\?\\";
    constexpr std::string_view EXTENDED_UNC = "\\\\?\\UNC\\";
    if (path.starts_with(EXTENDED_UNC)) {
        return has_unc_root("\\\\" + std::string(path.substr(EXTENDED_UNC.size())));
    }
    if (path.starts_with(EXTENDED)) {
        return has_drive_letter_root(path.substr(EXTENDED.size()));
    }
    return has_drive_letter_root(path) || has_unc_root(path);
}

void append_quoted(std::string& line, std::string_view argument) {
    const bool enclose = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
    if (enclose) {
        line += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // n backslashes before a quote become 2n, then the escaped quote.
            line.append(2 * backslashes + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line += c;
    }
    // Before the closing quote a run of backslashes is doubled, so that the quote is not escaped.
    line.append(enclose ? 2 * backslashes : backslashes, '\\');
    if (enclose) {
        line += '"';
    }
}

} // namespace

std::string join_command_line(const std::vector<std::string>& arguments) {
    std::string line;
    bool first = true;
    for (const std::string& argument : arguments) {
        if (!first) {
            line += ' ';
        }
        first = false;
        append_quoted(line, argument);
    }
    return line;
}

bool is_admin(platform::ElevationInterface& system) {
    try {
        return system.is_user_an_admin();
    } catch (...) {
        return false;
    }
}

ElevationCommand elevation_command(const std::vector<std::string>& argv,
                                   platform::ElevationInterface& system) {
    ElevationCommand command;
    command.program = system.executable_path();
    if (argv.size() > 1) {
        command.parameters = join_command_line(std::vector<std::string>(argv.begin() + 1, argv.end()));
    }
    command.folder = system.current_folder();
    return command;
}

bool relaunch_elevated(const std::vector<std::string>& argv, platform::ElevationInterface& system) {
    try {
        const ElevationCommand command = elevation_command(argv, system);
        // Windows is only ever given the full path of an existing program: a bare name would be looked up
        // along the search path, and whatever was found there would run with administrator rights.
        if (!is_full_program_path(command.program) || !system.is_existing_file(command.program)) {
            return false;
        }
        return system.shell_execute_runas(command.program, command.parameters, command.folder, SHOW_NORMAL);
    } catch (...) {
        return false;
    }
}

} // namespace quillmere
