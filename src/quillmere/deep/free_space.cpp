// Where carving looks: the clusters today's allocation map calls free. A quick-formatted volume's new map
// calls nearly everything free, so its old files are all looked at; a volume whose map cannot be read is
// looked at whole, since nothing then says which clusters today's files hold.
#include <algorithm>
#include <functional>
#include <system_error>

#include "quillmere/deep/carve.hpp"
#include "quillmere/exfat.hpp"
#include "quillmere/fat32.hpp"
#include "quillmere/ntfs.hpp"

namespace quillmere::deep {

namespace {

constexpr std::uint64_t BITS_PER_BYTE = 8;

using FreeTest = std::function<bool(std::uint64_t cluster)>;

void fill_bits(FreeSpace& space, const FreeTest& is_free) {
    space.free_bits.assign(
        static_cast<std::size_t>((space.cluster_count + BITS_PER_BYTE - 1) / BITS_PER_BYTE), 0);
    for (std::uint64_t index = 0; index < space.cluster_count; ++index) {
        if (!is_free || is_free(space.first_cluster + index)) {
            space.free_bits[static_cast<std::size_t>(index / BITS_PER_BYTE)] |=
                static_cast<std::uint8_t>(1U << (index % BITS_PER_BYTE));
        }
    }
    space.map_read = static_cast<bool>(is_free);
}

// Fills the bits from the map `read_map` gives; every cluster free when it cannot be read. Only the
// clusters the source holds count: a damaged boot sector may claim a volume far larger than the drive,
// and the bits would otherwise take memory in proportion to the claim.
void fill_from(FreeSpace& space, std::uint64_t source_size, const std::function<FreeTest()>& read_map) {
    const std::uint64_t held =
        source_size > space.heap_start ? (source_size - space.heap_start - 1) / space.cluster_size + 1 : 0;
    space.cluster_count = std::min(space.cluster_count, held);
    FreeTest is_free;
    try {
        is_free = read_map();
    } catch (const ReaderError&) {
        is_free = nullptr;
    } catch (const std::system_error&) {
        is_free = nullptr;
    }
    fill_bits(space, is_free);
}

FreeSpace fat32_space(BlockSource& source) {
    const fat32::Fat32Geometry geometry = fat32::parse_boot(source);
    FreeSpace space{.heap_start = geometry.cluster_offset(2),
                    .cluster_size = geometry.cluster_size(),
                    .first_cluster = 2,
                    .cluster_count = geometry.total_clusters,
                    .volume_end = geometry.total_sectors * geometry.bytes_per_sector,
                    .free_bits = {},
                    .map_read = true};
    fill_from(space, source.size(), [&]() -> FreeTest {
        auto map = fat32::read_free_map(source, geometry);
        if (!map) {
            return nullptr;
        }
        return [map = std::move(*map)](std::uint64_t cluster) { return fat32::map_says_free(map, cluster); };
    });
    return space;
}

FreeSpace exfat_space(BlockSource& source) {
    const exfat::ExfatGeometry geometry = exfat::parse_boot(source);
    FreeSpace space{.heap_start = geometry.heap_offset,
                    .cluster_size = geometry.cluster_size(),
                    .first_cluster = 2,
                    .cluster_count = geometry.cluster_count,
                    .volume_end = geometry.volume_size,
                    .free_bits = {},
                    .map_read = true};
    fill_from(space, source.size(), [&]() -> FreeTest {
        return [bitmap = exfat::read_bitmap(source, geometry)](std::uint64_t cluster) {
            return exfat::is_free(bitmap, cluster);
        };
    });
    return space;
}

FreeSpace ntfs_space(BlockSource& source) {
    const ntfs::NtfsGeometry geometry = ntfs::parse_boot(source);
    FreeSpace space{.heap_start = 0,
                    .cluster_size = geometry.cluster_size,
                    .first_cluster = 0,
                    .cluster_count = geometry.total_clusters,
                    .volume_end = geometry.volume_size,
                    .free_bits = {},
                    .map_read = true};
    fill_from(space, source.size(), [&]() -> FreeTest {
        return [bitmap = ntfs::read_bitmap(source, geometry)](std::uint64_t cluster) {
            return !ntfs::cluster_is_allocated(bitmap, cluster);
        };
    });
    return space;
}

} // namespace

std::uint64_t FreeSpace::cluster_at(std::uint64_t offset) const {
    return first_cluster + (offset - heap_start) / cluster_size;
}

bool FreeSpace::is_free_at(std::uint64_t offset) const {
    if (offset < heap_start) {
        return false;
    }
    const std::uint64_t index = (offset - heap_start) / cluster_size;
    if (index >= cluster_count) {
        return false;
    }
    return (free_bits[static_cast<std::size_t>(index / BITS_PER_BYTE)] & (1U << (index % BITS_PER_BYTE))) !=
           0;
}

std::uint64_t FreeSpace::not_free_from(std::uint64_t offset, std::uint64_t length) const {
    std::uint64_t passed = 0;
    while (passed < length && !is_free_at(offset + passed)) {
        const std::uint64_t at = offset + passed;
        // To the next cluster boundary (or the heap's start): the whole cluster is in use or outside.
        const std::uint64_t next =
            at < heap_start ? heap_start : heap_start + ((at - heap_start) / cluster_size + 1) * cluster_size;
        passed = next - offset;
    }
    return std::min(passed, length);
}

FreeSpace read_free_space(FileSystem file_system, BlockSource& source) {
    switch (file_system) {
    case FileSystem::fat32:
        return fat32_space(source);
    case FileSystem::exfat:
        return exfat_space(source);
    case FileSystem::ntfs:
        return ntfs_space(source);
    default:
        throw CarveError("Carving does not read " + std::string(to_text(file_system)) +
                         " volumes in this version.");
    }
}

} // namespace quillmere::deep
