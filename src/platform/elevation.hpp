// The administrator check and the elevated restart, behind one replaceable interface so that the decision
// of what is handed to Windows stays pure logic.
#pragma once

#include <string>

namespace quillmere::platform {

class ElevationInterface {
public:
    virtual ~ElevationInterface() = default;

    // True when the process runs with administrator rights; false on any failure.
    virtual bool is_user_an_admin() = 0;
    // The full path of the running program's executable file; empty when it cannot be had.
    virtual std::string executable_path() = 0;
    // The process's current folder; empty when it cannot be had.
    virtual std::string current_folder() = 0;
    // True when `path` names an existing file that is not a folder.
    virtual bool is_existing_file(const std::string& path) = 0;
    // Asks Windows to start `program` elevated (the verb "runas", no owner window) with `parameters` in
    // `folder`, showing its window with `show`. True once Windows has taken the start; false for a refused
    // prompt or a failed call. The new process is not waited for.
    virtual bool shell_execute_runas(const std::string& program, const std::string& parameters,
                                     const std::string& folder, int show) = 0;
};

// The system's elevation interface.
ElevationInterface& system_elevation();

} // namespace quillmere::platform
