// Reading ahead of the writer: the next chunks of an entry are read on a thread of their own while the
// caller writes the last one, so that the source and the destination work at the same time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quillmere/scan.hpp"

namespace quillmere::recover_detail {

class ChunkPrefetch {
public:
    // Starts reading `chunks`, keeping at most `depth` chunks waiting, and asks for no chunk once `limit`
    // bytes have been read (what the caller keeps). `chunks` is used by the reading thread alone until
    // this object is destroyed.
    ChunkPrefetch(ByteChunks& chunks, std::uint64_t limit, std::size_t depth = 2);
    ChunkPrefetch(const ChunkPrefetch&) = delete;
    ChunkPrefetch& operator=(const ChunkPrefetch&) = delete;
    // Stops reading (after the chunk being read, if any) and waits for the thread.
    ~ChunkPrefetch();

    // The next chunk in order, absent at the end; an error of the reader is thrown here, as it was
    // thrown, in its place in the sequence.
    std::optional<std::vector<std::byte>> next();

private:
    void run() noexcept;

    ByteChunks& chunks_;
    std::uint64_t limit_;
    std::size_t depth_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::byte>> ready_;
    std::exception_ptr error_;
    bool ended_ = false;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace quillmere::recover_detail
