// The status word of a deleted file. A word other than "unknown" is given only when this one record maps
// the whole file inside the volume; the word itself then comes from the cluster bitmap alone.
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::string_view NOTE_SEPARATOR = "; ";

// An empty note means that the status speaks for itself; `entry_status` relies on this when it
// decides whether a separator is needed.
StatusVerdict verdict(EntryStatus status, std::string_view note = {}) {
    return StatusVerdict{status, std::string(note)};
}

// Tests run from what the record alone can settle to what needs the volume layout, then the
// bitmap, and the first that applies decides. A resident file is therefore graded even with both
// pointers null. `data` must be the stream that `record` shows, since `data_problem` fetches it
// from the record again.
StatusVerdict data_verdict(const MftRecord& record, const DataAttr& data,
                           const std::vector<std::byte>* bitmap, const NtfsGeometry* geometry) {
    if (data.compressed()) {
        return verdict(EntryStatus::unknown, "compressed: not supported in this version");
    }
    if (data.sparse()) {
        return verdict(EntryStatus::unknown, "sparse file: holes read as zeros, status not tracked");
    }
    if (data.resident) {
        return verdict(EntryStatus::intact, "small file stored inside its record");
    }
    if (geometry == nullptr) {
        return verdict(EntryStatus::unknown, "the volume layout is not known");
    }
    // Has to precede the size test: an empty stream counts as intact only once its runs have
    // passed these checks.
    if (std::string problem = data_problem(record, *geometry); !problem.empty()) {
        return verdict(EntryStatus::unknown, problem);
    }
    if (data.real_size == 0) {
        return verdict(EntryStatus::intact, "empty file");
    }
    if (bitmap == nullptr) {
        return verdict(EntryStatus::unknown, "$Bitmap could not be read");
    }
    const auto allocation =
        run_allocation(*bitmap, data.runs, geometry->cluster_size, data.real_size, geometry->total_clusters);
    if (!allocation) {
        return verdict(EntryStatus::unknown, "the data runs reach past the end of $Bitmap");
    }
    // Without this test, 0 clusters in use out of 0 counted would pass for an intact file.
    if (allocation->counted == 0) {
        return verdict(EntryStatus::unknown, "the record lists only holes, no clusters on the drive");
    }
    if (allocation->in_use == 0) {
        return verdict(EntryStatus::intact);
    }
    // With 8 clusters counted, 8 in use means overwritten, while 3 in use falls through to "3 of 8
    // clusters reused".
    if (allocation->in_use == allocation->counted) {
        return verdict(EntryStatus::overwritten);
    }
    return verdict(EntryStatus::partly_overwritten, std::to_string(allocation->in_use) + " of " +
                                                        std::to_string(allocation->counted) +
                                                        " clusters reused");
}

} // namespace

// A start other than VCN 0 means the stream's beginning is mapped elsewhere, so no run length can
// make up for it. Three clusters of 4096 bytes map 12288 bytes: enough for a size of 12288, not
// for 12289.
bool runs_cover_file(const DataAttr& data, std::uint64_t cluster_size) {
    return data.start_vcn == 0 && mapped_bytes(data.runs, cluster_size) >= data.real_size;
}

// Returns the first obstacle to locating the whole stream, or an empty string. Missing and
// resident data also give an empty string, so a caller must tell those cases apart itself.
std::string data_problem(const MftRecord& record, const NtfsGeometry& geometry) {
    const auto& data = record.data();
    if (!data || data->resident) {
        return {};
    }
    if (const std::string& problem = record.attributes().layout_problem; !problem.empty()) {
        return problem;
    }
    for (const DataRun& run : data->runs) {
        if (run.lcn && run_passes(*run.lcn, run.length, geometry.total_clusters)) {
            return std::string(OUTSIDE_NOTE);
        }
    }
    // Holes take no clusters, so a sparse stream may rightly be larger than its volume.
    if (!data->sparse() && data->real_size > geometry.volume_size) {
        return std::string(TOO_LARGE_NOTE);
    }
    // The empty list needs its own test, because zero mapped bytes would cover a file of size 0.
    if (data->runs.empty() || !runs_cover_file(*data, geometry.cluster_size)) {
        // With an attribute list the remaining runs may be in other records, so a shortfall is not
        // called damage; a known problem with those records is the more exact answer.
        if (record.has_attribute_list()) {
            const std::string& problem = record.attributes().extension_problem;
            return problem.empty() ? std::string(PARTIAL_NOTE) : problem;
        }
        if (data->real_size == 0 && data->start_vcn == 0) {
            return std::string(NO_LOCATION_NOTE);
        }
        return std::string(DAMAGED_NOTE);
    }
    return {};
}

StatusVerdict entry_status(const MftRecord& record, const std::vector<std::byte>* bitmap,
                           const NtfsGeometry* geometry) {
    // A folder is graded only while one of its named streams stands in as the record's data, as
    // `showing` in streams.cpp arranges.
    if (record.is_directory() && !record.attributes().named_stream_shown) {
        return verdict(EntryStatus::unknown, "folder: recover the files inside it one by one");
    }
    const auto& data = record.data();
    if (!data) {
        if (const std::string& problem = record.attributes().extension_problem; !problem.empty()) {
            return verdict(EntryStatus::unknown, problem);
        }
        return verdict(EntryStatus::unknown, record.has_attribute_list()
                                                 ? "data is described in another record (attribute list)"
                                                 : "no data stream in the record");
    }
    StatusVerdict result = data_verdict(record, *data, bitmap, geometry);
    // Encryption leaves the status as it is and only extends the note, since the clusters can be
    // intact although their content is unreadable.
    if (data->encrypted()) {
        if (!result.note.empty()) {
            result.note += NOTE_SEPARATOR;
        }
        result.note += ENCRYPTED_NOTE;
    }
    return result;
}

} // namespace quillmere::ntfs
