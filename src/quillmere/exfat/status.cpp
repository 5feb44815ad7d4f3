// Where a deleted file's bytes were, and what the allocation bitmap says about them now.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

// Rounds up without adding to `size` first, which could wrap near the top of 64 bits: with
// 4096-byte clusters, 4097 bytes give 1 + 1 = 2 and 0 bytes give 0.
std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

// The run of `count` clusters from `first`, or absent when it leaves the volume.
std::optional<ClusterRun> one_piece(const ExfatGeometry& geometry, std::uint64_t first, std::uint64_t count) {
    // `count` must be at least 1, since 0 would wrap here; the callers rule out empty files first.
    // The checked sum keeps a huge count from wrapping back into range.
    const auto last = checked_add(first, count - 1);
    if (!geometry.cluster_in_range(first) || !last || !geometry.cluster_in_range(*last)) {
        return std::nullopt;
    }
    return ClusterRun{first, count};
}

} // namespace

// Absent runs mean the location cannot be relied on, while an empty list means there is nothing to
// locate. A null `bitmap` skips the reuse check on a chain.
DataClusters data_clusters(BlockSource& source, const ExfatGeometry& geometry, const ByteView* bitmap,
                           std::uint64_t first_cluster, std::uint64_t size, bool no_fat_chain) {
    const std::uint64_t needed = clusters_for(size, geometry.cluster_size());
    if (needed == 0) {
        return {std::vector<ClusterRun>{}, NOTE_EMPTY};
    }
    if (!geometry.cluster_in_range(first_cluster)) {
        return {std::nullopt, NOTE_PAST_END};
    }
    if (no_fat_chain || needed == 1) {
        const auto run = one_piece(geometry, first_cluster, needed);
        if (!run) {
            return {std::nullopt, NOTE_PAST_END};
        }
        return {std::vector<ClusterRun>{*run}, ""};
    }
    // A chain can hold no more clusters than the volume has; a longer file cannot have a whole one.
    if (needed > geometry.cluster_count) {
        return {std::nullopt, NOTE_CHAIN_GONE};
    }
    // One cluster more than needed is asked for so that a chain that is too long shows up: a file
    // needing 3 clusters whose chain goes on yields 4 and is not whole.
    const auto chain = cluster_chain(source, geometry, first_cluster, needed + 1);
    // The size test must come first: it guarantees a chain that is not empty before `back()` is
    // called.
    const bool whole = chain.size() == needed && fat_entry(source, geometry, chain.back()) == FAT_END;
    auto runs = runs_of(chain);
    bool reused = false;
    if (bitmap != nullptr) {
        for (const ClusterRun& run : runs) {
            reused = reused || count_in_use(*bitmap, run.first, run.count) != 0;
        }
    }
    // One cluster in use discards the whole chain, so a chained file is graded intact or unknown
    // here, never partly overwritten.
    if (!whole || reused) {
        return {std::nullopt, NOTE_CHAIN_GONE};
    }
    return {std::move(runs), NOTE_OLD_CHAIN};
}

// An empty list counts 0 in use and so is intact. With 10 clusters, 3 in use give partly
// overwritten and 10 give overwritten.
EntryStatus entry_status(ByteView bitmap, const std::optional<std::vector<ClusterRun>>& runs) {
    if (!runs) {
        return EntryStatus::unknown;
    }
    std::uint64_t total = 0;
    std::uint64_t in_use = 0;
    for (const ClusterRun& run : *runs) {
        total += run.count;
        in_use += count_in_use(bitmap, run.first, run.count);
    }
    if (in_use == 0) {
        return EntryStatus::intact;
    }
    return in_use == total ? EntryStatus::overwritten : EntryStatus::partly_overwritten;
}

Verdict status_of(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap, const EntrySet& set) {
    if (!set.checksum_ok && set.size > 0) {
        return {EntryStatus::unknown, NOTE_CHECKSUM, std::nullopt};
    }
    const std::uint64_t needed = clusters_for(set.size, geometry.cluster_size());
    if (needed > 0 && (set.no_fat_chain || needed == 1)) {
        const auto run = one_piece(geometry, set.first_cluster, needed);
        if (!run) {
            return {EntryStatus::unknown, NOTE_PAST_END, std::nullopt};
        }
        std::vector<ClusterRun> runs{*run};
        // Braced initialisers run left to right, so the status is computed before `runs` is moved
        // away.
        return {entry_status(bitmap, runs), "", std::move(runs)};
    }
    // `false` is right here: a set without a FAT chain gets this far only when it is empty, and
    // that case returns before the flag is read.
    DataClusters where = data_clusters(source, geometry, &bitmap, set.first_cluster, set.size, false);
    return {entry_status(bitmap, where.runs), where.note, std::move(where.runs)};
}

} // namespace quillmere::exfat
