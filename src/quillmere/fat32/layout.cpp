// Where each deleted entry's bytes lie, for the checks that scan dispatch runs across entries: the clusters
// of a file's assumed run that the FAT still calls free (another deleted file may have taken them since),
// where the rest of a file stored in pieces may lie, how far into the volume it reaches (a short image may
// end before), and when it was written.
#include <algorithm>

#include "platform/bulk_memory.hpp"
#include "quillmere/fat32/walk.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::uint64_t FIRST_DATA_CLUSTER = 2;

std::optional<DateTime> later_of(std::optional<DateTime> a, std::optional<DateTime> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::max(*a, *b);
}

} // namespace

void Walk::add_layout(std::size_t entry, std::uint64_t first, std::uint64_t size, bool is_dir,
                      std::optional<DateTime> written) {
    const std::uint64_t cluster_size = geo.cluster_size();
    // A folder records no size: only its first cluster is known to be its own.
    const std::uint64_t run = is_dir ? 1 : size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
    if (run == 0 || !geo.cluster_in_range(first) || !geo.cluster_in_range(first + run - 1)) {
        return;
    }
    const std::size_t begin = layout.free_extents.size();
    EntryLayout place{.entry = entry,
                      .data_end = geo.cluster_offset(first + run - 1) + cluster_size,
                      .written = written,
                      .log_sequence = 0,
                      .graded_from_map = false,
                      .counted = 0,
                      .in_use = 0,
                      .free_begin = begin,
                      .free_end = begin};
    const EntryStatus status = entries[entry].status;
    if (!is_dir && status != EntryStatus::unknown) {
        // Only a file graded from its run in the FAT claims clusters; a folder's data is its entries.
        const std::uint64_t free = append_free_stretches(src, geo, first, run, cache, layout.free_extents);
        place.free_end = layout.free_extents.size();
        place.graded_from_map = true;
        place.counted = run;
        place.in_use = run - free;
        place.pieces_begin = layout.free_extents.size();
        // A run that starts free and then meets clusters in use was stored in pieces (or overwritten in
        // part since; nothing tells which). One whose first cluster is in use lost its start to a newer
        // file, and says nothing of where the rest went.
        const bool runs_into_used = place.in_use > 0 && free > 0 && layout.free_extents[begin].first == first;
        if (runs_into_used) {
            add_piece_ranges(first, run, place.in_use);
        }
        place.pieces_end = layout.free_extents.size();
    }
    platform::emplace_bulk(layout.entries, place);
}

// A file is written into the free clusters after its start in order, wrapping round to the start of the
// volume when it reaches the end: a file whose run met clusters in use continued in the next free ones.
void Walk::add_piece_ranges(std::uint64_t first, std::uint64_t run, std::uint64_t missing) {
    const std::uint64_t volume_end = geo.total_clusters + 2;
    const std::uint64_t start = std::min(first + run, volume_end);
    const std::uint64_t reached = past_free_clusters(start, volume_end, missing);
    if (reached > start) {
        platform::emplace_bulk(layout.free_extents, ClusterExtent{start, reached - start});
    }
    if (missing > 0) {
        // Up to the file's start: its run's clusters were counted already.
        const std::uint64_t wrapped = past_free_clusters(FIRST_DATA_CLUSTER, first, missing);
        if (wrapped > FIRST_DATA_CLUSTER) {
            platform::emplace_bulk(layout.free_extents,
                                   ClusterExtent{FIRST_DATA_CLUSTER, wrapped - FIRST_DATA_CLUSTER});
        }
    }
}

std::uint64_t Walk::past_free_clusters(std::uint64_t from, std::uint64_t end, std::uint64_t& wanted) {
    // Whole cache blocks of the table at a time, then cluster by cluster inside the last one.
    const std::uint64_t per_block = FAT_BLOCK / sizeof(std::uint32_t);
    std::uint64_t cluster = from;
    while (cluster < end && wanted > 0) {
        const std::uint64_t length = std::min(end, (cluster / per_block + 1) * per_block) - cluster;
        const std::uint64_t free_here = count_free(src, geo, cluster, length, &cache);
        if (free_here < wanted) {
            wanted -= free_here;
            cluster += length;
            continue;
        }
        for (; wanted > 0; ++cluster) {
            wanted -= is_free(src, geo, cluster, &cache) ? 1 : 0;
        }
    }
    return cluster;
}

std::optional<DateTime> written_time(const Slot& slot) {
    return later_of(slot.created, slot.modified);
}

} // namespace quillmere::fat32
