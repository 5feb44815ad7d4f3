/*
 * Decides which volumes an opened image offers: the image itself, or one volume for each supported
 * partition in its table. Every path returns at least one volume, so a caller can rely on a first
 * entry.
 */
#include "app/logic/image_choices.hpp"

#include "quillmere/partitions.hpp"

namespace quillmere::app {

ImageChoices image_choices(ImageVolume image) {
    ImageChoices choices;
    // A recognised file system means no table is looked for; without a byte source none could be
    // read.
    if (image.volume.file_system != FileSystem::unknown || !image.source) {
        choices.volumes.push_back(std::move(image));
        return choices;
    }
    const PartitionTable table = read_partition_table(*image.source);
    choices.warnings = table.warnings;
    if (table.scheme == PartitionScheme::none) {
        choices.volumes.push_back(std::move(image));
        return choices;
    }
    for (const Partition* partition : supported_partitions(table)) {
        choices.volumes.push_back(partition_volume(image, *partition));
    }
    // The label and scheme go into the warning before the image is moved into the list, since the
    // move may empty its label.
    if (choices.volumes.empty()) {
        choices.warnings.push_back(image.volume.label + " holds a partition table (" +
                                   std::string(to_text(table.scheme)) +
                                   ") but no partition with a file system this version reads.");
        choices.volumes.push_back(std::move(image));
    }
    return choices;
}

} // namespace quillmere::app
