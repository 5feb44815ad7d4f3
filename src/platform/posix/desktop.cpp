// The POSIX stand-in has no file manager of its own to open: the command line prints where files went.
#include "platform/desktop.hpp"

namespace quillmere::platform {

bool show_in_file_manager(const std::string& /*folder*/, const std::vector<std::string>& /*items*/) {
    return false;
}

} // namespace quillmere::platform
