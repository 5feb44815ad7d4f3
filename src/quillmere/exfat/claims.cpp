// The clusters that live files and folders occupy, as their entry sets say: a second opinion beside the
// allocation bitmap, for volumes whose bitmap no longer agrees with their folders.
#include <algorithm>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

void LiveClaims::add(const std::vector<ClusterRun>& runs) {
    runs_.insert(runs_.end(), runs.begin(), runs.end());
}

void LiveClaims::seal() {
    std::sort(runs_.begin(), runs_.end(),
              [](const ClusterRun& a, const ClusterRun& b) { return a.first < b.first; });
    std::vector<ClusterRun> joined;
    for (const ClusterRun& run : runs_) {
        if (!joined.empty() && run.first <= joined.back().first + joined.back().count) {
            const std::uint64_t end =
                std::max(joined.back().first + joined.back().count, run.first + run.count);
            joined.back().count = end - joined.back().first;
        } else {
            joined.push_back(run);
        }
    }
    runs_ = std::move(joined);
}

std::vector<ClusterRun> LiveClaims::claimed(std::uint64_t first, std::uint64_t count) const {
    std::vector<ClusterRun> overlaps;
    const std::uint64_t end = first + count;
    // The first run that ends after `first`: runs are sorted and do not overlap, so their ends are sorted.
    auto it = std::partition_point(runs_.begin(), runs_.end(),
                                   [first](const ClusterRun& run) { return run.first + run.count <= first; });
    for (; it != runs_.end() && it->first < end; ++it) {
        const std::uint64_t from = std::max(first, it->first);
        const std::uint64_t to = std::min(end, it->first + it->count);
        overlaps.push_back(ClusterRun{from, to - from});
    }
    return overlaps;
}

std::vector<ClusterRun> live_runs(BlockSource& source, const ExfatGeometry& geometry, const EntrySet& set) {
    const std::uint64_t cluster_size = geometry.cluster_size();
    const std::uint64_t needed = set.size / cluster_size + (set.size % cluster_size != 0 ? 1 : 0);
    if (needed == 0 || !geometry.cluster_in_range(set.first_cluster)) {
        return {};
    }
    if (set.no_fat_chain) {
        const std::uint64_t inside = geometry.cluster_count + 2 - set.first_cluster;
        return {ClusterRun{set.first_cluster, std::min(needed, inside)}};
    }
    return runs_of(
        cluster_chain(source, geometry, set.first_cluster, std::min(needed, geometry.cluster_count)));
}

} // namespace quillmere::exfat
