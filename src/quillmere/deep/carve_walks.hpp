// The walks of the carving candidates, run on worker threads while the pass goes on: a walk needs only
// the volume's bytes, so the workers walk each start as soon as the pass has seen it, a little behind the
// pass, where the bytes are still in the system's cache. Which walks are kept is decided afterwards, in
// the order of the starts, exactly as if they had been walked one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep {

// A stretch of volume bytes, [begin, end).
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// True when `offset` lies in one of `ranges` (sorted, not overlapping).
bool inside(const std::vector<ByteRange>& ranges, std::uint64_t offset);

// One start and what its walk gave.
struct Walk {
    std::uint64_t offset = 0;
    const Carver* carver = nullptr;
    bool walked = false;          // false: left for later (cancelled, or inside a file already walked)
    std::optional<Carved> carved; // absent: the start did not check
    std::exception_ptr failure;   // what the walk threw, if it did
};

// Walks one start, to the volume's end at most; a carver may look for a second piece in `joins`.
Walk walk_start(BlockSource& source, std::uint64_t volume_end, std::uint64_t offset, const Carver& carver,
                const JoinSpace* joins);

class CandidateWalks {
public:
    // `skipped`: the starts no walk is needed for (clusters the ordinary scan's entries claim).
    CandidateWalks(BlockSource& source, std::uint64_t volume_end, std::vector<ByteRange> skipped,
                   const JoinSpace* joins);
    ~CandidateWalks();
    CandidateWalks(const CandidateWalks&) = delete;
    CandidateWalks& operator=(const CandidateWalks&) = delete;
    CandidateWalks(CandidateWalks&&) = delete;
    CandidateWalks& operator=(CandidateWalks&&) = delete;

    // A start the pass has seen, in volume order. Waits while the walks lag far behind the pass, so that
    // they read what the pass has just read and the waiting starts stay few.
    void add(std::uint64_t offset, const Carver& carver);
    [[nodiscard]] std::uint64_t count() const;

    // Every start with its walk, in order, once the workers have ended: all of them walked unless
    // `stop_early` was asked for, which ends the walks at once.
    std::vector<Walk> take(bool stop_early);

private:
    void work();
    [[nodiscard]] bool lagging(std::uint64_t offset) const;

    BlockSource& source_;
    std::uint64_t volume_end_;
    std::vector<ByteRange> skipped_;
    const JoinSpace* joins_;
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::condition_variable progressed_;
    std::deque<Walk> walks_;
    std::size_t next_ = 0;             // the first start no worker has taken
    std::uint64_t walked_until_ = 0;   // the end of the furthest file walked
    bool closed_ = false;              // no more starts come
    bool stopping_ = false;            // the walks end at once
    std::vector<std::thread> workers_; // last: they use everything above
};

} // namespace quillmere::deep
