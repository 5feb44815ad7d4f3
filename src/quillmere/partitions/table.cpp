/*
 * Turns the first sector of an image into a list of partitions with their contents and layout
 * warnings. read_partition_table passes one PartitionTable through its steps: the GPT or MBR
 * reader first, then describe_contents for each partition's file system and label, then
 * check_layout, which compares the ranges with the image and with each other. Layout problems
 * become warnings and the partitions stay listed. partition_volume turns one entry into a volume
 * whose source covers just that partition.
 */
#include <algorithm>

#include "quillmere/partitions/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace partitions {

namespace {

constexpr std::size_t FAT32_LABEL_AT = 71;
constexpr std::size_t FAT_LABEL_BYTES = 11;

} // namespace

void describe_contents(BlockSource& source, Partition& partition) {
    if (partition.start_bytes >= source.size()) {
        return;
    }
    const DetectedVolume detected = detect_volume(source, partition.start_bytes);
    const ByteView boot = detected.boot;
    partition.file_system = detected.file_system;
    if (partition.file_system == FileSystem::fat32) {
        std::string label;
        for (std::size_t i = 0; i < FAT_LABEL_BYTES; ++i) {
            const auto c = static_cast<char>(u8(boot, FAT32_LABEL_AT + i));
            // Bytes from 0x80 up become '?' whether char is signed (they are negative) or not
            // (they exceed 0x7F).
            label += (c >= 0x20 && c < 0x7F) ? c : '?';
        }
        label = std::string(trim(label));
        // FAT formatters write "NO NAME" for a volume without a label, so it counts as none.
        partition.label = label == "NO NAME" ? "" : label;
    }
}

void check_layout(const BlockSource& source, PartitionTable& table) {
    std::vector<const Partition*> by_start;
    for (const Partition& partition : table.partitions) {
        by_start.push_back(&partition);
        // The sum can wrap around 64 bits; an end below the start shows that and is reported as
        // running past the image.
        const std::uint64_t end = partition.start_bytes + partition.length_bytes;
        if (partition.start_bytes >= source.size()) {
            table.warnings.push_back("Partition " + std::to_string(partition.number) +
                                     " begins past the end of the image: none of it can be read.");
        } else if (end < partition.start_bytes || end > source.size()) {
            table.warnings.push_back("Partition " + std::to_string(partition.number) +
                                     " ends past the end of the image (" + group_digits(source.size()) +
                                     " bytes): what lies beyond it cannot be read.");
        }
    }
    // Sorting pointers leaves the table in its own order, and it makes the subtraction below safe
    // from going under zero.
    std::sort(by_start.begin(), by_start.end(),
              [](const Partition* a, const Partition* b) { return a->start_bytes < b->start_bytes; });
    for (std::size_t i = 0; i < by_start.size(); ++i) {
        for (std::size_t j = i + 1; j < by_start.size(); ++j) {
            const Partition& first = *by_start[i];
            const Partition& second = *by_start[j];
            // A first partition at 0 with length 100 overlaps one that starts at 60 (60 < 100) but
            // not one at 100, which merely touches it.
            if (second.start_bytes - first.start_bytes >= first.length_bytes) {
                break; // sorted by start: no later partition begins inside `first` either
            }
            table.warnings.push_back("Partitions " + std::to_string(std::min(first.number, second.number)) +
                                     " and " + std::to_string(std::max(first.number, second.number)) +
                                     " overlap: a scan of either may show the other's files.");
        }
    }
}

} // namespace partitions

std::string_view to_text(PartitionScheme scheme) {
    switch (scheme) {
    case PartitionScheme::mbr:
        return "MBR";
    case PartitionScheme::gpt:
        return "GPT";
    case PartitionScheme::none:
        break;
    }
    return "none";
}

PartitionTable read_partition_table(BlockSource& source) {
    PartitionTable table;
    if (source.size() < partitions::MBR_SECTOR_BYTES) {
        return table;
    }
    const auto sector = source.read_at(0, partitions::MBR_SECTOR_BYTES);
    if (detect_file_system(sector) != FileSystem::unknown || !partitions::has_boot_mark(sector)) {
        return table; // a volume's own boot sector, or nothing this reads as a table
    }
    // A protective MBR holds a placeholder entry that covers the GPT disk, so it must be told
    // apart before its entries are read as real partitions.
    if (partitions::is_protective_mbr(sector)) {
        partitions::read_gpt(source, table);
    } else if (!partitions::read_mbr(source, sector, table)) {
        return table;
    }
    for (Partition& partition : table.partitions) {
        partitions::describe_contents(source, partition);
    }
    partitions::check_layout(source, table);
    return table;
}

// The pointers lead into `table`, so it must outlive the result and its partition list must not
// change meanwhile.
std::vector<const Partition*> supported_partitions(const PartitionTable& table) {
    std::vector<const Partition*> supported;
    for (const Partition& partition : table.partitions) {
        if (is_supported(partition.file_system)) {
            supported.push_back(&partition);
        }
    }
    return supported;
}

ImageVolume partition_volume(const ImageVolume& disk, const Partition& partition) {
    auto source = std::make_shared<RegionSource>(disk.source, partition.start_bytes, partition.length_bytes);
    VolumeInfo volume = disk.volume;
    volume.label = disk.volume.label + ", partition " + std::to_string(partition.number);
    volume.file_system = partition.file_system;
    volume.supported = is_supported(partition.file_system);
    // The region's size, not the table's length: a partition that runs past the image counts just
    // its readable bytes. It is read before `source` is moved away below.
    volume.size_bytes = source->size();
    return ImageVolume{std::move(volume), std::move(source)};
}

} // namespace quillmere
