// Reading a deleted file back. The record is looked up again and must still be the file that the scan
// listed: NTFS reuses freed records, and a record that now describes another file must never be
// recovered under the old file's name.
#include <algorithm>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

// Gives back the content of a deleted file, as a short head or as chunks produced on request. The
// calls that take a record number go through identified_record, which reads the record, checks its
// in-use flag, sequence number and name, and then selects a named stream if asked. Those that take
// a record or a finder leave that check to their caller. DataChunks holds the state of a full
// read: its first request runs the finder and later ones draw from the runs. For non-resident
// data, read_refusal decides in both cases whether reading may begin.
void check_identity(const MftRecord& record, std::optional<std::uint64_t> expected_sequence,
                    const std::optional<std::string>& expected_name) {
    const auto reused = [] { return NtfsError(std::string(REUSED_MESSAGE)); };
    if (record.in_use()) {
        throw reused();
    }
    if (expected_sequence && *expected_sequence != record.sequence()) {
        throw reused();
    }
    if (expected_name) {
        // A file whose name is lost was listed under the name its record number gives it.
        const FileNameAttr* name = record.file_name();
        const std::string& actual = name != nullptr ? name->name : nameless_name(record.number());
        if (actual != *expected_name) {
            throw reused();
        }
    }
}

// Narrows data_problem to the cases where nothing at all should be read. Another problem gives an
// empty string here, and DataChunks keeps its text as the error to raise if the chunks fall short
// of the file's size.
std::string read_refusal(const MftRecord& record, const NtfsGeometry& geometry) {
    std::string problem = data_problem(record, geometry);
    if (problem == OUTSIDE_NOTE || problem == TOO_LARGE_NOTE || !record.attributes().layout_problem.empty()) {
        return problem;
    }
    const auto& data = record.data();
    // A piece that starts past the beginning, or a location that was lost whole: nothing to read.
    if (data && !data->resident &&
        (data->start_vcn != 0 ||
         (data->runs.empty() && data->real_size == 0 && !record.attributes().extension_problem.empty()))) {
        return problem;
    }
    return {};
}

namespace {

// The file's own name within the name a scan listed for one of its named streams ("name:stream"); a name
// that does not end in that stream cannot be the file's, and is handed on unchanged to fail the check.
std::optional<std::string> file_name_of(const std::optional<std::string>& expected_name,
                                        const std::optional<std::string>& stream) {
    if (!expected_name || !stream) {
        return expected_name;
    }
    // For the listed name "a.txt:meta" and the stream "meta" the suffix is ":meta", and "a.txt" is
    // left to compare with the record.
    const std::string suffix = ":" + *stream;
    if (!expected_name->ends_with(suffix)) {
        return expected_name;
    }
    return expected_name->substr(0, expected_name->size() - suffix.size());
}

// The order matters: the name may only appear once the attribute list is followed, and the stream
// is chosen only after the identity holds, so a reused record gives the reuse message and not one
// about a lost stream.
MftRecord identified_record(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number,
                            const MftInfo* mft, std::optional<std::uint64_t> expected_sequence,
                            const std::optional<std::string>& expected_name,
                            const std::optional<std::string>& stream) {
    std::optional<MftInfo> loaded;
    if (mft == nullptr) {
        mft = &loaded.emplace(load_mft(source, geometry));
    }
    MftRecord record = read_record(source, geometry, record_number, mft);
    // A record in use is refused by check_identity whatever its name, so the extra reads are
    // spared.
    if (!record.in_use()) {
        follow_attribute_list(source, geometry, *mft, record); // its name or runs may have moved out
    }
    check_identity(record, expected_sequence, file_name_of(expected_name, stream));
    if (stream && !select_stream(record, *stream)) {
        throw NtfsError("the file no longer has a stream named '" + *stream + "': scan the drive again");
    }
    return record;
}

// True when the runs map the first `wanted` bytes with clusters only (no hole on the way).
bool head_on_clusters(const std::vector<DataRun>& runs, std::uint64_t cluster_size, std::uint64_t wanted) {
    std::uint64_t covered = 0;
    for (const DataRun& run : runs) {
        // Tested before the hole, so a hole after the wanted bytes does not count. With 4096-byte
        // clusters and 5000 bytes wanted, a run of 2 clusters covers 8192 and a hole next is
        // ignored.
        if (covered >= wanted) {
            return true;
        }
        if (!run.lcn) {
            return false;
        }
        covered = saturating_add(covered, saturating_mul(run.length, cluster_size));
    }
    return covered >= wanted;
}

// The chunks of one file, produced on demand; the first request finds the record and does every check.
class DataChunks final : public ByteChunks {
public:
    DataChunks(BlockSource& source, const NtfsGeometry& geometry, RecordFinder find, ProgressFn progress,
               CancelFn cancel)
        : source_(source), geometry_(geometry), find_(std::move(find)), progress_(std::move(progress)),
          cancel_(std::move(cancel)) {}

    std::optional<std::vector<std::byte>> next() override {
        if (!started_) {
            // Set before start() because start() calls next() again, which must then go on to the
            // runs.
            started_ = true;
            return start();
        }
        if (resident_done_ || !runs_) {
            return std::nullopt;
        }
        // Polled between chunks only: never before the first, and not once the whole file is out.
        if (handed_out_ > 0 && handed_out_ < real_size_ && cancel_ && cancel_()) {
            throw NtfsCancelled();
        }
        auto chunk = runs_->next();
        if (!chunk) {
            runs_.reset();
            // The runs may map less than the file's size: with 8192 of 10000 bytes mapped, the
            // 8192 are handed out first and the error follows on the next request, so a short
            // result is not taken for a complete one.
            if (handed_out_ < real_size_) {
                throw NtfsError(problem_.empty() ? std::string(DAMAGED_NOTE) : problem_);
            }
            return std::nullopt;
        }
        handed_out_ += chunk->size();
        report(handed_out_, real_size_);
        return chunk;
    }

private:
    std::optional<std::vector<std::byte>> start() {
        const FoundRecord found = find_();
        const MftRecord& record = found.record;
        const auto& data = record.data();
        if (!data) {
            throw NtfsError("record " + std::to_string(record.number()) + " has no data stream");
        }
        if (data->compressed()) {
            throw NtfsError("compressed files are not supported in this version");
        }
        const FileNameAttr* name = record.file_name();
        text_ = name != nullptr ? "reading " + name->name : "reading mft:" + std::to_string(record.number());
        if (found.stream) {
            text_ += ":" + *found.stream;
        }
        // Resident content goes out as one chunk from memory. Progress is reported even for an
        // empty file, as 0 of 0, though no chunk follows.
        if (data->resident) {
            resident_done_ = true;
            report(data->value.size(), data->value.size());
            if (data->value.empty()) {
                return std::nullopt;
            }
            return data->value;
        }
        if (std::string refusal = read_refusal(record, geometry_); !refusal.empty()) {
            throw NtfsError(refusal);
        }
        problem_ = data_problem(record, geometry_);
        real_size_ = data->real_size;
        // Limits the reader to what the runs map, while real_size_ keeps the full size so that
        // progress and the final check count against it.
        const std::uint64_t readable = std::min(real_size_, mapped_bytes(data->runs, geometry_.cluster_size));
        runs_.emplace(source_, data->runs, geometry_.cluster_size, readable, data->initialized_size,
                      DATA_CHUNK_BYTES);
        return next();
    }

    void report(std::uint64_t done, std::uint64_t total) const {
        if (progress_) {
            progress_(done, total, text_);
        }
    }

    // Held by reference, so the source must outlive the chunks; the geometry is a copy.
    BlockSource& source_;
    NtfsGeometry geometry_;
    RecordFinder find_;
    ProgressFn progress_;
    CancelFn cancel_;

    bool started_ = false;
    bool resident_done_ = false;
    std::string text_;
    std::string problem_;
    std::uint64_t real_size_ = 0;
    std::uint64_t handed_out_ = 0;
    std::optional<RunBytes> runs_;
};

} // namespace

// With a null mft the table's own description is loaded anew on each call, so a caller that peeks
// at many files does better to pass one.
std::optional<std::vector<std::byte>>
peek_data(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number, std::size_t size,
          const MftInfo* mft, std::optional<std::uint64_t> expected_sequence,
          const std::optional<std::string>& expected_name, bool clusters_only,
          const std::optional<std::string>& stream) {
    const MftRecord record =
        identified_record(source, geometry, record_number, mft, expected_sequence, expected_name, stream);
    return peek_record_data(source, geometry, record, size, clusters_only);
}

// An absent result covers no data, a compressed or sparse file, zero bytes wanted, a hole or
// uninitialized bytes in the head, and resident data when clusters_only is set. A problem from
// read_refusal throws instead.
std::optional<std::vector<std::byte>> peek_record_data(BlockSource& source, const NtfsGeometry& geometry,
                                                       const MftRecord& record, std::size_t size,
                                                       bool clusters_only) {
    const auto& data = record.data();
    if (!data || data->compressed() || data->sparse() || (clusters_only && data->resident)) {
        return std::nullopt;
    }
    const std::uint64_t wanted = std::min<std::uint64_t>(size, data->real_size);
    if (wanted == 0) {
        return std::nullopt;
    }
    if (data->resident) {
        const auto head = std::min<std::size_t>(static_cast<std::size_t>(wanted), data->value.size());
        return std::vector<std::byte>(data->value.begin(),
                                      data->value.begin() + static_cast<std::ptrdiff_t>(head));
    }
    if (std::string refusal = read_refusal(record, geometry); !refusal.empty()) {
        throw NtfsError(refusal);
    }
    // What the clusters hold past the initialized size is not the file's content, so the whole
    // head must lie before it.
    if (data->initialized_size < wanted || !head_on_clusters(data->runs, geometry.cluster_size, wanted)) {
        return std::nullopt;
    }
    return read_virtual(source, data->runs, geometry.cluster_size, 0, wanted);
}

std::unique_ptr<ByteChunks>
read_data(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number, ProgressFn progress,
          CancelFn cancel, std::optional<MftInfo> mft, std::optional<std::uint64_t> expected_sequence,
          std::optional<std::string> expected_name, std::optional<std::string> stream) {
    // Nothing is read until the first chunk is requested, so errors about the record surface there
    // and not in read_data. The source is captured by reference; the rest is owned by the closure,
    // which is mutable so that it can keep a table it loads itself.
    RecordFinder find = [&source, geometry, record_number, mft = std::move(mft), expected_sequence,
                         expected_name = std::move(expected_name), stream = std::move(stream)]() mutable {
        if (!mft) {
            mft = load_mft(source, geometry);
        }
        return FoundRecord{identified_record(source, geometry, record_number, &*mft, expected_sequence,
                                             expected_name, stream),
                           stream};
    };
    return read_record_data(source, geometry, std::move(find), std::move(progress), std::move(cancel));
}

std::unique_ptr<ByteChunks> read_record_data(BlockSource& source, const NtfsGeometry& geometry,
                                             RecordFinder find, ProgressFn progress, CancelFn cancel) {
    return std::make_unique<DataChunks>(source, geometry, std::move(find), std::move(progress),
                                        std::move(cancel));
}

} // namespace quillmere::ntfs
