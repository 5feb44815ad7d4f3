// Where a deleted file's bytes lie, for the checks that scan dispatch runs across entries: the clusters
// that carry its bytes and that $Bitmap still calls free (another deleted file may have taken them), the
// free clusters of an attribute list stored outside its record (which may have been taken the same way),
// how far into the volume it reaches (a short image may end before), and what orders its writes.
#include <algorithm>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::uint64_t BITS_PER_BYTE = 8;

bool bit_set(ByteView bitmap, std::uint64_t cluster) {
    const auto byte = std::to_integer<unsigned>(bitmap[static_cast<std::size_t>(cluster / BITS_PER_BYTE)]);
    return ((byte >> (cluster % BITS_PER_BYTE)) & 1U) != 0;
}

// Appends the free stretches of clusters [first, first + count), which lie inside the bitmap.
void append_free(ByteView bitmap, std::uint64_t first, std::uint64_t count, std::vector<ClusterExtent>& out) {
    const std::uint64_t in_use = count_allocated(bitmap, first, count);
    if (in_use == count) {
        return;
    }
    if (in_use == 0) {
        out.push_back({first, count});
        return;
    }
    std::uint64_t start = first;
    bool open = false;
    for (std::uint64_t cluster = first; cluster < first + count; ++cluster) {
        const bool free = !bit_set(bitmap, cluster);
        if (free && !open) {
            start = cluster;
            open = true;
        } else if (!free && open) {
            out.push_back({start, cluster - start});
            open = false;
        }
    }
    if (open) {
        out.push_back({start, first + count - start});
    }
}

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

bool runs_are_its_own(const DataAttr& data, const std::string& problem) {
    return !data.resident && data.start_vcn == 0 && problem != OUTSIDE_NOTE && problem != TOO_LARGE_NOTE;
}

std::optional<DateTime> written_time(const MftRecord& record) {
    if (const auto& info = record.standard_info(); info && (info->created || info->modified)) {
        return later_of(info->created, info->modified);
    }
    if (const FileNameAttr* name = record.file_name()) {
        return later_of(name->created, name->modified);
    }
    return std::nullopt;
}

namespace {

std::uint64_t clusters_for(std::uint64_t bytes, std::uint64_t cluster_size) {
    return bytes / cluster_size + (bytes % cluster_size != 0 ? 1 : 0);
}

// Appends the free stretches among the clusters that carry the attribute list's bytes. Runs the bitmap
// does not cover are left out: nothing can tell whether they are free.
void append_list_extents(ScanLayout& layout, const DataAttr& list, const NtfsGeometry& geometry,
                         ByteView bitmap, std::uint64_t limit) {
    std::uint64_t needed = clusters_for(list.real_size, geometry.cluster_size);
    for (const DataRun& run : list.runs) {
        if (needed == 0) {
            break;
        }
        const std::uint64_t supplied = std::min(run.length, needed);
        needed -= supplied;
        if (run.lcn && !run_passes(*run.lcn, supplied, limit)) {
            append_free(bitmap, *run.lcn, supplied, layout.free_extents);
        }
    }
}

// The data's share of the entry's place: how far it reaches, its clusters the bitmap calls free, and the
// counts it was graded from. What cannot be checked against the bitmap claims nothing.
void add_data_extents(ScanLayout& layout, EntryLayout& place, const LayoutSubject& subject,
                      const NtfsGeometry& geometry, const std::vector<std::byte>* bitmap,
                      std::uint64_t limit) {
    const DataAttr& data = *subject.data;
    std::uint64_t needed = clusters_for(data.real_size, geometry.cluster_size);
    bool mapped = bitmap != nullptr && (subject.whole || subject.known_runs);
    for (const DataRun& run : data.runs) {
        if (needed == 0) {
            break;
        }
        const std::uint64_t supplied = std::min(run.length, needed);
        needed -= supplied;
        if (!run.lcn) {
            continue;
        }
        place.data_end = std::max(place.data_end,
                                  cluster_offset(saturating_add(*run.lcn, supplied), geometry.cluster_size));
        if (!mapped || run_passes(*run.lcn, supplied, limit)) {
            mapped = false;
            continue;
        }
        const std::size_t before = layout.free_extents.size();
        append_free(*bitmap, *run.lcn, supplied, layout.free_extents);
        std::uint64_t free = 0;
        for (std::size_t i = before; i < layout.free_extents.size(); ++i) {
            free += layout.free_extents[i].count;
        }
        place.counted += supplied;
        place.in_use += supplied - free;
    }
    if (!mapped) {
        layout.free_extents.resize(place.free_begin);
        place.counted = place.in_use = 0;
    }
    place.graded_from_map = mapped && needed == 0 && subject.graded_from_map;
}

} // namespace

void add_entry_layout(ScanLayout& layout, const LayoutSubject& subject, const NtfsGeometry& geometry,
                      const std::vector<std::byte>* bitmap) {
    if (geometry.cluster_size == 0) {
        return;
    }
    EntryLayout place{.entry = subject.entry,
                      .data_end = 0,
                      .written = subject.written,
                      .log_sequence = subject.log_sequence,
                      .graded_from_map = false,
                      .counted = 0,
                      .in_use = 0,
                      .free_begin = layout.free_extents.size(),
                      .free_end = layout.free_extents.size()};
    const std::uint64_t limit =
        bitmap != nullptr ? std::min(geometry.total_clusters, saturating_mul(bitmap->size(), BITS_PER_BYTE))
                          : 0;
    if (subject.data != nullptr && !subject.data->resident) {
        add_data_extents(layout, place, subject, geometry, bitmap, limit);
    }
    place.free_end = place.metadata_begin = layout.free_extents.size();
    const DataAttr* list = subject.attribute_list;
    if (list != nullptr && !list->resident && bitmap != nullptr) {
        append_list_extents(layout, *list, geometry, *bitmap, limit);
    }
    place.metadata_end = layout.free_extents.size();
    if (place.data_end > 0 || place.metadata_end > place.metadata_begin) {
        layout.entries.push_back(place);
    }
}

} // namespace quillmere::ntfs
