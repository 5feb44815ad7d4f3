// A deleted set as the listing shows it, and where its bytes lie for the checks dispatch runs across
// entries; shared by the scan and the lookup by reference, so that both list an entry alike.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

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

} // namespace

std::string joined_notes(std::string_view status_note, bool name_cut) {
    std::string notes(status_note);
    if (name_cut) {
        notes += notes.empty() ? "" : "; ";
        notes += NOTE_NAME_CUT;
    }
    return notes;
}

DeletedEntry listed_entry(const EntrySet& set, const std::string& path, Verdict verdict, Graded& graded) {
    DeletedEntry entry;
    entry.name = set.name;
    entry.folder = path;
    // A folder's data length is the room its entries take, not a size the user wrote: 0, as every reader
    // shows folders.
    entry.size_bytes = set.is_dir ? 0 : set.size;
    entry.modified = set.modified;
    entry.created = set.created;
    entry.status = verdict.status;
    entry.file_system = FileSystem::exfat;
    entry.ref = make_ref(set);
    entry.is_dir = set.is_dir;
    entry.notes = joined_notes(verdict.note, set.name_cut);
    const auto written = set.created && set.modified ? std::max(*set.created, *set.modified)
                         : set.created               ? set.created
                                                     : set.modified;
    graded = Graded{std::move(verdict.runs), verdict.note, set.name_cut, written, false};
    return entry;
}

void add_place(ScanLayout& layout, const ExfatGeometry& geometry, ByteView bitmap, std::size_t index,
               const DeletedEntry& entry, const Graded& graded) {
    if (!graded.runs || graded.runs->empty()) {
        return;
    }
    EntryLayout place{.entry = index,
                      .data_end = 0,
                      .written = graded.written,
                      .log_sequence = 0,
                      .graded_from_map = false,
                      .counted = 0,
                      .in_use = 0,
                      .free_begin = layout.free_extents.size(),
                      .free_end = layout.free_extents.size()};
    const bool claims = !entry.is_dir && entry.status != EntryStatus::unknown && !graded.live_claim;
    for (const ClusterRun& run : *graded.runs) {
        place.data_end = std::max(place.data_end, geometry.cluster_offset(run.first + run.count));
        if (claims) {
            place.counted += run.count;
            place.in_use += run.count - append_free(bitmap, run, layout.free_extents);
        }
    }
    place.free_end = layout.free_extents.size();
    place.graded_from_map = claims;
    layout.entries.push_back(place);
}

} // namespace quillmere::exfat
