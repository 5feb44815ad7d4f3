// Reading a deleted file back. The file and stream entries are read again and must still be the deleted
// set the scan saw: once their slots are reused, a recovery would hand out another file's bytes under the
// deleted file's name.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

// Byte positions inside a 32-byte entry: ATTRIBUTES is read from the file entry, the other three
// from the stream entry.
constexpr std::size_t ATTRIBUTES = 4;
constexpr std::size_t STREAM_FLAGS = 1;
constexpr std::size_t FIRST_CLUSTER = 20;
constexpr std::size_t DATA_LENGTH = 24;

} // namespace

// The reference is only a claim until the disk confirms it: positions are checked first, then
// entry types, then cluster and length. The no-chain flag and the folder bit come from the disk,
// since the reference does not carry them.
Located locate(BlockSource& source, const ExfatGeometry& geometry, std::string_view ref) {
    const EntryRef parsed = parse_ref(ref);
    // Tests only where an entry starts; one cut off by the end of the source comes back short and
    // is refused by the size test below.
    const auto inside = [&geometry](std::uint64_t offset) {
        return offset >= geometry.heap_offset && offset < geometry.heap_end();
    };
    if (!inside(parsed.primary_offset) || !inside(parsed.stream_offset)) {
        throw ExfatError("The entry " + std::string(ref) + " is outside this volume.");
    }
    const auto file = read_clipped(source, parsed.primary_offset, ENTRY_SIZE);
    const auto stream = read_clipped(source, parsed.stream_offset, ENTRY_SIZE);
    // The sizes must be tested first, because indexing an empty buffer is undefined. The codes
    // lack the IN_USE bit, so a live file entry (0x85) is refused as well.
    if (file.size() < ENTRY_SIZE || stream.size() < ENTRY_SIZE ||
        std::to_integer<std::uint8_t>(file[0]) != CODE_FILE ||
        std::to_integer<std::uint8_t>(stream[0]) != CODE_STREAM) {
        throw ExfatError("The entry " + std::string(ref) +
                         " is not a deleted file any more. Scan the drive again.");
    }
    if (u32(stream, FIRST_CLUSTER) != parsed.first_cluster || u64(stream, DATA_LENGTH) != parsed.size) {
        throw ExfatError("The entry " + std::string(ref) + " changed since the scan. Scan the drive again.");
    }
    return Located{parsed.first_cluster, parsed.size, (u8(stream, STREAM_FLAGS) & FLAG_NO_FAT_CHAIN) != 0,
                   (u16(file, ATTRIBUTES) & ATTR_DIRECTORY) != 0};
}

namespace {

// The chunks of one file, produced on demand; the first request does every check.
class DataChunks final : public ByteChunks {
public:
    // The geometry is held as a copy and may outlive the caller's; the source is held by
    // reference.
    DataChunks(BlockSource& source, ExfatGeometry geometry, SetFinder find, ProgressFn progress,
               CancelFn cancel)
        : source_(source), geometry_(std::move(geometry)), find_(std::move(find)),
          progress_(std::move(progress)), cancel_(std::move(cancel)) {}

    // Each call makes at most one data read and stays within one run, so a chunk never joins
    // clusters that lie apart.
    std::optional<std::vector<std::byte>> next() override {
        if (!started_) {
            // Set before start(), so a refusal is thrown once; a later call finds size_ still 0
            // and ends the sequence.
            started_ = true;
            start();
        } else if (done_ > 0) {
            progress_(done_, size_, READ_MESSAGE); // reported when the consumer asks for more
        }
        // Tested after the progress call, so the last chunk is reported too. Folders and empty
        // files leave here with size_ at 0.
        if (done_ >= size_ || run_ >= runs_.size()) {
            return std::nullopt;
        }
        if (cancel_()) {
            throw ExfatCancelled();
        }
        const std::uint64_t cluster_size = geometry_.cluster_size();
        // With 4096-byte clusters this is 256 per read. A 32 MiB cluster divides to 0, and without
        // the minimum of 1 the run would never advance.
        const std::uint64_t per_read = std::max<std::uint64_t>(1, READ_CHUNK / cluster_size);
        ClusterRun& run = runs_[run_];
        const std::uint64_t take = std::min(per_read, run.count);
        // Trims the slack of the last cluster: 10000 bytes in three 4096-byte clusters ask for
        // 10000, not 12288.
        const std::uint64_t wanted = std::min(take * cluster_size, size_ - done_);
        auto chunk = read_clipped(source_, geometry_.cluster_offset(run.first), wanted);
        if (chunk.empty()) {
            throw ExfatError("The volume ended before the file did.");
        }
        // The run is used up from its front, so the sequence can be read only once.
        run.first += take;
        run.count -= take;
        if (run.count == 0) {
            ++run_;
        }
        done_ += chunk.size();
        return chunk;
    }

private:
    void start() {
        const Located found = find_(geometry_);
        if (found.is_dir || found.size == 0) {
            return;
        }
        DataClusters where =
            data_clusters(source_, geometry_, nullptr, found.first_cluster, found.size, found.no_fat_chain);
        if (!where.runs) {
            // Any note other than NOTE_CHAIN_GONE becomes the past-the-end message.
            throw ExfatError(where.note == NOTE_CHAIN_GONE ? std::string(NOTE_CHAIN_GONE)
                                                           : std::string(PAST_END_MESSAGE));
        }
        runs_ = std::move(*where.runs);
        size_ = found.size;
    }

    BlockSource& source_;
    ExfatGeometry geometry_;
    SetFinder find_;
    ProgressFn progress_;
    CancelFn cancel_;
    bool started_ = false;
    std::vector<ClusterRun> runs_;
    std::size_t run_ = 0;
    // Stays 0 until start() has found the runs.
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

} // namespace

// Stops at one cluster because the chain is not followed here, so where the file continues is
// unknown.
std::optional<std::vector<std::byte>> peek_located(BlockSource& source, const ExfatGeometry& geometry,
                                                   const Located& found, std::size_t size) {
    if (found.is_dir || found.size == 0 || !geometry.cluster_in_range(found.first_cluster)) {
        return std::nullopt;
    }
    const std::uint64_t wanted = std::min({std::uint64_t{size}, found.size, geometry.cluster_size()});
    return source.read_at(geometry.cluster_offset(found.first_cluster), wanted);
}

std::unique_ptr<ByteChunks> read_located(BlockSource& source, const ExfatGeometry& geometry, SetFinder find,
                                         ProgressFn progress, CancelFn cancel) {
    return std::make_unique<DataChunks>(source, geometry, std::move(find), std::move(progress),
                                        std::move(cancel));
}

std::optional<std::vector<std::byte>> peek_data(BlockSource& source, const ExfatGeometry& geometry,
                                                std::string_view ref, std::size_t size) {
    return peek_located(source, geometry, locate(source, geometry, ref), size);
}

std::unique_ptr<ByteChunks> read_data(BlockSource& source, const ExfatGeometry& geometry, std::string ref,
                                      ProgressFn progress, CancelFn cancel) {
    // The closure owns the reference text, as it first runs when a chunk is asked for, after this
    // function has returned.
    SetFinder find = [&source, ref = std::move(ref)](const ExfatGeometry& read_with) {
        return locate(source, read_with, ref);
    };
    return read_located(source, geometry, std::move(find), std::move(progress), std::move(cancel));
}

} // namespace quillmere::exfat
