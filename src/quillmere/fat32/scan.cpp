// The reader's scan: parse the boot sector, walk the folders from the root, settle the starts that need
// their first bytes read, count what was found, and hand dispatch where each entry lies.
#include <chrono>
#include <system_error>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return group_digits(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace

void Walk::survey() {
    try {
        auto found = survey_tables(src, geo, cancel);
        if (!found) {
            cancelled = true;
            return;
        }
        free_map = std::move(found->free_map);
        pointed = std::move(found->pointed);
        differing_entries = found->differing;
        joined_clusters = found->joins;
    } catch (const Fat32Error&) {
        // Without the map every free test reads the table entry by entry.
    } catch (const std::system_error&) {
        // As above: a table that cannot be read whole may still be read entry by entry.
    }
}

void Walk::warn_of_damage() {
    if (differing_entries > 0) {
        stats.warnings.push_back("The two copies of the allocation table differ in " +
                                 counted(differing_entries, "entry", "entries") +
                                 ", so the volume is damaged; the first copy was used.");
    }
    if (joined_clusters > 0) {
        stats.warnings.push_back(counted(joined_clusters, "cluster is", "clusters are") +
                                 " linked to from two places in the allocation table (two chains joined into "
                                 "one, or a chain that loops back), so the volume is damaged; files in use "
                                 "there share bytes.");
    }
    if (looping_folders == 1) {
        stats.warnings.push_back(
            "The folder " + first_looping_folder +
            " leads back to a folder that was already read (a loop in the folder tree, or "
            "two folders joined into one), so it was skipped.");
    } else if (looping_folders > 1) {
        stats.warnings.push_back(group_digits(looping_folders) +
                                 " folders lead back to folders that were already read (loops in the folder "
                                 "tree, or folders joined into one), so they were skipped; the first is " +
                                 first_looping_folder + ".");
    }
    pointed = FreeMap{};
}

ReaderScan scan(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel) {
    ScanKnowledge ignored;
    return scan_learning(source, progress, cancel, ignored);
}

ReaderScan scan_learning(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel,
                         ScanKnowledge& learned) {
    const auto started = std::chrono::steady_clock::now();
    Walk walk{.src = source, .geo = parse_boot(source), .progress = progress, .cancel = cancel};
    // A source shorter than the volume is checked by dispatch against this layout, as for every reader.
    walk.layout.cluster_size = walk.geo.cluster_size();
    walk.layout.volume_bytes = walk.geo.total_sectors * walk.geo.bytes_per_sector;
    if (walk.geo.backup_used) {
        walk.stats.warnings.emplace_back(BACKUP_BOOT_WARNING);
    }
    if (cancel && cancel()) {
        walk.cancelled = true;
    } else {
        walk.survey();
        if (!walk.cancelled) {
            walk.walk_directory(walk.geo.root_cluster, "\\", false, 0);
            walk.settle_pending_starts();
            walk.warn_of_damage();
        }
    }
    learned.geometry = walk.geo;
    learned.free_map = std::move(walk.free_map);
    learned.settled = std::move(walk.settled);
    ReaderScan result;
    result.stats = std::move(walk.stats);
    result.stats.cancelled = walk.cancelled;
    result.stats.deleted_found = walk.entries.size();
    for (const DeletedEntry& entry : walk.entries) {
        result.stats.count_status(entry.status);
    }
    result.entries = std::move(walk.entries);
    result.layout = std::move(walk.layout);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!walk.cancelled && progress) {
        progress(result.stats.records_seen, result.stats.records_seen, FINISHED_MESSAGE);
    }
    return result;
}

} // namespace quillmere::fat32
