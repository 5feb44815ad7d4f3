// The first allocation table: single entries through a forward-moving block cache, block-wise free counts,
// the one-bit-per-cluster free map, and chain walks that end on every kind of damage. Only the first FAT
// is read, and a read never reaches past it into the second FAT or the data area.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>

#include "platform/bulk_memory.hpp"
#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::uint64_t ENTRY_BYTES = 4;
constexpr std::string_view SHORT_TABLE = "The allocation table is shorter than the boot sector says.";

// The bytes of the FAT that block `number` holds: 64 KiB, clipped to the end of the first FAT.
std::vector<std::byte> read_block(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t number) {
    // For a table of 100,000 bytes, block 1 starts at 65,536 and is clipped to 34,464 bytes, while
    // block 2 starts past the end and gets length 0. The comparison comes first because the
    // unsigned subtraction would wrap for a start beyond the table.
    const std::uint64_t start = number * FAT_BLOCK;
    const std::uint64_t fat_bytes = geometry.fat_bytes();
    const std::uint64_t length = start >= fat_bytes ? 0 : std::min(FAT_BLOCK, fat_bytes - start);
    return read_bytes(source, geometry.fat_offset() + start, length);
}

// The reference points into the cache, and a later miss on a full cache clears it, so callers
// finish with one block before they ask for the next.
const std::vector<std::byte>& fat_block(BlockSource& source, const Fat32Geometry& geometry,
                                        std::uint64_t number, FatCache& cache) {
    if (auto found = cache.find(number); found != cache.end()) {
        return found->second;
    }
    if (cache.size() >= FAT_CACHE_BLOCKS) {
        cache.clear(); // the walks move forward through the table: no block is worth keeping
    }
    // The block is read before anything is inserted, so a read that throws leaves no empty block
    // behind. A block cut short by the end of the source is kept as it is, which is why callers
    // check its size.
    return cache.emplace(number, read_block(source, geometry, number)).first->second;
}

// The top four bits of a FAT32 entry are reserved and can hold anything, so values are compared
// with the marks only after masking.
std::uint32_t masked(ByteView bytes, std::size_t offset) {
    return u32(bytes, offset) & FAT_MASK;
}

} // namespace

std::string outside_message(std::uint64_t cluster) {
    return "Cluster " + std::to_string(cluster) + " is outside this volume.";
}

// The result may be shorter than asked: 100 bytes wanted at offset 1,000 of a 1,040-byte source
// give 40, and an offset at or past the end gives none. Callers that need the full size must check
// it.
std::vector<std::byte> read_bytes(BlockSource& source, std::uint64_t offset, std::uint64_t size) {
    const std::uint64_t end = source.size();
    if (offset >= end || size == 0) {
        return {};
    }
    return source.read_at(offset, std::min(size, end - offset));
}

// Entries 0 and 1 can be read too, as only the upper bound is tested: with 1,000 clusters the last
// valid number is 1,001, and 1,002 throws. Without a cache just the four bytes are read; with one,
// the whole block around them is.
std::uint32_t fat_entry(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                        FatCache* cache) {
    if (cluster >= geometry.total_clusters + 2) {
        throw Fat32Error(outside_message(cluster));
    }
    const std::uint64_t position = cluster * ENTRY_BYTES;
    if (cache == nullptr) {
        const auto bytes = read_bytes(source, geometry.fat_offset() + position, ENTRY_BYTES);
        if (bytes.size() < ENTRY_BYTES) {
            throw Fat32Error(std::string(SHORT_TABLE));
        }
        return masked(bytes, 0);
    }
    // Cluster 20,000 lies at byte 80,000 of the table, which is block 1, offset 14,464.
    const std::uint64_t number = position / FAT_BLOCK;
    const auto& block = fat_block(source, geometry, number, *cache);
    const auto inside = static_cast<std::size_t>(position - number * FAT_BLOCK);
    if (!fits(block, inside, ENTRY_BYTES)) {
        throw Fat32Error(std::string(SHORT_TABLE));
    }
    return masked(block, inside);
}

bool is_free(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster, FatCache* cache) {
    return fat_entry(source, geometry, cluster, cache) == FAT_FREE;
}

std::uint64_t count_free(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                         std::uint64_t count, FatCache* cache) {
    // An empty range is answered before the bounds are checked, so `first` may be anything here.
    if (count == 0) {
        return 0;
    }
    const auto end = checked_add(first, count);
    if (!end || *end > geometry.total_clusters + 2) {
        const std::uint64_t last = end ? *end - 1 : first + (count - 1);
        throw Fat32Error("Clusters " + std::to_string(first) + " to " + std::to_string(last) +
                         " are outside this volume.");
    }
    FatCache fresh;
    FatCache& blocks = cache != nullptr ? *cache : fresh;
    std::uint64_t position = first * ENTRY_BYTES;
    const std::uint64_t stop = *end * ENTRY_BYTES;
    std::uint64_t free = 0;
    // Each turn counts the part of the range that lies in one block. For 1,000 clusters from
    // 16,000 the bytes run from 64,000 to 68,000: the first turn stops at 65,536 after 384 entries
    // and the second counts the other 616.
    while (position < stop) {
        const std::uint64_t number = position / FAT_BLOCK;
        const std::uint64_t block_start = number * FAT_BLOCK;
        const std::uint64_t piece_end = std::min(stop, block_start + FAT_BLOCK);
        const auto& block = fat_block(source, geometry, number, blocks);
        if (block.size() < piece_end - block_start) {
            throw Fat32Error(std::string(SHORT_TABLE));
        }
        for (std::uint64_t at = position; at < piece_end; at += ENTRY_BYTES) {
            free += masked(block, static_cast<std::size_t>(at - block_start)) == FAT_FREE ? 1 : 0;
        }
        position = piece_end;
    }
    return free;
}

// Each run of free clusters is appended to `out`, which is not cleared first. With 11, 12 and 15
// free, a call for 6 clusters from 10 appends {11, 2} and {15, 1} and returns 3. If a lookup
// throws, the runs closed before it stay in `out`.
std::uint64_t append_free_stretches(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                                    std::uint64_t count, FatCache& cache, std::vector<ClusterExtent>& out) {
    std::uint64_t free = 0;
    std::optional<std::uint64_t> open;
    const std::uint64_t end = first + count;
    for (std::uint64_t cluster = first; cluster < end; ++cluster) {
        const bool is_free_here = fat_entry(source, geometry, cluster, &cache) == FAT_FREE;
        if (is_free_here && !open) {
            open = cluster;
        } else if (!is_free_here && open) {
            platform::emplace_bulk(out, ClusterExtent{*open, cluster - *open});
            free += cluster - *open;
            open.reset();
        }
    }
    if (open) {
        platform::emplace_bulk(out, ClusterExtent{*open, end - *open});
        free += end - *open;
    }
    return free;
}

// False means cancelled, and the chunks already visited are not taken back, so a caller must drop
// its partial result.
bool read_table_chunks(BlockSource& source, const Fat32Geometry& geometry, const CancelFn& cancel,
                       const std::function<void(std::uint64_t done, ByteView piece)>& visit) {
    const std::uint64_t total = (geometry.total_clusters + 2) * ENTRY_BYTES;
    // Maps are sized from the boot sector: make sure the table it describes is really there first.
    if (source.size() < geometry.fat_offset() || source.size() - geometry.fat_offset() < total) {
        throw Fat32Error(std::string(SHORT_TABLE));
    }
    // One buffer for every chunk, not zeroed first: each read fills it (the table lies wholly in the source).
    const auto chunk = static_cast<std::size_t>(std::min(FREE_MAP_CHUNK, total));
    const auto buffer = std::make_unique_for_overwrite<std::byte[]>(chunk);
    for (std::uint64_t done = 0; done < total;) {
        if (cancel && cancel()) {
            return false;
        }
        const std::uint64_t want = std::min(FREE_MAP_CHUNK, total - done);
        const std::span<std::byte> piece(buffer.get(), static_cast<std::size_t>(want));
        source.read_into(geometry.fat_offset() + done, piece);
        // The next read overwrites the same buffer, so `visit` must not keep the view.
        visit(done, piece);
        done += want;
    }
    return true;
}

std::optional<FreeMap> read_free_map(BlockSource& source, const Fat32Geometry& geometry,
                                     const CancelFn& cancel) {
    // Adding 7 rounds up to whole bytes: 1,000 clusters make 1,002 entries and 126 bytes. The
    // spare bits at the end stay 0, which reads as not free.
    FreeMap map(static_cast<std::size_t>((geometry.total_clusters + 2 + 7) / 8), 0);
    const bool read = read_table_chunks(source, geometry, cancel, [&map](std::uint64_t done, ByteView piece) {
        for (std::size_t at = 0; at < piece.size(); at += ENTRY_BYTES) {
            if (masked(piece, at) == FAT_FREE) {
                const std::uint64_t cluster = (done + at) / ENTRY_BYTES;
                map[static_cast<std::size_t>(cluster / 8)] |= static_cast<std::uint8_t>(1U << (cluster % 8));
            }
        }
    });
    if (!read) {
        return std::nullopt;
    }
    return map;
}

bool map_says_free(const FreeMap& map, std::uint64_t cluster) {
    const std::uint64_t byte = cluster / 8;
    return byte < map.size() && ((map[static_cast<std::size_t>(byte)] >> (cluster % 8)) & 1U) != 0;
}

// An empty run counts as free, and one whose end overflows does not. For 14 clusters from 6,
// clusters 6 and 7 are tested singly, 8 to 15 as one byte, and 16 to 19 singly again.
bool map_says_run_free(const FreeMap& map, std::uint64_t first, std::uint64_t count) {
    constexpr std::uint8_t ALL_FREE = 0xFF;
    std::uint64_t cluster = first;
    const std::uint64_t end = first + count;
    if (end < first) {
        return false;
    }
    while (cluster < end) {
        // Whole bytes of the map at a time where the run covers them.
        if (cluster % 8 == 0 && end - cluster >= 8) {
            const std::uint64_t byte = cluster / 8;
            if (byte >= map.size() || map[static_cast<std::size_t>(byte)] != ALL_FREE) {
                return false;
            }
            cluster += 8;
        } else if (!map_says_free(map, cluster++)) {
            return false;
        }
    }
    return true;
}

// No value comes back for a proper end mark and for a bad or out-of-range link alike;
// chain_ends_cleanly tells them apart.
std::optional<std::uint64_t> next_cluster(BlockSource& source, const Fat32Geometry& geometry,
                                          std::uint64_t cluster, FatCache* cache) {
    const std::uint32_t value = fat_entry(source, geometry, cluster, cache);
    if (value >= FAT_END_MIN || value == FAT_BAD || !geometry.cluster_in_range(value)) {
        return std::nullopt;
    }
    return value;
}

// A loop ends the walk at the first repeat: 5 to 6 to 7 and back to 5 gives 5, 6, 7. A first
// cluster out of range gives an empty chain.
std::vector<std::uint64_t> cluster_chain(BlockSource& source, const Fat32Geometry& geometry,
                                         std::uint64_t first, FatCache* cache, std::uint64_t limit) {
    limit = std::min(limit, geometry.total_clusters);
    std::vector<std::uint64_t> chain;
    std::unordered_set<std::uint64_t> seen;
    std::optional<std::uint64_t> current = first;
    while (current && geometry.cluster_in_range(*current) && !seen.contains(*current)) {
        if (chain.size() >= limit) {
            break;
        }
        seen.insert(*current);
        chain.push_back(*current);
        current = next_cluster(source, geometry, *current, cache);
    }
    return chain;
}

// The last cluster's own entry is looked up again. After a loop, or a stop at the limit short of
// the end, it holds a link and not an end mark, so the answer is false.
bool chain_ends_cleanly(BlockSource& source, const Fat32Geometry& geometry,
                        const std::vector<std::uint64_t>& chain, FatCache* cache) {
    return !chain.empty() && fat_entry(source, geometry, chain.back(), cache) >= FAT_END_MIN;
}

} // namespace quillmere::fat32
