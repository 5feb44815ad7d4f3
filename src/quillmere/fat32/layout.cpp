// Where each deleted entry's bytes lie, for the checks that scan dispatch runs across entries: the clusters
// of a file's assumed run that the FAT still calls free (another deleted file may have taken them since),
// how far into the volume it reaches (a short image may end before), and when it was written.
#include <algorithm>

#include "platform/bulk_memory.hpp"
#include "quillmere/fat32/walk.hpp"

namespace quillmere::fat32 {

namespace {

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
    }
    platform::emplace_bulk(layout.entries, place);
}

std::optional<DateTime> written_time(const Slot& slot) {
    return later_of(slot.created, slot.modified);
}

} // namespace quillmere::fat32
