// Reading the table ahead of the walk: worker threads each take the next chunk, read it, repair its
// records and decode the attributes of the records the walk will look into, while the walk's own thread
// handles the chunks strictly in table order. The walk's warnings, counters, progress and cancel polls
// stay where they were; only the reading and decoding move to other threads.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// Chunks read ahead of the walk per worker: enough to keep every worker busy while the walk catches up,
// few enough that memory stays a few MiB.
constexpr std::uint64_t CHUNKS_AHEAD_PER_WORKER = 2;
constexpr unsigned MAX_WORKERS = 3;

} // namespace

unsigned prefetch_workers() {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    return std::clamp(cores - 1, 1U, MAX_WORKERS);
}

class ChunkPrefetcher::State {
public:
    State(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft, std::uint64_t readable,
          DecodeAhead decode_ahead, unsigned workers)
        : source_(source), geometry_(geometry), mft_(mft), readable_(readable),
          chunks_((readable + MFT_CHUNK_RECORDS - 1) / MFT_CHUNK_RECORDS),
          capacity_(std::max<std::uint64_t>(2, CHUNKS_AHEAD_PER_WORKER * workers)),
          decode_ahead_(std::move(decode_ahead)), ready_(static_cast<std::size_t>(capacity_)) {
        threads_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    }

    State(const State&) = delete;
    State& operator=(const State&) = delete;

    ~State() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wanted_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    std::unique_ptr<PreparedChunk> next() {
        if (consumed_ == chunks_) {
            return nullptr;
        }
        std::unique_lock lock(mutex_);
        auto& slot = ready_[static_cast<std::size_t>(consumed_ % capacity_)];
        arrived_.wait(lock, [&slot] { return slot != nullptr; });
        std::unique_ptr<PreparedChunk> chunk = std::move(slot);
        ++consumed_;
        lock.unlock();
        wanted_.notify_all();
        return chunk;
    }

    void recycle(std::unique_ptr<PreparedChunk> chunk) {
        {
            const std::lock_guard lock(mutex_);
            spare_.push_back(std::move(chunk));
        }
    }

private:
    void work() {
        for (;;) {
            std::unique_ptr<PreparedChunk> chunk;
            std::uint64_t index = 0;
            {
                std::unique_lock lock(mutex_);
                wanted_.wait(lock, [this] {
                    return stopping_ || next_index_ == chunks_ || next_index_ < consumed_ + capacity_;
                });
                if (stopping_ || next_index_ == chunks_) {
                    return;
                }
                index = next_index_++;
                if (!spare_.empty()) {
                    chunk = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            if (!chunk) {
                chunk = std::make_unique<PreparedChunk>();
            }
            prepare(*chunk, index * MFT_CHUNK_RECORDS);
            {
                const std::lock_guard lock(mutex_);
                ready_[static_cast<std::size_t>(index % capacity_)] = std::move(chunk);
            }
            arrived_.notify_all();
        }
    }

    void prepare(PreparedChunk& chunk, std::uint64_t first) const {
        const std::uint64_t record_size = geometry_.mft_record_size;
        const std::uint64_t count = std::min(MFT_CHUNK_RECORDS, readable_ - first);
        chunk.first = first;
        chunk.slots.clear(); // the records of its last use borrowed the bytes about to be overwritten
        chunk.bytes.resize(static_cast<std::size_t>(count * record_size));
        try {
            read_virtual_into(source_, mft_.runs, geometry_.cluster_size, first * record_size, chunk.bytes);
            chunk.read = true;
        } catch (...) {
            chunk.read = false; // the walk reads this chunk again, record by record, and reports it
            return;
        }
        chunk.slots.resize(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto bytes = std::span(chunk.bytes)
                                   .subspan(static_cast<std::size_t>(i * record_size),
                                            static_cast<std::size_t>(record_size));
            prepare_slot(chunk.slots[static_cast<std::size_t>(i)], first + i, bytes);
        }
    }

    void prepare_slot(PreparedSlot& slot, std::uint64_t number, std::span<std::byte> bytes) const {
        slot = classify_slot(number, bytes);
        if (slot.kind != PreparedSlot::Kind::sound || !decode_ahead_ || !decode_ahead_(*slot.record)) {
            return;
        }
        try {
            (void)slot.record->attributes();
        } catch (...) {
            // Left undecoded: the walk's own thread decodes it again and meets the same failure there.
        }
    }

    BlockSource& source_;
    const NtfsGeometry& geometry_;
    const MftInfo& mft_;
    const std::uint64_t readable_;
    const std::uint64_t chunks_;
    const std::uint64_t capacity_;
    const DecodeAhead decode_ahead_;

    std::mutex mutex_;
    std::condition_variable wanted_;  // a worker may take another chunk, or must stop
    std::condition_variable arrived_; // a chunk is ready
    std::vector<std::unique_ptr<PreparedChunk>> ready_;
    std::vector<std::unique_ptr<PreparedChunk>> spare_;
    std::uint64_t next_index_ = 0;
    std::uint64_t consumed_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: the threads use everything above
};

PreparedSlot classify_slot(std::uint64_t number, std::span<std::byte> slot) {
    const ByteView bytes(slot.data(), slot.size());
    PreparedSlot prepared;
    if (bytes_equal(bytes, 0, BAAD_SIGNATURE)) {
        prepared.kind = PreparedSlot::Kind::baad;
        return prepared;
    }
    if (!bytes_equal(bytes, 0, FILE_SIGNATURE)) {
        return prepared;
    }
    try {
        fixup_in_place(slot);
        prepared.record.emplace(MftRecord::borrowed(bytes, number));
        prepared.kind = PreparedSlot::Kind::sound;
    } catch (const NtfsError& error) {
        prepared.kind = PreparedSlot::Kind::damaged;
        prepared.error = error.what();
    }
    return prepared;
}

ChunkPrefetcher::ChunkPrefetcher(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                                 std::uint64_t readable, DecodeAhead decode_ahead, unsigned workers)
    : state_(std::make_unique<State>(source, geometry, mft, readable, std::move(decode_ahead), workers)) {}

ChunkPrefetcher::~ChunkPrefetcher() = default;

std::unique_ptr<PreparedChunk> ChunkPrefetcher::next() {
    return state_->next();
}

void ChunkPrefetcher::recycle(std::unique_ptr<PreparedChunk> chunk) {
    state_->recycle(std::move(chunk));
}

} // namespace quillmere::ntfs
