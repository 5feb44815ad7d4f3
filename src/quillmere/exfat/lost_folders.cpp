// Lost folders rebuilt from the sets the pass found. exFAT folders name no parent: a folder's set, in its
// parent's clusters, gives the first cluster that holds its children, and its length (and, kept in one
// piece, every later cluster). A folder in pieces whose chain is gone keeps the found clusters that follow
// its first while each is full (no end-of-folder entry), as long as its length allows.
//
// Clusters that no found folder claims are grouped the same way, each group a folder whose own set is
// gone: its children stay together under "\?\(folder cluster N)", N the group's first cluster. The
// ordinary scan's deleted folders claim their clusters first, so that what was found in them keeps their
// paths; the sets the ordinary scan listed are not listed again.
//
// A format may have chosen another layout (cluster size, where the cluster heap begins): the cluster
// numbers in sets written before it then name other bytes today, which could even pass for the file's own.
// Today's layout is taken as theirs only where something shows it: a found folder set whose first cluster
// holds found sets, or a folder of today's tree. Without either, the found files are "unknown".
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/bulk_memory.hpp"
#include "quillmere/exfat/finder.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::string_view UNKNOWN_FOLDER = "\\?";

struct FoundSet {
    std::uint64_t cluster = 0; // where its file entry lies
    EntrySet set;
};

std::string lost_folder_path(std::uint64_t cluster) {
    return std::string(UNKNOWN_FOLDER) + "\\(folder cluster " + std::to_string(cluster) + ")";
}

std::uint64_t cluster_of(const ExfatGeometry& geometry, std::uint64_t offset) {
    return 2 + (offset - geometry.heap_offset) / geometry.cluster_size();
}

class LostTree {
public:
    LostTree(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
             const std::vector<FoundCluster>& found)
        : source_(source), geometry_(geometry), bitmap_(bitmap) {
        for (const FoundCluster& seen : found) {
            ends_.emplace(seen.cluster, seen.ends);
        }
        paths_.emplace(geometry.root_cluster, "\\");
    }

    // The ordinary scan's entries: their sets are not listed again, and its deleted folders keep their
    // paths and claim their clusters.
    void learn_listed(const ReaderScan& listed) {
        for (const DeletedEntry& entry : listed.entries) {
            if (entry.file_system != FileSystem::exfat || !entry.ref.starts_with(REF_PREFIX)) {
                continue;
            }
            try {
                listed_offsets_.insert(parse_ref(entry.ref).primary_offset);
                if (entry.is_dir) {
                    claim_listed_folder(entry);
                }
            } catch (const ExfatError&) {
                continue; // changed since: what lies there is found like any other set
            }
        }
    }

    // Each found folder claims its clusters, in the order of the volume; a cluster claimed already stays
    // with its first claimant.
    void learn_folders(const std::vector<FoundSet>& sets) {
        for (std::size_t at = 0; at < sets.size(); ++at) {
            const EntrySet& set = sets[at].set;
            if (!set.is_dir || !geometry_.cluster_in_range(set.first_cluster)) {
                continue;
            }
            if (!folder_sets_.emplace(set.first_cluster, at).second) {
                continue;
            }
            claim(folder_clusters_of(set), set.first_cluster);
        }
    }

    // The found clusters no folder claimed: each run of adjacent ones, broken after a cluster that ends
    // its folder, is one folder whose own set is gone.
    void learn_orphans(const std::vector<FoundCluster>& found) {
        std::optional<std::uint64_t> group;
        std::uint64_t last = 0;
        for (const FoundCluster& seen : found) {
            if (owner_.contains(seen.cluster)) {
                group.reset();
                continue;
            }
            if (!group || seen.cluster != last + 1 || ends_.at(last)) {
                group = seen.cluster;
            }
            owner_.emplace(seen.cluster, *group);
            last = seen.cluster;
        }
    }

    [[nodiscard]] bool listed(const EntrySet& set) const {
        return listed_offsets_.contains(set.primary_offset);
    }

    // True when some lost folder's set names a first cluster that holds found sets: the lost sets were
    // written under today's layout. Today's deleted folders show nothing of it: they were written after
    // any format, and the lost sets may be older.
    [[nodiscard]] bool layout_shown(const std::vector<FoundSet>& sets) const {
        return std::ranges::any_of(sets, [&](const FoundSet& found) {
            return found.set.is_dir && found.set.first_cluster != found.cluster &&
                   ends_.contains(found.set.first_cluster) && !listed(found.set) &&
                   !in_todays_tree(found.cluster);
        });
    }

    // True when the sets in `cluster` belong to a deleted folder of today's tree.
    [[nodiscard]] bool in_todays_tree(std::uint64_t cluster) const {
        const auto owner = owner_.find(cluster);
        return owner != owner_.end() && listed_folders_.contains(owner->second);
    }

    // The path shown for the sets in `cluster`.
    std::string path_of_cluster(std::uint64_t cluster, const std::vector<FoundSet>& sets) {
        const auto owner = owner_.find(cluster);
        if (owner == owner_.end()) {
            return lost_folder_path(cluster);
        }
        std::unordered_set<std::uint64_t> visiting;
        return path_of_folder(owner->second, sets, visiting);
    }

private:
    void claim(const std::vector<std::uint64_t>& clusters, std::uint64_t first) {
        for (const std::uint64_t cluster : clusters) {
            owner_.emplace(cluster, first);
        }
    }

    void claim_listed_folder(const DeletedEntry& entry) {
        const Located where = locate(source_, geometry_, entry.ref);
        EntrySet set;
        set.deleted = true;
        set.is_dir = true;
        set.first_cluster = where.first_cluster;
        set.size = where.size;
        set.no_fat_chain = where.no_fat_chain;
        paths_.emplace(where.first_cluster, join_folder(entry.folder, entry.name));
        listed_folders_.insert(where.first_cluster);
        claim(folder_clusters(source_, geometry_, bitmap_, &set), where.first_cluster);
    }

    // The folder's clusters that are free today: its run, or its chain as the table still gives it, then
    // the found clusters after the last one while each before is full and the length allows.
    std::vector<std::uint64_t> folder_clusters_of(const EntrySet& set) {
        EntrySet freed = set;
        freed.deleted = true; // keeps only the clusters free today, as for a deleted folder
        std::vector<std::uint64_t> clusters = folder_clusters(source_, geometry_, bitmap_, &freed);
        const std::uint64_t length =
            std::min(MAX_DIR_CLUSTERS,
                     set.size / geometry_.cluster_size() + (set.size % geometry_.cluster_size() != 0));
        if (set.no_fat_chain || clusters.empty() || clusters.front() != set.first_cluster) {
            return clusters;
        }
        while (clusters.size() < length) {
            const auto seen = ends_.find(clusters.back());
            if (seen == ends_.end() || seen->second || !ends_.contains(clusters.back() + 1)) {
                break;
            }
            clusters.push_back(clusters.back() + 1);
        }
        return clusters;
    }

    std::string path_of_folder(std::uint64_t first, const std::vector<FoundSet>& sets,
                               std::unordered_set<std::uint64_t>& visiting) {
        if (const auto known = paths_.find(first); known != paths_.end()) {
            return known->second;
        }
        std::string path = lost_folder_path(first);
        const auto folder = folder_sets_.find(first);
        if (folder != folder_sets_.end() && visiting.insert(first).second && visiting.size() <= MAX_DEPTH) {
            const FoundSet& own = sets[folder->second];
            const auto holder = owner_.find(own.cluster);
            if (holder != owner_.end() && holder->second != first) {
                path = join_folder(path_of_folder(holder->second, sets, visiting), own.set.name);
            }
        }
        paths_.emplace(first, path);
        return path;
    }

    BlockSource& source_;
    const ExfatGeometry& geometry_;
    ByteView bitmap_;
    std::unordered_map<std::uint64_t, bool> ends_;           // found cluster: holds an end-of-folder entry
    std::unordered_map<std::uint64_t, std::uint64_t> owner_; // cluster: first cluster of its folder
    std::unordered_map<std::uint64_t, std::size_t> folder_sets_; // first cluster: the found set of the folder
    std::unordered_map<std::uint64_t, std::string> paths_;       // first cluster: the folder's path
    std::unordered_set<std::uint64_t> listed_offsets_;
    std::unordered_set<std::uint64_t>
        listed_folders_; // first clusters of the ordinary scan's deleted folders
};

} // namespace

ReaderScan lost_folder_entries(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
                               const std::vector<FoundCluster>& found, const ReaderScan& listed,
                               const CancelFn& cancel) {
    ReaderScan result;
    std::vector<FoundSet> sets;
    for (const FoundCluster& seen : found) {
        if (cancel && cancel()) {
            result.stats.cancelled = true;
            break;
        }
        for (EntrySet& set : sets_in_cluster(source, geometry, seen.cluster)) {
            const std::uint64_t holder = cluster_of(geometry, set.primary_offset);
            sets.push_back({.cluster = holder, .set = std::move(set)});
        }
    }
    LostTree tree(source, geometry, bitmap, found);
    tree.learn_listed(listed);
    tree.learn_folders(sets);
    tree.learn_orphans(found);
    const bool layout_shown = tree.layout_shown(sets);
    ScanLayout layout{.cluster_size = geometry.cluster_size(),
                      .volume_bytes = geometry.volume_size,
                      .free_extents = {},
                      .entries = {}};
    for (const FoundSet& found_set : sets) {
        ++result.stats.records_seen;
        if (tree.listed(found_set.set)) {
            continue;
        }
        if (!result.stats.cancelled && cancel && cancel()) {
            result.stats.cancelled = true;
        }
        if (result.stats.cancelled) {
            break;
        }
        Graded graded;
        const bool placed = layout_shown || tree.in_todays_tree(found_set.cluster);
        platform::emplace_bulk(result.entries,
                               lost_entry(source, geometry, bitmap, found_set.set,
                                          tree.path_of_cluster(found_set.cluster, sets), placed, graded));
        add_place(layout, geometry, bitmap, result.entries.size() - 1, result.entries.back(), graded);
    }
    result.stats.deleted_found = result.entries.size();
    for (const DeletedEntry& entry : result.entries) {
        result.stats.count_status(entry.status);
    }
    result.layout = std::move(layout);
    return result;
}

} // namespace quillmere::exfat
