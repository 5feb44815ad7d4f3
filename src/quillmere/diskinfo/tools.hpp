// Where the Windows command-line tools live and how one is run: only from its full path in the Windows
// folder, with its output decoded from the console code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"

namespace quillmere {

enum class Tool { powershell, fsutil, manage_bde };

// The tool's file name: powershell.exe, fsutil.exe, manage-bde.exe.
std::string_view tool_file_name(Tool tool);

// True when `program` begins with an ASCII letter, a colon and a slash or backslash.
bool is_full_path(std::string_view program);

// The Windows folder as a full path of an existing folder: the system's answer first, then the
// environment variable SystemRoot; empty when neither will do.
std::string system_root(platform::SystemTools& system);

// The tool's full path below the Windows folder when that file exists; empty otherwise (run nothing).
std::string tool_path(platform::SystemTools& system, Tool tool);

// The source text for a tool that is not in its place.
std::string missing_text(Tool tool);

// Console output as UTF-8: the OEM code page where the system has it, else UTF-8 with every undecodable
// byte replaced.
std::string decode_output(platform::SystemTools& system, std::string_view bytes);

// Runs the tool named by the first argument (a full path, else nothing is started) in the tool's own
// folder; the decoded standard output, a line break and the decoded standard error, or absent when it
// gave no answer in time.
std::optional<std::string> run_tool(platform::SystemTools& system, const std::vector<std::string>& arguments,
                                    double timeout);

// The argument list that runs `script` in Windows PowerShell without profile or prompts.
std::vector<std::string> powershell_arguments(platform::SystemTools& system, const std::string& script);

} // namespace quillmere
