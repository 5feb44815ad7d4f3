// The file allocation table: 32-bit entries read through a cache of 64 KiB blocks, and the chains that
// link a fragmented file's clusters.
#include <unordered_set>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::uint64_t FAT_ENTRY_BYTES = 4;

} // namespace

std::uint32_t fat_entry(BlockSource& source, const ExfatGeometry& geometry, std::uint64_t cluster) {
    const std::uint64_t position = cluster * FAT_ENTRY_BYTES;
    const std::uint64_t block = position / FAT_BLOCK;
    auto& blocks = geometry.fat_cache.blocks;
    auto found = blocks.find(block);
    if (found == blocks.end()) {
        if (blocks.size() >= FAT_BLOCKS_KEPT) {
            blocks.clear();
        }
        const auto start = checked_add(geometry.fat_offset, block * FAT_BLOCK);
        if (!start) {
            throw ExfatError("The file allocation table could not be read.");
        }
        found = blocks.emplace(block, source.read_at(*start, FAT_BLOCK)).first;
    }
    const ByteView bytes(found->second);
    const std::uint64_t inside = position - block * FAT_BLOCK;
    if (!fits(bytes, static_cast<std::size_t>(inside), FAT_ENTRY_BYTES)) {
        throw ExfatError("The file allocation table could not be read.");
    }
    return u32(bytes, static_cast<std::size_t>(inside));
}

std::vector<std::uint64_t> cluster_chain(BlockSource& source, const ExfatGeometry& geometry,
                                         std::uint64_t first, std::uint64_t limit) {
    std::vector<std::uint64_t> chain;
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t current = first;
    while (geometry.cluster_in_range(current) && chain.size() < limit && seen.insert(current).second) {
        chain.push_back(current);
        current = fat_entry(source, geometry, current);
    }
    return chain;
}

std::vector<ClusterRun> runs_of(const std::vector<std::uint64_t>& clusters) {
    std::vector<ClusterRun> runs;
    for (const std::uint64_t cluster : clusters) {
        if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
            ++runs.back().count;
        } else {
            runs.push_back(ClusterRun{cluster, 1});
        }
    }
    return runs;
}

std::vector<std::byte> read_run(BlockSource& source, const ExfatGeometry& geometry,
                                const std::vector<std::uint64_t>& clusters) {
    std::vector<std::byte> bytes;
    for (const ClusterRun& run : runs_of(clusters)) {
        const auto piece =
            source.read_at(geometry.cluster_offset(run.first), run.count * geometry.cluster_size());
        bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    return bytes;
}

} // namespace quillmere::exfat
