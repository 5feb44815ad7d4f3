// A record found outside today's table may come from before a format that chose another cluster size. Its
// run list then counts clusters of the old size: read with today's size it would point at other bytes, and
// those bytes could even pass for the file's own. The record says which size it was written with: the
// allocated size of its $DATA is the run list's span in whole clusters, and the file's size rounded up to
// whole clusters. Where both agree on one size other than today's, the runs are put in today's clusters;
// where they cannot be, or where the allocated size fits no cluster size at all, the data is not read.
#include <bit>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/ntfs/finder.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::uint64_t SMALLEST_CLUSTER = 512;
constexpr std::uint64_t LARGEST_CLUSTER = 2ULL * 1024 * 1024;

std::uint64_t run_span(const std::vector<DataRun>& runs) {
    std::uint64_t span = 0;
    for (const DataRun& run : runs) {
        span = saturating_add(span, run.length);
    }
    return span;
}

bool is_cluster_size(std::uint64_t size) {
    return std::has_single_bit(size) && size >= SMALLEST_CLUSTER && size <= LARGEST_CLUSTER;
}

// The cluster size the runs were written with, when the allocated size is their span in clusters of one
// size and the file's size rounded up to whole clusters of it; absent otherwise.
std::optional<std::uint64_t> written_size(const DataAttr& data) {
    const std::uint64_t span = run_span(data.runs);
    if (span == 0 || span == SATURATED || data.allocated_size % span != 0) {
        return std::nullopt;
    }
    const std::uint64_t size = data.allocated_size / span;
    if (!is_cluster_size(size) || data.real_size == 0 || data.real_size > data.allocated_size ||
        data.allocated_size - data.real_size >= size) {
        return std::nullopt;
    }
    return size;
}

// Runs of `written`-byte clusters as runs of `today`-byte clusters; absent when a piece does not start on
// a boundary of today's clusters, or ends off one before the last piece.
std::optional<std::vector<DataRun>> in_todays_clusters(const std::vector<DataRun>& runs,
                                                       std::uint64_t written, std::uint64_t today) {
    std::vector<DataRun> fitted;
    fitted.reserve(runs.size());
    if (written > today) {
        const std::uint64_t factor = written / today;
        for (const DataRun& run : runs) {
            const auto length = checked_mul(run.length, factor);
            const auto lcn = run.lcn ? checked_mul(*run.lcn, factor) : std::optional<std::uint64_t>(0);
            if (!length || !lcn) {
                return std::nullopt;
            }
            fitted.push_back(DataRun{.lcn = run.lcn ? lcn : std::nullopt, .length = *length});
        }
        return fitted;
    }
    const std::uint64_t factor = today / written;
    for (std::size_t at = 0; at < runs.size(); ++at) {
        const DataRun& run = runs[at];
        const bool last = at + 1 == runs.size();
        if ((run.lcn && *run.lcn % factor != 0) || (!last && run.length % factor != 0)) {
            return std::nullopt;
        }
        fitted.push_back(DataRun{.lcn = run.lcn ? std::optional(*run.lcn / factor) : std::nullopt,
                                 .length = run.length / factor + (run.length % factor != 0 ? 1 : 0)});
    }
    return fitted;
}

std::string clusters_text(std::uint64_t written, std::uint64_t today) {
    return "its record counts clusters of " + group_digits(written) + " bytes, the volume's are " +
           group_digits(today) + " bytes since a format";
}

} // namespace

void fit_to_todays_clusters(const MftRecord& record, const NtfsGeometry& geometry) {
    const auto& data = record.data();
    if (!data || data->resident || data->compressed() || data->start_vcn != 0 ||
        !record.attributes().extension_problem.empty()) {
        return; // nothing laid out in clusters, or not all of it known: the usual notes apply
    }
    const std::uint64_t today = geometry.cluster_size;
    if (data->runs.empty() || saturating_mul(run_span(data->runs), today) == data->allocated_size) {
        return;
    }
    RecordAttributes attributes = record.attributes();
    const auto written = written_size(*data);
    if (!written) {
        attributes.layout_problem = "its run list does not span its allocated size in clusters of " +
                                    group_digits(today) + " bytes or of any other size: not read";
    } else if (auto runs = in_todays_clusters(data->runs, *written, today)) {
        attributes.written_cluster_size = *written;
        attributes.data->runs = std::move(*runs);
        attributes.data->allocated_size = saturating_mul(run_span(attributes.data->runs), today);
    } else {
        attributes.written_cluster_size = *written;
        attributes.layout_problem =
            clusters_text(*written, today) + ", and its pieces do not begin on today's clusters: not read";
    }
    record.adopt_attributes(std::move(attributes));
}

std::string old_record_notes(const MftRecord& record, const NtfsGeometry& geometry, std::string grade_note) {
    const RecordAttributes& attributes = record.attributes();
    std::vector<std::string> notes;
    if (!grade_note.empty()) {
        notes.push_back(std::move(grade_note));
    }
    if (attributes.written_cluster_size != 0 && attributes.layout_problem.empty()) {
        notes.push_back(clusters_text(attributes.written_cluster_size, geometry.cluster_size) +
                        ": read in those");
    }
    notes.emplace_back(deep::NOTE_OLD_RECORD);
    std::string joined;
    for (const std::string& note : notes) {
        joined += joined.empty() ? note : "; " + note;
    }
    return joined;
}

} // namespace quillmere::ntfs
