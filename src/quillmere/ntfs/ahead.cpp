// Reading, repairing, classifying and consuming the table's chunks on helper threads, several chunks at
// once, while the walk's own thread hands on the records of the chunks before. The warnings, counters,
// progress and cancel polls stay on the walk's thread, in table order.
#include <algorithm>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

unsigned read_ahead_helpers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 1 ? cores - 1 : 1U, 1U, MAX_READ_AHEAD_HELPERS);
}

void prepare_slots(PreparedChunk& chunk, const ChunkConsumer* consumer) {
    // The slots of the chunk's last use are classified over again: each record of that use is freed just
    // before the next one is made, and the slots themselves are made once per chunk buffer, not per chunk.
    const std::size_t record_size = chunk.record_size;
    const std::size_t count = chunk.bytes.size() / record_size;
    chunk.slots.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        classify_slot(chunk.first + i, std::span(chunk.bytes).subspan(i * record_size, record_size),
                      chunk.slots[i]);
    }
    if (consumer != nullptr) {
        consumer->prepare(chunk.first, chunk.slots, chunk.product);
    }
    if (!chunk.keep_records) {
        // Freed by the thread that decoded them, whose allocator takes the blocks back for the next chunk.
        for (PreparedSlot& slot : chunk.slots) {
            slot.record.reset();
        }
    }
}

ChunkReadAhead::ChunkReadAhead(ChunkRead read, const ChunkConsumer* consumer, unsigned helpers)
    : read_(std::move(read)), consumer_(consumer) {
    threads_.reserve(helpers);
    try {
        for (unsigned i = 0; i < helpers; ++i) {
            threads_.emplace_back([this] { work(); });
        }
    } catch (...) {
        stop(); // the threads that did start must end before the members they use
        throw;
    }
}

ChunkReadAhead::~ChunkReadAhead() {
    stop();
}

void ChunkReadAhead::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    submitted_.notify_all();
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void ChunkReadAhead::submit(std::unique_ptr<PreparedChunk> chunk) {
    {
        const std::lock_guard lock(mutex_);
        tickets_.push_back(Ticket{.chunk = std::move(chunk)});
    }
    submitted_.notify_one();
}

std::unique_ptr<PreparedChunk> ChunkReadAhead::take() {
    std::unique_lock lock(mutex_);
    while (!tickets_.front().done) {
        if (!prepare_next(lock)) {
            prepared_.wait(lock, [this] { return tickets_.front().done; });
        }
    }
    std::unique_ptr<PreparedChunk> chunk = std::move(tickets_.front().chunk);
    tickets_.pop_front();
    lock.unlock();
    if (chunk->failure) {
        std::rethrow_exception(chunk->failure);
    }
    return chunk;
}

void ChunkReadAhead::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        submitted_.wait(lock, [this] {
            return stopping_ || std::any_of(tickets_.begin(), tickets_.end(),
                                            [](const Ticket& ticket) { return !ticket.started; });
        });
        if (stopping_) {
            return;
        }
        prepare_next(lock);
    }
}

bool ChunkReadAhead::prepare_next(std::unique_lock<std::mutex>& lock) {
    const auto next =
        std::find_if(tickets_.begin(), tickets_.end(), [](const Ticket& ticket) { return !ticket.started; });
    if (next == tickets_.end()) {
        return false;
    }
    // A deque keeps its elements in place while others are added at the back, and this one is removed
    // only once it is done.
    Ticket& ticket = *next;
    ticket.started = true;
    lock.unlock();
    try {
        prepare(*ticket.chunk);
    } catch (...) {
        // Raised on the walk's thread once the chunks before this one are handed on, as the plain walk
        // would raise it.
        ticket.chunk->failure = std::current_exception();
    }
    lock.lock();
    ticket.done = true;
    prepared_.notify_all();
    return true;
}

void ChunkReadAhead::prepare(PreparedChunk& chunk) const {
    chunk.failure = nullptr;
    chunk.read = read_(chunk);
    if (chunk.read) {
        prepare_slots(chunk, consumer_);
    } // else the walk reads this chunk again record by record, on its own thread
}

} // namespace quillmere::ntfs
