// The allocation bitmap: one bit per cluster from cluster 2, found through its entry in the root folder.
// It is read once per scan and held whole; every status question afterwards is a bit test.
#include <bit>
#include <cstring>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::uint64_t BITS_PER_BYTE = 8;
constexpr std::size_t BITMAP_FLAGS = 1;
constexpr std::size_t BITMAP_FIRST_CLUSTER = 20;
constexpr std::size_t BITMAP_LENGTH = 24;

struct BitmapEntry {
    std::uint64_t first_cluster = 0;
    std::uint64_t length = 0;
};

// The first bitmap entry (the one for the first FAT) among the root folder's entries.
std::optional<BitmapEntry> find_bitmap_entry(BlockSource& source, const ExfatGeometry& geometry) {
    const auto root = cluster_chain(source, geometry, geometry.root_cluster, MAX_DIR_CLUSTERS);
    for (const std::uint64_t cluster : root) {
        const auto bytes = read_clipped(source, geometry.cluster_offset(cluster), geometry.cluster_size());
        const ByteView view(bytes);
        for (std::size_t at = 0; at + ENTRY_SIZE <= view.size(); at += ENTRY_SIZE) {
            const std::uint8_t type = u8(view, at);
            if (type == END_OF_DIRECTORY) {
                break; // this cluster ends here; the search goes on in the next one
            }
            if (type == TYPE_BITMAP && (u8(view, at + BITMAP_FLAGS) & 1U) == 0) {
                return BitmapEntry{u32(view, at + BITMAP_FIRST_CLUSTER), u64(view, at + BITMAP_LENGTH)};
            }
        }
    }
    return std::nullopt;
}

bool bit_set(ByteView bitmap, std::uint64_t index) {
    const auto byte = std::to_integer<unsigned>(bitmap[static_cast<std::size_t>(index / BITS_PER_BYTE)]);
    return ((byte >> (index % BITS_PER_BYTE)) & 1U) != 0;
}

} // namespace

std::vector<std::byte> read_bitmap(BlockSource& source, const ExfatGeometry& geometry) {
    const std::uint64_t need = (geometry.cluster_count + BITS_PER_BYTE - 1) / BITS_PER_BYTE;
    const auto entry = find_bitmap_entry(source, geometry);
    if (!entry) {
        throw ExfatError("The exFAT allocation bitmap was not found in the root folder.");
    }
    if (!geometry.cluster_in_range(entry->first_cluster) || entry->length < need) {
        throw ExfatError("The exFAT allocation bitmap entry does not fit this volume.");
    }
    const std::uint64_t cluster_size = geometry.cluster_size();
    const std::uint64_t clusters = entry->length / cluster_size + (entry->length % cluster_size != 0 ? 1 : 0);
    // Only the bytes that cover the volume's clusters are ever asked; a longer bitmap is checked against
    // the volume but not read, so a damaged length cannot size a huge buffer.
    const std::uint64_t wanted = need / cluster_size + (need % cluster_size != 0 ? 1 : 0);
    auto chain = cluster_chain(source, geometry, entry->first_cluster, clusters);
    if (chain.size() < clusters) {
        const auto last = checked_add(entry->first_cluster, clusters - 1);
        if (!last || !geometry.cluster_in_range(*last)) {
            throw ExfatError("The exFAT allocation bitmap runs past the end of the volume.");
        }
        chain.clear();
        for (std::uint64_t i = 0; i < wanted; ++i) {
            chain.push_back(entry->first_cluster + i);
        }
    }
    chain.resize(static_cast<std::size_t>(wanted));
    auto bitmap = read_run(source, geometry, chain);
    bitmap.resize(static_cast<std::size_t>(need));
    return bitmap;
}

bool is_free(ByteView bitmap, std::uint64_t cluster) {
    if (cluster < 2 || cluster - 2 >= bitmap.size() * BITS_PER_BYTE) {
        return false;
    }
    return !bit_set(bitmap, cluster - 2);
}

std::uint64_t count_in_use(ByteView bitmap, std::uint64_t first, std::uint64_t count) {
    std::uint64_t in_use = 0;
    std::uint64_t cluster = first;
    const std::uint64_t end = first + count;
    // Bit by bit up to a byte boundary, then whole bytes, then the tail.
    while (cluster < end && (cluster < 2 || (cluster - 2) % BITS_PER_BYTE != 0)) {
        in_use += is_free(bitmap, cluster) ? 0 : 1;
        ++cluster;
    }
    while (end - cluster >= BITS_PER_BYTE) {
        const std::uint64_t byte = (cluster - 2) / BITS_PER_BYTE;
        if (byte >= bitmap.size()) {
            break;
        }
        in_use += static_cast<std::uint64_t>(
            std::popcount(std::to_integer<unsigned>(bitmap[static_cast<std::size_t>(byte)])));
        cluster += BITS_PER_BYTE;
    }
    while (cluster < end) {
        in_use += is_free(bitmap, cluster) ? 0 : 1;
        ++cluster;
    }
    return in_use;
}

} // namespace quillmere::exfat
