// Reading a deleted file back: the entry is found again and checked against the scan, its start resolved
// the same way, and its bytes read as one gap-free run of clusters from there, since the delete wiped the
// real chain. Clusters reused since the scan are read as they are now.
#include <algorithm>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::string_view PAST_END =
    "This file's data would run past the end of the volume, so it cannot be read.";
constexpr std::string_view SOURCE_ENDS =
    "The volume ends before this file's data does, so only part of it could be read.";

// Dividing first and then adding one for a remainder avoids the overflow that rounding up by
// adding to `size` could cause. With 4096-byte clusters, 4096 bytes take 1 cluster, 4097 take 2,
// and 0 take none.
std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

// Nothing is read or looked up at construction; the first next() does that, so errors from finding
// the entry surface there. The source is held by reference and must outlive this object, while the
// geometry is a copy.
class DataChunks final : public ByteChunks {
public:
    DataChunks(BlockSource& source, const Fat32Geometry& geometry, EntryFinder find, ProgressFn progress,
               CancelFn cancel)
        : source_(source), geometry_(geometry), find_(std::move(find)), progress_(std::move(progress)),
          cancel_(std::move(cancel)) {}

    std::optional<std::vector<std::byte>> next() override {
        if (!started_) {
            started_ = true;
            start();
        } else if (progress_) {
            // Reported once the consumer asks for more, after it has taken the previous chunk.
            progress_(done_, size_, READ_MESSAGE);
        }
        if (source_ended_) {
            throw Fat32Error(std::string(SOURCE_ENDS));
        }
        // This also ends the read at once for a folder, an empty file or a start of 0, since
        // start() then leaves `size_` at 0.
        if (done_ >= size_) {
            return std::nullopt;
        }
        // Asked only when another read is due, so a cancel that arrives after the last chunk does
        // not spoil a finished file.
        if (cancel_ && cancel_()) {
            throw Fat32Cancelled();
        }
        const std::uint64_t cluster_size = geometry_.cluster_size();
        // At least one cluster per read, or a cluster larger than READ_CHUNK would give 0 and the
        // read would never advance.
        const std::uint64_t per_read = std::max<std::uint64_t>(1, READ_CHUNK / cluster_size);
        const std::uint64_t clusters = std::min(per_read, run_ - taken_);
        // The last cluster is cut to the file's size: 10,000 bytes in 4096-byte clusters have a
        // run of 3, and the final read stops 2288 bytes short of that run's end.
        const std::uint64_t want = std::min(clusters * cluster_size, size_ - done_);
        std::vector<std::byte> chunk = read_bytes(source_, geometry_.cluster_offset(current_), want);
        if (chunk.size() < want) {
            // A cut-off image: hand on what is there, then say that the rest is missing.
            source_ended_ = true;
            if (chunk.empty()) {
                throw Fat32Error(std::string(SOURCE_ENDS));
            }
        }
        // Whole clusters are counted even when the chunk is shorter. That is harmless, because a
        // short chunk is either the file's tail or a cut-off source, and no read follows either
        // one.
        current_ += clusters;
        taken_ += clusters;
        done_ += chunk.size();
        return chunk;
    }

private:
    void start() {
        const LocatedEntry found = find_();
        if (found.is_folder || found.size == 0) {
            return;
        }
        // An absent start and a start of 0 differ: the first means the cluster could not be
        // determined and is an error, the second simply yields no data.
        if (!found.start) {
            throw Fat32Error(std::string(NOTE_HIGH_UNKNOWN));
        }
        if (*found.start == 0) {
            return;
        }
        // The size is not 0 here, so `run` is at least 1 and `run - 1` cannot wrap. A start of 10
        // with a run of 3 covers clusters 10 to 12; as the run has no gaps, checking its two ends
        // covers the middle.
        const std::uint64_t run = clusters_for(found.size, geometry_.cluster_size());
        if (!geometry_.cluster_in_range(*found.start) ||
            !geometry_.cluster_in_range(*found.start + run - 1)) {
            throw Fat32Error(std::string(PAST_END));
        }
        current_ = *found.start;
        run_ = run;
        size_ = found.size;
    }

    BlockSource& source_;
    Fat32Geometry geometry_;
    EntryFinder find_;
    ProgressFn progress_;
    CancelFn cancel_;
    bool started_ = false;
    bool source_ended_ = false;
    std::uint64_t current_ = 0;
    std::uint64_t run_ = 0;
    std::uint64_t taken_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

} // namespace

std::optional<std::vector<std::byte>> peek_data(BlockSource& source, const Fat32Geometry& geometry,
                                                std::string_view ref, std::size_t size,
                                                const FreeMap* free_map, const SettledStarts* settled) {
    return peek_located(source, geometry, locate(source, geometry, ref, free_map, settled), size);
}

// Reads from the first cluster only, so the rest of the run is not checked against the volume's
// end as start() does. A start outside the volume gives no preview here instead of an error.
std::optional<std::vector<std::byte>> peek_located(BlockSource& source, const Fat32Geometry& geometry,
                                                   const LocatedEntry& found, std::size_t size) {
    if (found.is_folder || found.size == 0) {
        return std::nullopt;
    }
    if (!found.start) {
        throw Fat32Error(std::string(NOTE_HIGH_UNKNOWN));
    }
    if (!geometry.cluster_in_range(*found.start)) {
        return std::nullopt;
    }
    const auto want = std::min<std::uint64_t>({size, found.size, geometry.cluster_size()});
    return read_bytes(source, geometry.cluster_offset(*found.start), want);
}

std::unique_ptr<ByteChunks> read_data(BlockSource& source, const Fat32Geometry& geometry, std::string ref,
                                      ProgressFn progress, CancelFn cancel) {
    // The lookup runs on the first next(), after this function has returned, so the lambda owns
    // its geometry and reference text and borrows only the source.
    EntryFinder find = [&source, geometry, ref = std::move(ref)] { return locate(source, geometry, ref); };
    return read_located(source, geometry, std::move(find), std::move(progress), std::move(cancel));
}

std::unique_ptr<ByteChunks> read_located(BlockSource& source, const Fat32Geometry& geometry, EntryFinder find,
                                         ProgressFn progress, CancelFn cancel) {
    return std::make_unique<DataChunks>(source, geometry, std::move(find), std::move(progress),
                                        std::move(cancel));
}

} // namespace quillmere::fat32
