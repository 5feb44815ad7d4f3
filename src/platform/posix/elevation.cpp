// The POSIX stand-in: "administrator" is effective user id 0, and there is no elevated restart.
#include "platform/elevation.hpp"

#include <cerrno>
#include <climits>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

class PosixElevation final : public ElevationInterface {
public:
    bool is_user_an_admin() override { return ::geteuid() == 0; }

    std::string executable_path() override {
        std::string path(PATH_MAX, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        // readlink cuts a long target without an error and adds no terminator, so a result that
        // fills the whole buffer may be incomplete and counts as a failure.
        if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
            return {};
        }
        path.resize(static_cast<std::size_t>(length));
        return path;
    }

    std::string current_folder() override {
        std::string folder(PATH_MAX, '\0');
        if (::getcwd(folder.data(), folder.size()) == nullptr) {
            return {};
        }
        // getcwd ends the path with a NUL; cutting there drops the rest of the PATH_MAX buffer.
        folder.resize(folder.find('\0'));
        return folder;
    }

    bool is_existing_file(const std::string& path) override {
        // stat follows links, so a link to a regular file counts; folders, devices and dangling
        // links do not.
        struct stat facts {};
        return ::stat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
    }

    // No prompt exists here that could start an elevated copy.
    bool shell_execute_runas(const std::string&, const std::string&, const std::string&, int) override {
        return false;
    }
};

} // namespace

ElevationInterface& system_elevation() {
    // Built on the first call and kept until the program ends; callers do not own it.
    static PosixElevation elevation;
    return elevation;
}

} // namespace quillmere::platform
