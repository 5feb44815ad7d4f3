#include "quillmere/deep/carve_walks.hpp"

#include <algorithm>
#include <iterator>

namespace quillmere::deep {

namespace {

// How far the walks may fall behind the pass: starts waiting, and volume bytes between the pass and the
// oldest waiting start. Both keep the bytes a walk reads in the system's cache, and the wait at the end of
// the pass short.
constexpr std::size_t MAX_WAITING_STARTS = 64;
constexpr std::uint64_t MAX_LAG_BYTES = std::uint64_t{64} << 20;
constexpr unsigned MAX_WORKERS = 4;

unsigned worker_count() {
    return std::clamp(std::thread::hardware_concurrency(), 1U, MAX_WORKERS);
}

} // namespace

bool inside(const std::vector<ByteRange>& ranges, std::uint64_t offset) {
    const auto after = std::ranges::upper_bound(ranges, offset, {}, &ByteRange::begin);
    return after != ranges.begin() && offset < std::prev(after)->end;
}

Walk walk_start(BlockSource& source, std::uint64_t volume_end, std::uint64_t offset, const Carver& carver,
                const JoinSpace* joins) {
    Walk walk{.offset = offset, .carver = &carver, .walked = true, .carved = {}, .failure = {}};
    try {
        const std::uint64_t room = volume_end > offset ? volume_end - offset : 0;
        CarveReader reader(source, offset, room);
        reader.allow_joins(joins);
        walk.carved = carver.carve(reader);
    } catch (...) {
        walk.failure = std::current_exception(); // handed on when the walks are taken
    }
    return walk;
}

CandidateWalks::CandidateWalks(BlockSource& source, std::uint64_t volume_end, std::vector<ByteRange> skipped,
                               const JoinSpace* joins)
    : source_(source), volume_end_(volume_end), skipped_(std::move(skipped)), joins_(joins) {
    const unsigned count = worker_count();
    workers_.reserve(count);
    for (unsigned index = 0; index < count; ++index) {
        workers_.emplace_back([this] { work(); });
    }
}

CandidateWalks::~CandidateWalks() {
    (void)take(true);
}

bool CandidateWalks::lagging(std::uint64_t offset) const {
    if (next_ == walks_.size()) {
        return false;
    }
    const std::uint64_t oldest = walks_[next_].offset;
    return walks_.size() - next_ >= MAX_WAITING_STARTS ||
           (offset > oldest && offset - oldest > MAX_LAG_BYTES);
}

void CandidateWalks::add(std::uint64_t offset, const Carver& carver) {
    std::unique_lock lock(mutex_);
    progressed_.wait(lock, [&] { return stopping_ || !lagging(offset); });
    walks_.push_back({.offset = offset, .carver = &carver, .walked = false, .carved = {}, .failure = {}});
    added_.notify_one();
}

std::uint64_t CandidateWalks::count() const {
    const std::lock_guard lock(mutex_);
    return walks_.size();
}

void CandidateWalks::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        added_.wait(lock, [&] { return stopping_ || closed_ || next_ < walks_.size(); });
        if (stopping_ || next_ == walks_.size()) {
            return;
        }
        Walk& walk = walks_[next_++]; // a deque keeps its elements in place as it grows
        progressed_.notify_all();
        // A start inside a file walked already, or in clusters a listed entry claims, is most likely not
        // kept: it is walked afterwards only if it turns out to be needed.
        if (walk.offset < walked_until_ || inside(skipped_, walk.offset)) {
            continue;
        }
        const std::uint64_t offset = walk.offset;
        const Carver& carver = *walk.carver;
        lock.unlock();
        Walk done = walk_start(source_, volume_end_, offset, carver, joins_);
        lock.lock();
        if (done.carved) {
            // The first piece only: starts between the pieces of a file may be files of their own.
            const Carved& carved = *done.carved;
            walked_until_ =
                std::max(walked_until_, offset + (carved.gap != 0 ? carved.second_at : carved.length));
        }
        walk = std::move(done);
    }
}

std::vector<Walk> CandidateWalks::take(bool stop_early) {
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
        stopping_ = stopping_ || stop_early;
    }
    added_.notify_all();
    progressed_.notify_all();
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
    const std::lock_guard lock(mutex_);
    std::vector<Walk> walks(std::make_move_iterator(walks_.begin()), std::make_move_iterator(walks_.end()));
    walks_.clear();
    next_ = 0;
    return walks;
}

} // namespace quillmere::deep
