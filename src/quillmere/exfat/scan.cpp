// The scan: every folder walked from the root, depth first, and every deleted entry set listed with its
// status from the allocation bitmap. A deleted folder is listed before its contents.
#include <chrono>
#include <unordered_set>

#include "quillmere/exfat/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::exfat {

namespace {

// What a listed entry's grade was taken over, kept for the check against live claims after the walk.
struct Graded {
    std::optional<std::vector<ClusterRun>> runs;
    std::string_view note;
    bool name_cut = false;
    std::optional<DateTime> written; // the later of its creation and modification times
    bool live_claim = false;         // graded down because a live file uses clusters the bitmap calls free
};

struct Walk {
    BlockSource& source;
    const ExfatGeometry& geometry;
    std::vector<std::byte> bitmap;
    const ProgressFn& progress;
    const CancelFn& cancel;
    std::vector<DeletedEntry> entries;
    ScanStats stats;
    bool cancelled = false;
    std::unordered_set<std::uint64_t> seen_dirs;
    std::uint64_t ticks = 0;
    LiveClaims claims;
    std::vector<Graded> graded; // one per entry

    void warn(std::string message) {
        if (stats.warnings.size() < WARNING_LIMIT) {
            stats.warnings.push_back(std::move(message));
        }
    }
};

std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

std::vector<std::uint64_t> folder_clusters(Walk& walk, const EntrySet* set) {
    const ExfatGeometry& geometry = walk.geometry;
    if (set == nullptr) {
        return cluster_chain(walk.source, geometry, geometry.root_cluster, MAX_DIR_CLUSTERS);
    }
    const std::uint64_t count = std::min(MAX_DIR_CLUSTERS, clusters_for(set->size, geometry.cluster_size()));
    if (count == 0 || !geometry.cluster_in_range(set->first_cluster)) {
        return {};
    }
    std::vector<std::uint64_t> clusters;
    if (set->no_fat_chain) {
        for (std::uint64_t i = 0; i < count && geometry.cluster_in_range(set->first_cluster + i); ++i) {
            clusters.push_back(set->first_cluster + i);
        }
    } else {
        clusters = cluster_chain(walk.source, geometry, set->first_cluster, count);
    }
    if (set->deleted) {
        // A deleted folder's clusters that are in use again hold another folder's or file's bytes now.
        std::erase_if(clusters, [&walk](std::uint64_t cluster) { return !is_free(walk.bitmap, cluster); });
    }
    return clusters;
}

std::string joined_notes(std::string_view status_note, bool name_cut) {
    std::string notes(status_note);
    if (name_cut) {
        notes += notes.empty() ? "" : "; ";
        notes += NOTE_NAME_CUT;
    }
    return notes;
}

void record(Walk& walk, const EntrySet& set, const std::string& path) {
    Verdict verdict = status_of(walk.source, walk.geometry, walk.bitmap, set);
    DeletedEntry entry;
    entry.name = set.name;
    entry.folder = path;
    entry.size_bytes = set.size;
    entry.modified = set.modified;
    entry.status = verdict.status;
    entry.file_system = FileSystem::exfat;
    entry.ref = make_ref(set);
    entry.is_dir = set.is_dir;
    entry.notes = joined_notes(verdict.note, set.name_cut);
    walk.entries.push_back(std::move(entry));
    const auto written = set.created && set.modified ? std::max(*set.created, *set.modified)
                         : set.created               ? set.created
                                                     : set.modified;
    walk.graded.push_back(Graded{std::move(verdict.runs), verdict.note, set.name_cut, written, false});
}

// Clusters of `runs` that a live entry claims although the bitmap marks them free.
std::uint64_t hidden_claims(const Walk& walk, const std::vector<ClusterRun>& runs) {
    std::uint64_t hidden = 0;
    for (const ClusterRun& run : runs) {
        for (const ClusterRun& claimed : walk.claims.claimed(run.first, run.count)) {
            hidden += claimed.count - count_in_use(walk.bitmap, claimed.first, claimed.count);
        }
    }
    return hidden;
}

// On a volume whose bitmap marks clusters of live files free, a deleted entry on those clusters would look
// intact although its bytes are gone: such clusters count as in use.
void apply_live_claims(Walk& walk) {
    walk.claims.seal();
    std::uint64_t marked_free = 0;
    for (const ClusterRun& run : walk.claims.runs()) {
        marked_free += run.count - count_in_use(walk.bitmap, run.first, run.count);
    }
    if (marked_free == 0) {
        return;
    }
    walk.warn("The allocation bitmap marks " + group_digits(marked_free) +
              (marked_free == 1 ? " cluster" : " clusters") +
              " as free that live files still use, so it is damaged; deleted entries on those "
              "clusters are not counted as intact.");
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
        Graded& graded = walk.graded[i];
        if (!graded.runs || graded.runs->empty()) {
            continue;
        }
        const std::uint64_t hidden = hidden_claims(walk, *graded.runs);
        if (hidden == 0) {
            continue;
        }
        DeletedEntry& entry = walk.entries[i];
        graded.live_claim = true;
        if (graded.note == NOTE_OLD_CHAIN) {
            entry.status = EntryStatus::unknown;
            graded.note = NOTE_CHAIN_GONE;
        } else {
            std::uint64_t total = 0;
            std::uint64_t in_use = hidden;
            for (const ClusterRun& run : *graded.runs) {
                total += run.count;
                in_use += count_in_use(walk.bitmap, run.first, run.count);
            }
            entry.status = in_use >= total ? EntryStatus::overwritten : EntryStatus::partly_overwritten;
        }
        entry.notes = joined_notes(graded.note, graded.name_cut);
        entry.notes += entry.notes.empty() ? "" : "; ";
        entry.notes += NOTE_LIVE_CLAIM;
    }
}

// Appends the stretches of the run that the bitmap marks free; returns how many clusters they hold.
std::uint64_t append_free(ByteView bitmap, const ClusterRun& run, std::vector<ClusterExtent>& out) {
    std::uint64_t free = 0;
    std::optional<std::uint64_t> open;
    const std::uint64_t end = run.first + run.count;
    for (std::uint64_t cluster = run.first; cluster <= end; ++cluster) {
        const bool free_here = cluster < end && is_free(bitmap, cluster);
        if (free_here && !open) {
            open = cluster;
        } else if (!free_here && open) {
            out.push_back({*open, cluster - *open});
            free += cluster - *open;
            open.reset();
        }
    }
    return free;
}

// Where each graded entry lies, for the checks dispatch runs across entries: files that claim the same
// free clusters, and files stored past the end of a short image.
ScanLayout scan_layout(const Walk& walk) {
    ScanLayout layout;
    layout.cluster_size = walk.geometry.cluster_size();
    layout.volume_bytes = walk.geometry.volume_size;
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
        const Graded& graded = walk.graded[i];
        if (!graded.runs || graded.runs->empty()) {
            continue;
        }
        EntryLayout place{.entry = i,
                          .data_end = 0,
                          .written = graded.written,
                          .log_sequence = 0,
                          .graded_from_map = false,
                          .counted = 0,
                          .in_use = 0,
                          .free_begin = layout.free_extents.size(),
                          .free_end = layout.free_extents.size()};
        const bool claims =
            !walk.entries[i].is_dir && walk.entries[i].status != EntryStatus::unknown && !graded.live_claim;
        for (const ClusterRun& run : *graded.runs) {
            place.data_end = std::max(place.data_end, walk.geometry.cluster_offset(run.first + run.count));
            if (claims) {
                place.counted += run.count;
                place.in_use += run.count - append_free(walk.bitmap, run, layout.free_extents);
            }
        }
        place.free_end = layout.free_extents.size();
        place.graded_from_map = claims;
        layout.entries.push_back(place);
    }
    return layout;
}

// `live_tree`: this folder and every folder above it are in use. Only there do in-use sets claim clusters:
// a deleted folder may still hold sets that look in use, whose clusters were rightly freed with it.
void walk_folder(Walk& walk, const EntrySet* set, const std::string& path, int depth, bool live_tree) {
    if (walk.cancelled || depth > MAX_DEPTH) {
        return;
    }
    auto clusters = folder_clusters(walk, set);
    if (clusters.empty()) {
        return;
    }
    if (live_tree) {
        walk.claims.add(runs_of(clusters));
    }
    if (!walk.seen_dirs.insert(clusters.front()).second) {
        // Two deleted folders may share a freed cluster; a folder in use that leads back to one already
        // read is a loop in the tree.
        if (set == nullptr || !set->deleted) {
            walk.warn("The folder " + path +
                      " leads back to a folder that was already read (a loop in the folder tree), so it was "
                      "skipped.");
        }
        return;
    }
    FolderEntries items(walk.source, walk.geometry, std::move(clusters));
    std::uint64_t i = 0;
    while (const auto item = items.at(i)) {
        if (walk.ticks % PROGRESS_EVERY == 0) {
            walk.progress(walk.stats.records_seen, 0, SCAN_MESSAGE);
            if (walk.cancel()) {
                walk.cancelled = true;
                return;
            }
        }
        ++walk.ticks;
        if ((u8(item->bytes, 0) & 0x7F) != CODE_FILE) {
            ++i;
            continue;
        }
        ++walk.stats.records_seen;
        const auto decoded = decode_set(items, i);
        if (!decoded) {
            ++i;
            continue;
        }
        if (decoded->deleted) {
            record(walk, *decoded, path);
        } else if (!decoded->is_dir && live_tree) {
            walk.claims.add(live_runs(walk.source, walk.geometry, *decoded));
        }
        if (decoded->is_dir) {
            walk_folder(walk, &*decoded, join_folder(path, decoded->name), depth + 1,
                        live_tree && !decoded->deleted);
            if (walk.cancelled) {
                return;
            }
        }
        i += decoded->consumed;
    }
}

} // namespace

ReaderScan scan(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel) {
    const auto started = std::chrono::steady_clock::now();
    const ExfatGeometry geometry = parse_boot(source);
    Walk walk{.source = source,
              .geometry = geometry,
              .bitmap = read_bitmap(source, geometry),
              .progress = progress,
              .cancel = cancel,
              .entries = {},
              .stats = {},
              .cancelled = false,
              .seen_dirs = {},
              .ticks = 0,
              .claims = {},
              .graded = {}};
    if (cancel()) {
        walk.cancelled = true;
    } else {
        walk_folder(walk, nullptr, "\\", 0, true);
    }
    apply_live_claims(walk);
    for (const DeletedEntry& entry : walk.entries) {
        walk.stats.count_status(entry.status);
    }
    walk.stats.deleted_found = walk.entries.size();
    walk.stats.cancelled = walk.cancelled;
    walk.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!walk.cancelled) {
        progress(walk.stats.records_seen, walk.stats.records_seen, FINISHED_MESSAGE);
    }
    ScanLayout layout = scan_layout(walk);
    return ReaderScan{std::move(walk.entries), std::move(walk.stats), std::move(layout)};
}

} // namespace quillmere::exfat
