// Reading, repairing and decoding the table's chunks on a helper thread while the walk's own thread hands
// on the records of the chunks before. The warnings, counters, progress and cancel polls stay on the
// walk's thread, in table order.

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

ChunkReadAhead::ChunkReadAhead(ChunkRead read, DecodeAhead decode_ahead)
    : read_(std::move(read)), decode_ahead_(std::move(decode_ahead)), thread_([this] { work(); }) {}

ChunkReadAhead::~ChunkReadAhead() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    submitted_.notify_all();
    thread_.join();
}

void ChunkReadAhead::submit(std::unique_ptr<PreparedChunk> chunk) {
    {
        const std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(chunk));
    }
    submitted_.notify_all();
}

std::unique_ptr<PreparedChunk> ChunkReadAhead::take() {
    std::unique_lock lock(mutex_);
    if (done_.empty() && !failure_) {
        walk_waiting_.store(true, std::memory_order_relaxed);
        prepared_.wait(lock, [this] { return !done_.empty() || failure_; });
        walk_waiting_.store(false, std::memory_order_relaxed);
    }
    if (done_.empty()) {
        std::rethrow_exception(failure_);
    }
    std::unique_ptr<PreparedChunk> chunk = std::move(done_.front());
    done_.pop_front();
    return chunk;
}

void ChunkReadAhead::work() {
    for (;;) {
        std::unique_ptr<PreparedChunk> chunk;
        {
            std::unique_lock lock(mutex_);
            submitted_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (stopping_) {
                return;
            }
            chunk = std::move(waiting_.front());
            waiting_.pop_front();
        }
        std::exception_ptr failure;
        try {
            prepare(*chunk);
        } catch (...) {
            // Raised on the walk's thread once the chunks before this one are handed on, as the plain walk
            // would raise it.
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            if (failure) {
                failure_ = failure;
            } else {
                done_.push_back(std::move(chunk));
            }
            // The walk no longer waits for the chunk that comes next: it has one to take.
            walk_waiting_.store(false, std::memory_order_relaxed);
        }
        prepared_.notify_all();
        if (failure) {
            return;
        }
    }
}

void ChunkReadAhead::prepare(PreparedChunk& chunk) const {
    // The slots of the chunk's last use are classified over again, one by one: each record of that use is
    // freed by the thread that made it just before the next one is made, and the slots themselves are
    // made once per chunk buffer, not once per chunk.
    chunk.prepared = 0;
    chunk.read = read_(chunk);
    if (!chunk.read) {
        return; // the walk reads this chunk again record by record, on its own thread
    }
    const std::size_t record_size = chunk.record_size;
    const std::size_t count = chunk.bytes.size() / record_size;
    chunk.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Chunks are prepared in the walk's order, so a walk that waits, waits for this one.
        if (walk_waiting_.load(std::memory_order_relaxed)) {
            return;
        }
        chunk.prepared = i + 1;
        PreparedSlot& slot = chunk.slots[i];
        classify_slot(chunk.first + i, std::span(chunk.bytes).subspan(i * record_size, record_size), slot);
        if (slot.kind == PreparedSlot::Kind::sound && decode_ahead_ && decode_ahead_(*slot.record)) {
            (void)slot.record->attributes();
        }
    }
}

} // namespace quillmere::ntfs
