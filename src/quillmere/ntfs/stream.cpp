// Streams described by run lists: random access for MFT records and sequential chunks for the bitmap and
// file data. Positions on the volume are computed without wrapping; a position past the end of the source
// reads as zeros, as the byte source's contract has it, without asking the device.
#include <algorithm>
#include <cstring>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

// Only the start is tested. A read that begins inside the source and runs past its end is handed
// on whole, and its tail is left to the source.
void read_volume(BlockSource& source, std::uint64_t offset, std::span<std::byte> out) {
    if (out.empty()) {
        return;
    }
    if (offset >= source.size()) {
        std::memset(out.data(), 0, out.size());
        return;
    }
    source.read_into(offset, out);
}

// Holes count too, because they occupy positions in the stream. The sum sticks at the maximum
// instead of wrapping, so a huge damaged run length cannot look like a small mapping.
std::uint64_t mapped_bytes(const std::vector<DataRun>& runs, std::uint64_t cluster_size) {
    std::uint64_t total = 0;
    for (const DataRun& run : runs) {
        total = saturating_add(total, saturating_mul(run.length, cluster_size));
    }
    return total;
}

// Walks the runs while adding up their lengths. With 4096-byte clusters and a first run of 2
// clusters, offset 9000 lies past that run's end at 8192, so it is 808 bytes into the second run.
// A hole and an offset beyond the runs both give an empty result, so the caller cannot tell them
// apart.
std::optional<std::uint64_t> physical_offset(const std::vector<DataRun>& runs, std::uint64_t cluster_size,
                                             std::uint64_t offset) {
    std::uint64_t run_start = 0;
    for (const DataRun& run : runs) {
        const std::uint64_t run_end = saturating_add(run_start, saturating_mul(run.length, cluster_size));
        if (offset < run_end) {
            if (!run.lcn) {
                return std::nullopt;
            }
            return saturating_add(cluster_offset(*run.lcn, cluster_size), offset - run_start);
        }
        run_start = run_end;
    }
    return std::nullopt;
}

// Fills all of `out`, with zeros for holes and for whatever the runs do not reach. With a first
// run of 8192 bytes, 400 bytes from offset 8000 are split into 192 from that run and 208 from the
// start of the next.
void read_virtual_into(BlockSource& source, const std::vector<DataRun>& runs, std::uint64_t cluster_size,
                       std::uint64_t offset, std::span<std::byte> out) {
    const std::uint64_t wanted_end = saturating_add(offset, out.size());
    std::uint64_t run_start = 0;
    // Stays at `offset` when no run meets the range, so the final fill then clears the whole
    // buffer.
    std::uint64_t covered_end = offset;
    for (const DataRun& run : runs) {
        if (run_start >= wanted_end) {
            break;
        }
        const std::uint64_t run_end = saturating_add(run_start, saturating_mul(run.length, cluster_size));
        const std::uint64_t low = std::max(offset, run_start);
        const std::uint64_t high = std::min(wanted_end, run_end);
        if (low < high) {
            const auto piece =
                out.subspan(static_cast<std::size_t>(low - offset), static_cast<std::size_t>(high - low));
            if (run.lcn) {
                read_volume(source, saturating_add(cluster_offset(*run.lcn, cluster_size), low - run_start),
                            piece);
            } else {
                std::memset(piece.data(), 0, piece.size());
            }
            // Runs follow one another without gaps in the stream, so a single mark is enough to
            // say how much of `out` has been filled.
            covered_end = high;
        }
        run_start = run_end;
    }
    const auto covered = static_cast<std::size_t>(covered_end - offset);
    std::memset(out.data() + covered, 0, out.size() - covered);
}

std::vector<std::byte> read_virtual(BlockSource& source, const std::vector<DataRun>& runs,
                                    std::uint64_t cluster_size, std::uint64_t offset, std::uint64_t size) {
    // The whole size is allocated at once, so callers must keep it bounded; `RunBytes` serves long
    // streams in chunks.
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    read_virtual_into(source, runs, cluster_size, offset, bytes);
    return bytes;
}

// A chunk size of 0 is raised to 1, because empty pieces would never bring `remaining_` down to
// zero.
RunBytes::RunBytes(BlockSource& source, std::vector<DataRun> runs, std::uint64_t cluster_size,
                   std::uint64_t real_size, std::uint64_t initialized_size, std::uint64_t chunk_size)
    : source_(source), runs_(std::move(runs)), cluster_size_(cluster_size), remaining_(real_size),
      initialized_size_(initialized_size), chunk_size_(std::max<std::uint64_t>(chunk_size, 1)) {}

// Each piece stops at the chunk size, the end of its run or the end of the file, whichever comes
// first. A run of 8192 bytes read in chunks of 6000 gives 6000, then 2192. Runs that end early
// throw here, where `read_virtual_into` would give zeros.
std::optional<std::vector<std::byte>> RunBytes::next() {
    while (remaining_ > 0) {
        if (run_index_ >= runs_.size()) {
            throw NtfsError(
                "the data runs end before the file size (record damaged or split across records)");
        }
        const DataRun& run = runs_[run_index_];
        const std::uint64_t left_in_run = saturating_mul(run.length, cluster_size_) - offset_in_run_;
        // Steps over a finished run, and equally over one of length zero.
        if (left_in_run == 0) {
            ++run_index_;
            offset_in_run_ = 0;
            continue;
        }
        const std::uint64_t piece_size = std::min({left_in_run, remaining_, chunk_size_});
        std::vector<std::byte> piece(static_cast<std::size_t>(piece_size));
        // Holes and bytes past the initialized size need no read: the new vector already holds
        // zeros.
        if (run.lcn && position_ < initialized_size_) {
            const std::uint64_t at = saturating_add(cluster_offset(*run.lcn, cluster_size_), offset_in_run_);
            // Testing `at` first keeps `end - at` from wrapping, and comparing against that
            // difference avoids an overflowing sum.
            if (const std::uint64_t end = source_.size(); at >= end || piece_size > end - at) {
                // Zeros from past the end of a short image must not pass for the stream's bytes.
                throw NtfsError("the image ends at " + group_digits(end) +
                                " bytes, before the bytes this stream needs (from byte " + group_digits(at) +
                                "): it cannot be read from this copy");
            }
            read_volume(source_, at, piece);
            // The piece straddles the initialized size, so what the disk holds beyond it is not
            // stream content. With 5000 initialized bytes and a piece starting at 4096, 904 bytes
            // are kept and the rest cleared.
            if (initialized_size_ - position_ < piece_size) {
                const auto valid = static_cast<std::size_t>(initialized_size_ - position_);
                std::memset(piece.data() + valid, 0, piece.size() - valid);
            }
        }
        // The position moves only after the piece is complete, so a throw above leaves it on the
        // same piece.
        offset_in_run_ += piece_size;
        position_ += piece_size;
        remaining_ -= piece_size;
        return piece;
    }
    return std::nullopt;
}

std::string read_error_text(const std::exception& error) {
    return describe_error(error);
}

} // namespace quillmere::ntfs
