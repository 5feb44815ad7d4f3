// Decoding a picture's bytes for showing it: JPEG, PNG, GIF (its first frame) and BMP.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quillmere::platform {

// Rows top to bottom, four bytes a pixel: blue, green, red and alpha (premultiplied).
struct DecodedImage {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::byte> pixels;
};

// The picture in `encoded`, scaled down (never up) to fit `max_width` by `max_height` with its shape
// kept; none with `problem` set to a sentence when the system's decoder cannot read it (a damaged or cut
// file, a format it lacks, or no decoder at all).
std::optional<DecodedImage> decode_image(std::span<const std::byte> encoded, unsigned max_width,
                                         unsigned max_height, std::string& problem);

} // namespace quillmere::platform
