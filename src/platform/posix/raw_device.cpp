// POSIX stand-in for the raw volume device. There are no drive letters here, so no volume device
// "\\.\X:" can be opened; volumes are scanned as block devices or image files instead.
#include "platform/raw_device.hpp"

#include <cerrno>

namespace quillmere::platform {

std::unique_ptr<RawDevice> open_raw_device(const std::string& device_path) {
    throw std::system_error(ENODEV, std::generic_category(),
                            device_path + " (this system has no drive letters; scan a block device or an "
                                          "image file instead)");
}

bool is_access_denied(const std::error_code& code) noexcept {
    return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

} // namespace quillmere::platform
