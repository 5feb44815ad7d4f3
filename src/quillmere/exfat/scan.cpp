// The scan: every folder walked from the root, depth first, and every deleted entry set listed with its
// status from the allocation bitmap. A deleted folder is listed before its contents.
#include <chrono>
#include <unordered_set>

#include "quillmere/exfat/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::exfat {

namespace {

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
    std::uint64_t failed_checksums = 0; // sets read whole whose checksum does not match
    LiveClaims claims;
    std::vector<Graded> graded; // one per entry

    void warn(std::string message) {
        if (stats.warnings.size() < WARNING_LIMIT) {
            stats.warnings.push_back(std::move(message));
        }
    }
};

void record(Walk& walk, const EntrySet& set, const std::string& path) {
    Graded graded;
    walk.entries.push_back(
        listed_entry(set, path, status_of(walk.source, walk.geometry, walk.bitmap, set), graded));
    walk.graded.push_back(std::move(graded));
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

// A set whose checksum fails was changed after it was written, by damage or by a tool that knows no
// better: its size or location may be wrong, which its grade says; the volume as a whole owes a warning.
void warn_of_checksums(Walk& walk) {
    const std::uint64_t failed = walk.failed_checksums;
    if (failed == 0) {
        return;
    }
    walk.warn(failed == 1
                  ? "1 entry set fails its checksum: the folder that holds it is damaged, and a deleted "
                    "file whose set fails it is graded unknown."
                  : group_digits(failed) +
                        " entry sets fail their checksum: the folders that hold them are damaged, and "
                        "deleted files whose set fails it are graded unknown.");
}

// Where each graded entry lies, for the checks dispatch runs across entries: files that claim the same
// free clusters, and files stored past the end of a short image.
ScanLayout scan_layout(const Walk& walk) {
    ScanLayout layout;
    layout.cluster_size = walk.geometry.cluster_size();
    layout.volume_bytes = walk.geometry.volume_size;
    for (std::size_t i = 0; i < walk.entries.size(); ++i) {
        add_place(layout, walk.geometry, walk.bitmap, i, walk.entries[i], walk.graded[i]);
    }
    return layout;
}

// `live_tree`: this folder and every folder above it are in use. Only there do in-use sets claim clusters:
// a deleted folder may still hold sets that look in use, whose clusters were rightly freed with it.
void walk_folder(Walk& walk, const EntrySet* set, const std::string& path, int depth, bool live_tree) {
    if (walk.cancelled || depth > MAX_DEPTH) {
        return;
    }
    auto clusters = folder_clusters(walk.source, walk.geometry, walk.bitmap, set);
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
        walk.failed_checksums += decoded->checksum_ok ? 0 : 1;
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
    if (geometry.backup_used) {
        walk.stats.warnings.emplace_back(BACKUP_BOOT_WARNING);
    }
    if (cancel()) {
        walk.cancelled = true;
    } else {
        walk_folder(walk, nullptr, "\\", 0, true);
    }
    apply_live_claims(walk);
    warn_of_checksums(walk);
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
