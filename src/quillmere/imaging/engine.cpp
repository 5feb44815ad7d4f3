// The imaging engine: good areas first, in large reads; then the failed areas from their edges inwards,
// sector by sector; then the bad sectors again. Every step is recorded in the map, so a run stopped at any
// read resumes from the map alone.
#include <algorithm>
#include <new>

#include "quillmere/imaging.hpp"

namespace quillmere {

namespace {

// The forward pass never skips more than this share of the source at once.
constexpr std::uint64_t MAX_SKIP_DIVISOR = 100;
// Progress figures are worked out at most this often (they walk the whole map).
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{100};
// Reads are made into memory aligned for unbuffered devices.
constexpr std::size_t BUFFER_ALIGNMENT = 4096;

class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<std::byte*>(::operator new[](size, std::align_val_t(BUFFER_ALIGNMENT)))),
          size_(size) {}
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() { ::operator delete[](data_, std::align_val_t(BUFFER_ALIGNMENT)); }
    [[nodiscard]] std::span<std::byte> first(std::uint64_t size) const {
        return {data_, static_cast<std::size_t>(std::min<std::uint64_t>(size, size_))};
    }

private:
    std::byte* data_;
    std::size_t size_;
};

bool all_zero(std::span<const std::byte> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

std::uint64_t round_down(std::uint64_t value, std::uint64_t step) {
    return value / step * step;
}

class ImagingRun {
public:
    ImagingRun(ImagingSource& source, ImagingOutput& output, RescueMap& map, const ImagingOptions& options,
               const MapSaveFn& save, const ImagingProgressFn& progress, const CancelFn& cancel)
        : source_(source), output_(output), map_(map), options_(options), save_(save), progress_(progress),
          cancel_(cancel), sector_(std::max<std::uint64_t>(source.sector_size(), 1)),
          block_(std::max(round_down(options.copy_block, sector_), sector_)),
          first_skip_(std::max(round_down(options.first_skip, sector_), sector_)),
          max_skip_(std::max(round_down(map.size() / MAX_SKIP_DIVISOR, sector_), first_skip_)),
          buffer_(static_cast<std::size_t>(block_)), started_(options.clock()), last_save_(started_),
          last_success_(started_), rescued_at_start_(map.bytes_with(BlockStatus::finished)) {}

    ImagingResult run() {
        try {
            run_phases();
        } catch (...) {
            save_now(); // whatever stopped the run, the map keeps what was copied
            throw;
        }
        if (!cancelled_) {
            map_.phase = CopyPhase::finished;
            map_.current_pos = 0;
            map_.pass = 1;
        }
        save_now();
        report(true);
        return {cancelled_, map_.bytes_with(BlockStatus::finished), map_.bad_bytes(), map_.bad_areas()};
    }

private:
    void run_phases() {
        const CopyPhase resumed = map_.phase;
        const unsigned resumed_pass = map_.pass;
        if (resumed == CopyPhase::copying && resumed_pass <= 1) {
            copy_pass(1, map_.current_pos);
        }
        copy_pass(2, 0);
        trim();
        scrape();
        const unsigned first_retry = resumed == CopyPhase::retrying ? resumed_pass : 1;
        for (unsigned pass = first_retry; pass <= options_.retries && !cancelled_; ++pass) {
            retry(pass);
        }
    }

    // Pass 1 skips ahead after a failed or slow read, the skip doubling while reads keep failing; pass 2
    // reads what pass 1 skipped, without skipping.
    void copy_pass(unsigned pass, std::uint64_t from) {
        begin_phase(CopyPhase::copying, pass);
        std::uint64_t skip = first_skip_;
        std::uint64_t pos = from;
        while (auto block = map_.next_with(BlockStatus::non_tried, pos)) {
            pos = block->pos;
            const std::uint64_t end = block->pos + block->size;
            while (pos < end) {
                if (stop_requested()) {
                    return;
                }
                map_.current_pos = pos;
                const std::uint64_t size = std::min(block_ - pos % block_, end - pos);
                const auto read_started = options_.clock();
                const bool ok = read_and_keep(pos, size, BlockStatus::non_trimmed);
                const bool slow = options_.clock() - read_started > options_.slow_read;
                pos += size;
                if (ok && !slow) {
                    skip = first_skip_;
                } else if (pass == 1) {
                    pos = std::min(end, pos + skip);
                    skip = std::min(skip * 2, max_skip_);
                }
            }
        }
    }

    // Reads each failed area from both edges inwards until a sector fails there; what lies between is
    // left for scraping.
    void trim() {
        begin_phase(CopyPhase::trimming, 1);
        std::uint64_t pos = 0;
        while (auto block = map_.next_with(BlockStatus::non_trimmed, pos)) {
            std::uint64_t low = block->pos;
            std::uint64_t high = block->pos + block->size;
            bool failed = false;
            while (low < high && !failed && !stop_requested()) {
                const std::uint64_t size = sector_after(low, high);
                failed = !read_and_keep(low, size, BlockStatus::bad);
                low += size;
            }
            failed = false;
            while (low < high && !failed && !stop_requested()) {
                const std::uint64_t size = sector_before(high, low);
                failed = !read_and_keep(high - size, size, BlockStatus::bad);
                high -= size;
            }
            if (cancelled_) {
                return;
            }
            if (low < high) {
                map_.mark(low, high - low, BlockStatus::non_scraped);
            }
            pos = block->pos + block->size;
        }
    }

    void scrape() {
        begin_phase(CopyPhase::scraping, 1);
        std::uint64_t pos = 0;
        while (auto block = map_.next_with(BlockStatus::non_scraped, pos)) {
            read_sectors_forward(*block, BlockStatus::bad);
            if (cancelled_) {
                return;
            }
            pos = block->pos + block->size;
        }
    }

    // Odd passes run backwards: a drive that failed reading forwards sometimes reads the other way.
    void retry(unsigned pass) {
        begin_phase(CopyPhase::retrying, pass);
        if (pass % 2 == 0) {
            std::uint64_t pos = 0;
            while (auto block = map_.next_with(BlockStatus::bad, pos)) {
                read_sectors_forward(*block, BlockStatus::bad);
                if (cancelled_) {
                    return;
                }
                pos = block->pos + block->size;
            }
            return;
        }
        std::uint64_t before = map_.size();
        while (auto block = map_.previous_with(BlockStatus::bad, before)) {
            std::uint64_t high = block->pos + block->size;
            while (high > block->pos && !stop_requested()) {
                const std::uint64_t size = sector_before(high, block->pos);
                map_.current_pos = high;
                read_and_keep(high - size, size, BlockStatus::bad);
                high -= size;
            }
            if (cancelled_) {
                return;
            }
            before = block->pos;
        }
    }

    void read_sectors_forward(const MapBlock& block, BlockStatus on_failure) {
        const std::uint64_t end = block.pos + block.size;
        for (std::uint64_t pos = block.pos; pos < end && !stop_requested();) {
            const std::uint64_t size = sector_after(pos, end);
            map_.current_pos = pos;
            read_and_keep(pos, size, on_failure);
            pos += size;
        }
    }

    // The sector that holds `pos`, cut to end at `limit` at the latest.
    [[nodiscard]] std::uint64_t sector_after(std::uint64_t pos, std::uint64_t limit) const {
        return std::min(round_down(pos, sector_) + sector_, limit) - pos;
    }
    // The sector that holds the byte before `end`, cut to begin at `limit` at the earliest.
    [[nodiscard]] std::uint64_t sector_before(std::uint64_t end, std::uint64_t limit) const {
        return end - std::max(round_down(end - 1, sector_), limit);
    }

    // Reads `size` bytes at `pos`; on success writes them (an all-zero block is left as the hole it
    // already is) and marks them finished, else marks them `on_failure`.
    bool read_and_keep(std::uint64_t pos, std::uint64_t size, BlockStatus on_failure) {
        const std::span<std::byte> bytes = buffer_.first(size);
        const ReadOutcome outcome = source_.read(pos, bytes);
        if (outcome == ReadOutcome::ok) {
            if (!all_zero(bytes)) {
                output_.write_at(pos, bytes);
            }
            map_.mark(pos, size, BlockStatus::finished);
            last_success_ = options_.clock();
        } else {
            map_.mark(pos, size, on_failure);
        }
        after_read();
        return outcome == ReadOutcome::ok;
    }

    void after_read() {
        const auto now = options_.clock();
        if (now - last_save_ >= options_.save_interval) {
            save_now();
        }
        report(false);
    }

    void begin_phase(CopyPhase phase, unsigned pass) {
        if (cancelled_) {
            return;
        }
        if (map_.phase != phase || map_.pass != pass) {
            map_.phase = phase;
            map_.pass = pass;
            map_.current_pos = 0;
            save_now();
        }
    }

    bool stop_requested() {
        cancelled_ = cancelled_ || cancel_();
        return cancelled_;
    }

    void save_now() {
        output_.flush_to_disk(); // the map must never claim bytes that are not on the disk yet
        save_(map_);
        last_save_ = options_.clock();
    }

    void report(bool always) {
        const auto now = options_.clock();
        if (!always && now - last_report_ < PROGRESS_INTERVAL) {
            return;
        }
        last_report_ = now;
        ImagingProgress figures;
        figures.size = map_.size();
        figures.rescued = map_.bytes_with(BlockStatus::finished);
        figures.bad_bytes = map_.bad_bytes();
        figures.bad_areas = map_.bad_areas();
        figures.position = map_.current_pos;
        figures.phase = map_.phase;
        figures.pass = map_.pass;
        const double seconds = std::chrono::duration<double>(now - started_).count();
        figures.bytes_per_second =
            seconds > 0 ? static_cast<double>(figures.rescued - rescued_at_start_) / seconds : 0;
        figures.since_last_success = std::chrono::duration_cast<std::chrono::seconds>(now - last_success_);
        progress_(figures);
    }

    ImagingSource& source_;
    ImagingOutput& output_;
    RescueMap& map_;
    const ImagingOptions& options_;
    const MapSaveFn& save_;
    const ImagingProgressFn& progress_;
    const CancelFn& cancel_;
    std::uint64_t sector_;
    std::uint64_t block_;
    std::uint64_t first_skip_;
    std::uint64_t max_skip_;
    AlignedBuffer buffer_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point last_save_;
    std::chrono::steady_clock::time_point last_success_;
    std::chrono::steady_clock::time_point last_report_{};
    std::uint64_t rescued_at_start_;
    bool cancelled_ = false;
};

} // namespace

ImagingResult image_source(ImagingSource& source, ImagingOutput& output, RescueMap& map,
                           const ImagingOptions& options, const MapSaveFn& save,
                           const ImagingProgressFn& progress, const CancelFn& cancel) {
    if (map.size() != source.size()) {
        throw std::invalid_argument("the map and the source differ in size");
    }
    return ImagingRun(source, output, map, options, save, progress, cancel).run();
}

} // namespace quillmere
