// What an image file given with --fixture offers in the drive picker: the image itself when it holds a
// single volume, or each partition of a whole-disk image whose file system this version reads.
#pragma once

#include <string>
#include <vector>

#include "quillmere/scan.hpp"

namespace quillmere::app {

struct ImageChoices {
    // In the picker's order; each with the byte source a scan of it reads.
    std::vector<ImageVolume> volumes;
    // Damage in the partition table, and why nothing could be offered: sentences for the status line.
    std::vector<std::string> warnings;
};

// The volumes of `image` (as fixture_volume opened it). A volume image, or an image without a partition
// table, is offered as it is; a whole-disk image offers its readable partitions ("disk.img, partition 2"),
// or, when it has none, the image itself, which the picker marks as not supported.
ImageChoices image_choices(ImageVolume image);

} // namespace quillmere::app
