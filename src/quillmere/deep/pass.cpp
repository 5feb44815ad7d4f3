// The pass: a reader thread fills a few blocks ahead while this thread hands the filled ones to the
// finders, so reading and looking overlap and the pass runs at the speed of the slower of the two. The
// blocks in flight are the only memory the pass itself holds.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quillmere/deep.hpp"
#include "quillmere/text.hpp"

namespace quillmere::deep {

namespace {

struct Block {
    std::uint64_t offset = 0;
    std::vector<std::byte> bytes; // empty: a hole of the source, known to read as zeros, or not needed
};

// The blocks between the reader thread and the finders; at most BLOCKS_AHEAD wait at a time.
class BlockQueue {
public:
    // Waits for room; false when the consumer has stopped.
    bool push(Block block) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [this] { return stopped_ || waiting_.size() < BLOCKS_AHEAD; });
        if (stopped_) {
            return false;
        }
        waiting_.push_back(std::move(block));
        filled_.notify_one();
        return true;
    }
    // Waits for the next block; absent once the reader has finished (or failed: see failure()).
    std::optional<Block> pop() {
        std::unique_lock lock(mutex_);
        filled_.wait(lock, [this] { return finished_ || !waiting_.empty(); });
        if (waiting_.empty()) {
            return std::nullopt;
        }
        Block block = std::move(waiting_.front());
        waiting_.pop_front();
        room_.notify_one();
        return block;
    }
    void finish(std::exception_ptr failure = nullptr) {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        failure_ = std::move(failure);
        filled_.notify_one();
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_one();
    }
    std::exception_ptr failure() {
        const std::lock_guard lock(mutex_);
        return failure_;
    }
    // Hands back the bytes of a block that was looked at, for the reader to fill again: a fresh block
    // would be mapped, zeroed by the system and zeroed again before each read.
    void recycle(std::vector<std::byte> bytes) {
        const std::lock_guard lock(mutex_);
        if (spares_.size() < BLOCKS_AHEAD + 1) {
            spares_.push_back(std::move(bytes));
        }
    }
    // A buffer to read into, of `length` bytes: a recycled one when there is one.
    std::vector<std::byte> buffer(std::size_t length) {
        std::vector<std::byte> bytes;
        {
            const std::lock_guard lock(mutex_);
            if (!spares_.empty()) {
                bytes = std::move(spares_.back());
                spares_.pop_back();
            }
        }
        if (bytes.size() != length) {
            bytes.resize(length);
        }
        return bytes;
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    std::condition_variable filled_;
    std::deque<Block> waiting_;
    std::vector<std::vector<std::byte>> spares_;
    bool finished_ = false;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

std::uint64_t block_bytes_for(std::span<Finder* const> finders) {
    std::uint64_t bytes = BLOCK_BYTES;
    for (const Finder* finder : finders) {
        bytes = std::max(bytes, finder->unit()); // units are powers of two: a multiple of every smaller one
    }
    return bytes;
}

// True when no finder needs to see any of the `length` bytes from `offset`.
bool needed_by_none(std::span<Finder* const> finders, std::uint64_t offset, std::uint64_t length) {
    return std::all_of(finders.begin(), finders.end(),
                       [&](const Finder* finder) { return finder->not_needed(offset, length) >= length; });
}

void read_blocks(BlockSource& source, std::span<Finder* const> finders, std::uint64_t from,
                 std::uint64_t block_bytes, BlockQueue& queue) {
    try {
        const std::uint64_t end = source.size();
        for (std::uint64_t offset = from; offset < end; offset += std::min(block_bytes, end - offset)) {
            const std::uint64_t length = std::min(block_bytes, end - offset);
            Block block{.offset = offset, .bytes = {}};
            if (!needed_by_none(finders, offset, length) && source.known_zeros(offset, length) < length) {
                block.bytes = queue.buffer(static_cast<std::size_t>(length));
                source.read_into(offset, block.bytes);
            }
            if (!queue.push(std::move(block))) {
                break;
            }
        }
        queue.finish();
    } catch (...) {
        queue.finish(std::current_exception());
    }
}

std::uint64_t found_so_far(std::span<Finder* const> finders) {
    std::uint64_t found = 0;
    for (const Finder* finder : finders) {
        found += finder->found();
    }
    return found;
}

// Each finder gets the part of the block from its own start on.
void hand_out(const Block& block, std::span<Finder* const> finders) {
    const std::uint64_t end = block.offset + block.bytes.size();
    for (Finder* finder : finders) {
        const std::uint64_t from = std::max(block.offset, finder->start());
        if (from < end) {
            finder->look_at(from,
                            ByteView(block.bytes).subspan(static_cast<std::size_t>(from - block.offset)));
        }
    }
}

std::string failure_sentence(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return describe_error(error);
    } catch (...) {
        return "an unknown error";
    }
}

} // namespace

std::string progress_text(std::uint64_t found) {
    return "deep scan: " + group_digits(found) + " found, bytes read";
}

PassResult run_pass(BlockSource& source, std::span<Finder* const> finders, const ProgressFn& progress,
                    const CancelFn& cancel) {
    PassResult result;
    if (finders.empty()) {
        return result;
    }
    std::uint64_t from = UINT64_MAX;
    for (const Finder* finder : finders) {
        from = std::min(from, finder->start());
    }
    const std::uint64_t block_bytes = block_bytes_for(finders);
    const std::uint64_t total = source.size() > from ? source.size() - from : 0;
    BlockQueue queue;
    std::uint64_t done = 0;
    {
        std::jthread reader([&] { read_blocks(source, finders, from, block_bytes, queue); });
        while (auto block = queue.pop()) {
            if (cancel && cancel()) {
                result.cancelled = true;
                break;
            }
            if (!block->bytes.empty()) {
                hand_out(*block, finders);
                result.bytes_read += block->bytes.size();
            }
            done = block->offset +
                   (block->bytes.empty() ? std::min(block_bytes, source.size() - block->offset)
                                         : block->bytes.size()) -
                   from;
            if (progress) {
                progress(done, total, progress_text(found_so_far(finders)));
            }
            if (!block->bytes.empty()) {
                queue.recycle(std::move(block->bytes));
            }
        }
        queue.stop(); // the reader, if still filling, stops at its next block
    }
    if (!result.cancelled) {
        if (const std::exception_ptr failure = queue.failure()) {
            result.failure = "The deep scan stopped after " + group_digits(done) +
                             " bytes because a read failed: " + failure_sentence(failure) +
                             ". It lists what it found until then.";
        }
    }
    return result;
}

} // namespace quillmere::deep
