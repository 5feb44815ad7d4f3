// The reader's scan: parse the boot sector, walk the folders from the root, settle the starts that need
// their first bytes read, count what was found, and hand dispatch where each entry lies.
#include <chrono>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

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
        walk.walk_directory(walk.geo.root_cluster, "\\", false, 0);
        walk.settle_pending_starts();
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
