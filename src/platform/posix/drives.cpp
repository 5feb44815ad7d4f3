// POSIX stand-in: there is no Windows drive interface, so the drive list is empty.
#include "platform/drives.hpp"

namespace quillmere::platform {

DriveInterface* system_drives() {
    return nullptr;
}

} // namespace quillmere::platform
