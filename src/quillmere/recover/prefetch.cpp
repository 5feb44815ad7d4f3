/*
 * Reads chunks ahead on a second thread and hands them over in order through a bounded queue. The
 * mutex guards the queue, the error and both flags, and one condition variable wakes either side:
 * the reader when there is room or a stop, the caller when a chunk or the end arrives.
 */
#include "quillmere/recover/prefetch.hpp"

#include <algorithm>
#include <utility>

namespace quillmere::recover_detail {

// A depth of 0 is raised to 1, since the reader would otherwise wait for room forever.
ChunkPrefetch::ChunkPrefetch(ByteChunks& chunks, std::uint64_t limit, std::size_t depth)
    : chunks_(chunks), limit_(limit), depth_(std::max<std::size_t>(depth, 1)), thread_([this] { run(); }) {}

ChunkPrefetch::~ChunkPrefetch() {
    {
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void ChunkPrefetch::run() noexcept {
    std::uint64_t read = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || ready_.size() < depth_; });
            if (stop_) {
                return;
            }
        }
        std::optional<std::vector<std::byte>> chunk;
        std::exception_ptr error;
        // Checked before each read, so the last chunk may pass the limit: with limit 100 and
        // chunks of 64, two are read.
        if (read < limit_) {
            try {
                // Read without the lock, so that next() can hand out waiting chunks meanwhile.
                chunk = chunks_.next();
            } catch (...) {
                error = std::current_exception();
            }
        }
        if (chunk) {
            read += chunk->size();
        }
        {
            const std::lock_guard lock(mutex_);
            if (chunk) {
                ready_.push_back(std::move(*chunk));
            } else {
                error_ = error;
                ended_ = true;
            }
        }
        changed_.notify_all();
        if (!chunk) {
            return;
        }
    }
}

std::optional<std::vector<std::byte>> ChunkPrefetch::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || ended_; });
    // Waiting chunks go out before an error, which keeps the error in its place in the sequence.
    if (!ready_.empty()) {
        std::vector<std::byte> chunk = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return chunk;
    }
    if (error_) {
        // Clearing the error makes it surface once; later calls report the end.
        std::rethrow_exception(std::exchange(error_, nullptr));
    }
    return std::nullopt;
}

} // namespace quillmere::recover_detail
