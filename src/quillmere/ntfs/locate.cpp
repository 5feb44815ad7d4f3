// One deleted entry found from its reference without walking the table: its own record, the records of
// the folders above it and the few bytes of $Bitmap that cover its clusters are read, and the entry is
// built and graded as the scan would list it. The cost does not grow with the volume.
#include <algorithm>
#include <functional>
#include <memory>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::uint64_t BITS_PER_BYTE = 8;
constexpr std::string_view NOTE_SEPARATOR = "; ";
constexpr std::string_view PAST_BITMAP_NOTE = "the data runs reach past the end of $Bitmap";

// $Bitmap as the scan would take it, without reading its bytes: absent when the scan could not read it.
struct BitmapStream {
    DataAttr data;
    [[nodiscard]] std::uint64_t clusters() const { return saturating_mul(data.real_size, BITS_PER_BYTE); }
};

std::optional<BitmapStream> bitmap_stream(BlockSource& source, const NtfsGeometry& geometry,
                                          const MftInfo& mft) {
    try {
        const MftRecord record = read_record(source, geometry, RECORD_BITMAP, &mft);
        const auto& data = record.data();
        if (!data || data->compressed() || data->sparse() || data->real_size > MAX_BITMAP_BYTES) {
            return std::nullopt;
        }
        if (!data->resident && !data_problem(record, geometry).empty()) {
            return std::nullopt;
        }
        return BitmapStream{*data};
    } catch (const NtfsError&) {
        return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

// Bytes [first, first + count) of $Bitmap, as the scan's whole read would hold them.
std::vector<std::byte> bitmap_bytes(BlockSource& source, const NtfsGeometry& geometry,
                                    const BitmapStream& bitmap, std::uint64_t first, std::uint64_t count) {
    const DataAttr& data = bitmap.data;
    if (data.resident) {
        std::vector<std::byte> bytes(static_cast<std::size_t>(count));
        for (std::uint64_t at = first; at < first + count && at < data.value.size(); ++at) {
            bytes[static_cast<std::size_t>(at - first)] = data.value[static_cast<std::size_t>(at)];
        }
        return bytes;
    }
    std::vector<std::byte> bytes = read_virtual(source, data.runs, geometry.cluster_size, first, count);
    for (std::uint64_t at = std::max(first, data.initialized_size); at < first + count; ++at) {
        bytes[static_cast<std::size_t>(at - first)] = std::byte{0}; // past the initialized size: zeros
    }
    return bytes;
}

// The clusters that carry a file's first `real_size` bytes, run by run (holes left out), and whether
// they all lie below `limit`: run_allocation's own walk.
struct Counted {
    std::vector<ClusterExtent> runs;
    bool complete = true; // the runs reach the real size
    bool inside = true;   // every counted run ends at or below the limit
};

Counted counted_runs(const DataAttr& data, std::uint64_t cluster_size, std::uint64_t limit) {
    Counted counted;
    std::uint64_t needed = data.real_size / cluster_size + (data.real_size % cluster_size != 0 ? 1 : 0);
    for (const DataRun& run : data.runs) {
        if (needed == 0) {
            break;
        }
        const std::uint64_t supplied = std::min(run.length, needed);
        needed -= supplied;
        if (!run.lcn) {
            continue;
        }
        counted.inside = counted.inside && !run_passes(*run.lcn, supplied, limit);
        counted.runs.push_back({*run.lcn, supplied});
    }
    counted.complete = needed == 0;
    return counted;
}

// What the bitmap says of the counted clusters: how many are in use, and the stretches it calls free.
struct Allocation {
    std::uint64_t counted = 0;
    std::uint64_t in_use = 0;
    std::vector<ClusterExtent> free;
};

Allocation allocation_of(BlockSource& source, const NtfsGeometry& geometry, const BitmapStream& bitmap,
                         const std::vector<ClusterExtent>& runs) {
    Allocation allocation;
    if (runs.empty()) {
        return allocation;
    }
    std::uint64_t low = SATURATED;
    std::uint64_t high = 0;
    for (const ClusterExtent& run : runs) {
        low = std::min(low, run.first);
        high = std::max(high, run.first + run.count);
    }
    const std::uint64_t first_byte = low / BITS_PER_BYTE;
    const std::uint64_t end_byte = high / BITS_PER_BYTE + (high % BITS_PER_BYTE != 0 ? 1 : 0);
    const std::vector<std::byte> window =
        bitmap_bytes(source, geometry, bitmap, first_byte, end_byte - first_byte);
    const std::uint64_t shift = first_byte * BITS_PER_BYTE;
    const auto in_use_at = [&](std::uint64_t cluster) {
        const std::uint64_t bit = cluster - shift;
        return ((std::to_integer<unsigned>(window[static_cast<std::size_t>(bit / BITS_PER_BYTE)]) >>
                 (bit % BITS_PER_BYTE)) &
                1U) != 0;
    };
    for (const ClusterExtent& run : runs) {
        const std::uint64_t used = count_allocated(window, run.first - shift, run.count);
        allocation.counted += run.count;
        allocation.in_use += used;
        if (used == run.count) {
            continue;
        }
        bool open = false;
        std::uint64_t start = run.first;
        for (std::uint64_t cluster = run.first; cluster < run.first + run.count; ++cluster) {
            const bool free = !in_use_at(cluster);
            if (free && !open) {
                start = cluster;
                open = true;
            } else if (!free && open) {
                allocation.free.push_back({start, cluster - start});
                open = false;
            }
        }
        if (open) {
            allocation.free.push_back({start, run.first + run.count - start});
        }
    }
    return allocation;
}

// Rows 12 to 15 of the status table, from the counted clusters.
StatusVerdict from_allocation(const Allocation& allocation, bool encrypted) {
    StatusVerdict verdict;
    if (allocation.counted == 0) {
        verdict = {EntryStatus::unknown, "the record lists only holes, no clusters on the drive"};
    } else if (allocation.in_use == 0) {
        verdict = {EntryStatus::intact, ""};
    } else if (allocation.in_use == allocation.counted) {
        verdict = {EntryStatus::overwritten, ""};
    } else {
        verdict = {EntryStatus::partly_overwritten, std::to_string(allocation.in_use) + " of " +
                                                        std::to_string(allocation.counted) +
                                                        " clusters reused"};
    }
    if (encrypted) {
        if (!verdict.note.empty()) {
            verdict.note += NOTE_SEPARATOR;
        }
        verdict.note += ENCRYPTED_NOTE;
    }
    return verdict;
}

bool maps_whole(const MftRecord& record, std::uint64_t cluster_size) {
    const auto& data = record.data();
    return data && (data->resident || runs_cover_file(*data, cluster_size));
}

// The record's preferred name after following its attribute list where the scan would.
const FileNameAttr* listed_name(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                                const MftRecord& record) {
    if (record.has_attribute_list() &&
        (record.file_name() == nullptr || (!record.in_use() && !maps_whole(record, geometry.cluster_size)))) {
        follow_attribute_list(source, geometry, mft, record);
    }
    return record.file_name();
}

std::optional<MftRecord> sound_record(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                                      std::uint64_t number) {
    try {
        return read_record(source, geometry, number, &mft);
    } catch (const NtfsError&) {
        return std::nullopt; // blank, damaged or outside the table: the walk skips it too
    }
}

// The folder map entries of the chain above (parent, parent_seq), as the scan's map holds them.
FolderMap chain_above(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                      std::uint64_t parent) {
    FolderMap dirs;
    std::uint64_t current = parent;
    while (current != RECORD_ROOT && !dirs.contains(current) && dirs.size() <= MAX_FOLDER_DEPTH) {
        const auto record = sound_record(source, geometry, mft, current);
        if (!record || record->base_record() != 0 || !record->is_directory()) {
            break;
        }
        const FileNameAttr* name = listed_name(source, geometry, mft, *record);
        if (name == nullptr) {
            break;
        }
        dirs.emplace(current, DirEntry{name->parent, name->parent_seq, name->name, record->sequence(),
                                       record->in_use()});
        current = name->parent;
    }
    return dirs;
}

// Grades the file as the scan does and describes where its bytes lie.
StatusVerdict grade(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                    const MftRecord& record, EntryLayout& place, std::vector<ClusterExtent>& free) {
    static const std::vector<std::byte> NO_BYTES;
    const auto bitmap = bitmap_stream(source, geometry, mft);
    // Every row that does not count clusters comes out of entry_status itself; an empty bitmap leads the
    // rows that do to the "past the end of $Bitmap" row, which the counting below then decides.
    StatusVerdict verdict = entry_status(record, bitmap ? &NO_BYTES : nullptr, &geometry);
    const auto& data = record.data();
    if (!data || data->resident || record.is_directory() || geometry.cluster_size == 0) {
        return verdict;
    }
    const std::uint64_t limit = bitmap ? std::min(geometry.total_clusters, bitmap->clusters()) : 0;
    const Counted counted = counted_runs(*data, geometry.cluster_size, limit);
    for (const ClusterExtent& run : counted.runs) {
        place.data_end = std::max(
            place.data_end, cluster_offset(saturating_add(run.first, run.count), geometry.cluster_size));
    }
    const std::string problem = data_problem(record, geometry);
    const bool whole = problem.empty();
    if (!bitmap || !(whole || runs_are_its_own(*data, problem)) || !counted.inside ||
        (whole && !counted.complete)) {
        return verdict;
    }
    Allocation allocation = allocation_of(source, geometry, *bitmap, counted.runs);
    if (!whole) {
        free = std::move(allocation.free); // part of the file: its clusters are claimed, its word stands
        return verdict;
    }
    const bool from_map = !data->compressed() && !data->sparse() && data->real_size > 0;
    if (from_map && verdict.note.starts_with(PAST_BITMAP_NOTE)) {
        verdict = from_allocation(allocation, data->encrypted());
    }
    place.graded_from_map = from_map && verdict.status != EntryStatus::unknown;
    place.counted = allocation.counted;
    place.in_use = allocation.in_use;
    free = std::move(allocation.free);
    return verdict;
}

// The clusters of the record's attribute list, where it lies outside the record, that the bitmap calls
// free: another deleted file may have written over them, which only the scan can settle.
void list_claims(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                 const MftRecord& record, std::vector<ClusterExtent>& free) {
    const auto& list = record.attributes().attribute_list;
    if (!list || list->resident || geometry.cluster_size == 0) {
        return;
    }
    const auto bitmap = bitmap_stream(source, geometry, mft);
    if (!bitmap) {
        return;
    }
    const Counted counted =
        counted_runs(*list, geometry.cluster_size, std::min(geometry.total_clusters, bitmap->clusters()));
    if (counted.inside) {
        Allocation allocation = allocation_of(source, geometry, *bitmap, counted.runs);
        free.insert(free.end(), allocation.free.begin(), allocation.free.end());
    }
}

// What every lookup on one volume reads first.
struct VolumeTable {
    NtfsGeometry geometry;
    MftInfo mft;
};

using TableFn = std::function<const VolumeTable&()>;

std::optional<ReaderScan> locate_with(BlockSource& source, std::string_view ref, const TableFn& table) {
    ReaderScan found;
    EntryRef parsed;
    try {
        parsed = split_ref(ref);
    } catch (const NtfsError&) {
        return found; // not a reference this reader gives
    }
    if (parsed.stream) {
        return std::nullopt; // a named stream is found by the scan, which lists a file's streams
    }
    if (!parsed.sequence || make_ref(parsed.record, *parsed.sequence) != ref) {
        return found; // the scan lists only the full form, written exactly so
    }
    const VolumeTable& loaded = table();
    const NtfsGeometry& geometry = loaded.geometry;
    const MftInfo& mft = loaded.mft;
    const auto record = sound_record(source, geometry, mft, parsed.record);
    if (!record || record->base_record() != 0 || record->in_use() || record->sequence() != *parsed.sequence) {
        return found;
    }
    const FileNameAttr* listed = listed_name(source, geometry, mft, *record);
    std::optional<FileNameAttr> stand_in;
    if (listed == nullptr) {
        if (!listed_without_name(*record)) {
            return found;
        }
        stand_in = nameless_file_name(*record);
    }
    const FileNameAttr* name = listed != nullptr ? listed : &*stand_in;
    ScanLayout& layout = found.layout.emplace();
    layout.cluster_size = geometry.cluster_size;
    layout.volume_bytes = geometry.volume_size;
    EntryLayout place{.entry = 0, .written = written_time(*record), .log_sequence = record->log_sequence()};
    StatusVerdict verdict = grade(source, geometry, mft, *record, place, layout.free_extents);
    if (stand_in) {
        verdict.note = with_lost_name_note(*record, verdict.note);
    }
    place.free_end = place.metadata_begin = layout.free_extents.size();
    list_claims(source, geometry, mft, *record, layout.free_extents);
    place.metadata_end = layout.free_extents.size();
    if (place.data_end > 0 || place.metadata_end > place.metadata_begin) {
        layout.entries.push_back(place);
    }
    const bool is_dir = record->is_directory();
    const auto& data = record->data();
    const FolderMap dirs = chain_above(source, geometry, mft, name->parent);
    found.entries.push_back(DeletedEntry{.name = name->name,
                                         .folder = rebuild_folder(dirs, name->parent, name->parent_seq),
                                         .size_bytes = is_dir ? 0
                                                       : data ? data->real_size
                                                              : name->real_size,
                                         .modified = record->modified(),
                                         .created = record->created(),
                                         .status = verdict.status,
                                         .file_system = FileSystem::ntfs,
                                         .ref = make_ref(parsed.record, record->sequence()),
                                         .is_dir = is_dir,
                                         .notes = std::move(verdict.note)});
    found.stats.records_seen = 1;
    found.stats.deleted_found = 1;
    found.stats.count_status(verdict.status);
    return found;
}

} // namespace

StatusVerdict grade_located(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                            const MftRecord& record, EntryLayout& place, std::vector<ClusterExtent>& free) {
    return grade(source, geometry, mft, record, place, free);
}

std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) {
    return lookup(source)(ref);
}

EntryLookup lookup(BlockSource& source) {
    auto loaded = std::make_shared<std::optional<VolumeTable>>();
    return [&source, loaded](std::string_view ref) {
        return locate_with(source, ref, [&]() -> const VolumeTable& {
            if (!*loaded) {
                const NtfsGeometry geometry = parse_boot(source);
                loaded->emplace(VolumeTable{geometry, load_mft(source, geometry)});
            }
            return **loaded;
        });
    };
}

} // namespace quillmere::ntfs
