// The reader's scan: parse the boot sector, walk the folders from the root, count what was found.
#include <chrono>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

ReaderScan scan(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel) {
    const auto started = std::chrono::steady_clock::now();
    Walk walk{.src = source, .geo = parse_boot(source), .progress = progress, .cancel = cancel};
    const std::uint64_t stated = walk.geo.total_sectors * walk.geo.bytes_per_sector;
    if (source.size() < stated) {
        walk.stats.warnings.push_back("The volume is " + group_digits(stated - source.size()) +
                                      " bytes shorter than its boot sector says: what lies past its end "
                                      "cannot be read.");
    }
    if (cancel && cancel()) {
        walk.cancelled = true;
    } else {
        walk.walk_directory(walk.geo.root_cluster, "\\", false, 0);
    }
    ReaderScan result;
    result.stats = std::move(walk.stats);
    result.stats.cancelled = walk.cancelled;
    result.stats.deleted_found = walk.entries.size();
    for (const DeletedEntry& entry : walk.entries) {
        result.stats.count_status(entry.status);
    }
    result.entries = std::move(walk.entries);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!walk.cancelled && progress) {
        progress(result.stats.records_seen, result.stats.records_seen, FINISHED_MESSAGE);
    }
    return result;
}

} // namespace quillmere::fat32
