// The POSIX stand-in decodes no pictures: only the window shows them, and it is a Windows program.
#include "platform/images.hpp"

namespace quillmere::platform {

std::optional<DecodedImage> decode_image(std::span<const std::byte> /*encoded*/, unsigned /*max_width*/,
                                         unsigned /*max_height*/, std::string& problem) {
    problem = "pictures are shown only by the Windows program";
    return std::nullopt;
}

} // namespace quillmere::platform
