// Imaging a failing drive: the rescue map that records which areas of the source were copied, and the
// engine that copies good areas first and comes back for the rest.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere {

// ---------------------------------------------------------------------------------------------------------
// The rescue map, in the text format that the common rescue tools read and write.

// What is known of one block of the source. The values are the format's own characters.
enum class BlockStatus : char {
    non_tried = '?',
    non_trimmed = '*',
    non_scraped = '/',
    bad = '-',
    finished = '+',
};

// The phase a copy was in when its map was saved. The values are the format's own characters.
enum class CopyPhase : char {
    copying = '?',
    trimming = '*',
    scraping = '/',
    retrying = '-',
    filling = 'F',
    generating = 'G',
    finished = '+',
};

struct MapBlock {
    std::uint64_t pos = 0;
    std::uint64_t size = 0;
    BlockStatus status = BlockStatus::non_tried;
    friend bool operator==(const MapBlock&, const MapBlock&) = default;
};

// A map that cannot be trusted for this source; what() is the sentence that says why.
class MapError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The state of every byte of a source: contiguous blocks from 0 to the source's size, neighbours never of
// the same status.
class RescueMap {
public:
    // A map of a source of `size` bytes of which nothing was tried yet.
    explicit RescueMap(std::uint64_t size);

    // Reads a map written by us or by another rescue tool and checks it against the source's size. A map
    // that is not in the format, overlaps itself, leaves a gap or does not cover exactly `source_size`
    // bytes throws MapError.
    static RescueMap parse(std::string_view text, std::uint64_t source_size);

    // The map as text, beginning with `heading` (comment lines, each starting with "# ").
    [[nodiscard]] std::string to_text(std::string_view heading = {}) const;

    // Gives `size` bytes from `pos` the status `status`; the range must lie inside the map.
    void mark(std::uint64_t pos, std::uint64_t size, BlockStatus status);

    // The first block of `status` that ends after `from`, cut to begin at `from` at the earliest.
    [[nodiscard]] std::optional<MapBlock> next_with(BlockStatus status, std::uint64_t from) const;
    // The last block of `status` that begins before `before`, cut to end at `before` at the latest.
    [[nodiscard]] std::optional<MapBlock> previous_with(BlockStatus status, std::uint64_t before) const;

    [[nodiscard]] std::uint64_t bytes_with(BlockStatus status) const;
    [[nodiscard]] std::size_t blocks_with(BlockStatus status) const;
    // The blocks not yet finished, and bad areas counted as one however their sectors were marked.
    [[nodiscard]] std::uint64_t bad_bytes() const;
    [[nodiscard]] std::size_t bad_areas() const;

    [[nodiscard]] const std::vector<MapBlock>& blocks() const { return blocks_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }

    std::uint64_t current_pos = 0;
    CopyPhase phase = CopyPhase::copying;
    unsigned pass = 1;

    friend bool operator==(const RescueMap&, const RescueMap&) = default;

private:
    RescueMap() = default;
    [[nodiscard]] std::size_t index_of(std::uint64_t pos) const;
    void merge_around(std::size_t index);

    std::vector<MapBlock> blocks_;
    std::uint64_t size_ = 0;
};

// The map file that belongs beside an image: "OUTPUT.map".
std::string default_map_path(std::string_view output_path);

// ---------------------------------------------------------------------------------------------------------
// The imaging engine.

// How one read of the source ended.
enum class ReadOutcome {
    ok,
    failed,    // the device reported an error
    timed_out, // no answer within the read's time bound: treated as a failure
};

// The source of a copy as the engine sees it. Reads are by position; an implementation bounds how long a
// read may take.
class ImagingSource {
public:
    virtual ~ImagingSource() = default;
    // Fills all of `out` from `offset` (which lies inside the source) or says why it could not.
    virtual ReadOutcome read(std::uint64_t offset, std::span<std::byte> out) = 0;
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    // The smallest unit the device reads or fails: the step of trimming and scraping.
    [[nodiscard]] virtual std::uint64_t sector_size() const = 0;
};

// Where the rescued bytes go: positioned writes into an image as long as the source.
class ImagingOutput {
public:
    virtual ~ImagingOutput() = default;
    virtual void write_at(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
    // Pushes what was written to the disk, so that a saved map never claims bytes that were lost.
    virtual void flush_to_disk() = 0;
};

// Figures a person can follow during hours of work.
struct ImagingProgress {
    std::uint64_t size = 0;
    std::uint64_t rescued = 0;
    std::uint64_t bad_bytes = 0;
    std::size_t bad_areas = 0;
    std::uint64_t position = 0;
    CopyPhase phase = CopyPhase::copying;
    unsigned pass = 1;
    double bytes_per_second = 0;               // over the run so far
    std::chrono::seconds since_last_success{}; // since the last read that gave bytes
};

using ImagingProgressFn = std::function<void(const ImagingProgress&)>;
// Saves the map; called at least every `save_interval`, at every phase change and at the end.
using MapSaveFn = std::function<void(const RescueMap&)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct ImagingOptions {
    unsigned retries = 1;
    std::uint64_t copy_block = std::uint64_t{1} << 20; // the forward pass's read size (a sector multiple)
    std::uint64_t first_skip = std::uint64_t{64} << 10;
    // A read slower than this is kept but moves the copy ahead, as a failure does: a weak area is left
    // for the later passes.
    std::chrono::milliseconds slow_read{2000};
    std::chrono::seconds save_interval{30};
    Clock clock = [] { return std::chrono::steady_clock::now(); };
};

struct ImagingResult {
    bool cancelled = false;
    std::uint64_t rescued = 0;
    std::uint64_t bad_bytes = 0;
    std::size_t bad_areas = 0;
};

// Copies `source` into `output` as `map` says is still to do, updating `map` as it goes: a forward pass
// in large reads that skips ahead (the skip doubling) past failed and slow areas, then trimming of the
// failed areas from both ends, scraping sector by sector, and `options.retries` passes over the bad
// sectors, alternating direction and starting in reverse. Unreadable bytes are left unwritten. Stops at
// the next read after `cancel` says so; the map then says where to resume.
ImagingResult image_source(ImagingSource& source, ImagingOutput& output, RescueMap& map,
                           const ImagingOptions& options, const MapSaveFn& save,
                           const ImagingProgressFn& progress, const CancelFn& cancel);

// An ImagingSource over a byte source that may hang: every read runs on a worker thread and the caller
// waits at most `time_bound`. A read that overruns is reported as timed out; its worker is abandoned
// (the device may hold it for minutes) and the next read gets a fresh one. After `max_abandoned` such
// workers the device is taken as dead and every further read fails at once.
class BoundedSource final : public ImagingSource {
public:
    BoundedSource(std::shared_ptr<BlockSource> source, std::uint64_t sector_size,
                  std::chrono::milliseconds time_bound, unsigned max_abandoned = 4);
    BoundedSource(const BoundedSource&) = delete;
    BoundedSource& operator=(const BoundedSource&) = delete;
    ~BoundedSource() override;

    ReadOutcome read(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return size_; }
    [[nodiscard]] std::uint64_t sector_size() const override { return sector_size_; }
    [[nodiscard]] unsigned abandoned() const { return abandoned_; }

private:
    struct Worker;
    std::shared_ptr<BlockSource> source_;
    std::uint64_t size_;
    std::uint64_t sector_size_;
    std::chrono::milliseconds time_bound_;
    unsigned max_abandoned_;
    unsigned abandoned_ = 0;
    std::shared_ptr<Worker> worker_;
};

// ---------------------------------------------------------------------------------------------------------
// An imaging run into files: the output image and its map.

// A run that cannot start or go on as asked; what() is the sentence that says why and what to do.
class ImagingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImagingFiles {
    std::string output;
    std::string map;
    std::string heading; // comment lines at the head of every saved map
};

// The longest map read back: far above the maps of real rescues.
inline constexpr std::size_t MAX_MAP_BYTES = std::size_t{256} << 20;

// Starts a copy into a new output with a new map, or resumes the one whose output and map both exist
// (a map made by another rescue tool resumes as well). An output without its map, a map without its
// output, and a map that does not fit the source are refused with ImagingError, before anything is read
// or written. The map is saved as the engine asks and on every way out.
ImagingResult image_to_files(ImagingSource& source, const ImagingFiles& files, const ImagingOptions& options,
                             const ImagingProgressFn& progress, const CancelFn& cancel);

} // namespace quillmere
