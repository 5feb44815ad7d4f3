// The carving finder: as the pass goes by, the start of every free cluster is shown to the carvers, and
// where one recognises its format the offset is kept. Once the pass is over, each kept start is walked by
// its carver, reading the file again from the volume: a start inside a file already carved (a thumbnail
// inside a photo, a picture inside a document) or in clusters a listed entry claims is not walked.
#include <algorithm>
#include <utility>

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view MAP_UNREAD_WARNING =
    "The allocation map could not be read, so carving looked at every cluster, today's files' too.";

struct Candidate {
    std::uint64_t offset = 0;
    const Carver* carver = nullptr;
};

struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The volume bytes of the free clusters the listed entries claim as their data, sorted and merged.
std::vector<ByteRange> claimed_ranges(const ReaderScan& listed, const FreeSpace& space) {
    std::vector<ByteRange> ranges;
    if (!listed.layout) {
        return ranges;
    }
    const ScanLayout& layout = *listed.layout;
    for (const EntryLayout& place : layout.entries) {
        const std::size_t end = std::min(place.free_end, layout.free_extents.size());
        for (std::size_t index = place.free_begin; index < end; ++index) {
            const ClusterExtent& extent = layout.free_extents[index];
            if (extent.first < space.first_cluster) {
                continue;
            }
            const auto begin = checked_mul(extent.first - space.first_cluster, space.cluster_size);
            const auto length = checked_mul(extent.count, space.cluster_size);
            const auto from = begin ? checked_add(*begin, space.heap_start) : std::nullopt;
            const auto to = from && length ? checked_add(*from, *length) : std::nullopt;
            if (to) {
                ranges.push_back({*from, *to});
            }
        }
    }
    std::ranges::sort(ranges, {}, &ByteRange::begin);
    std::vector<ByteRange> merged;
    for (const ByteRange& range : ranges) {
        if (!merged.empty() && range.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, range.end);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

bool inside(const std::vector<ByteRange>& ranges, std::uint64_t offset) {
    const auto after = std::ranges::upper_bound(ranges, offset, {}, &ByteRange::begin);
    return after != ranges.begin() && offset < std::prev(after)->end;
}

// Gives the second and later entries of one name in one folder a counter: "name (2).jpg".
void number_duplicates(std::vector<DeletedEntry>& entries) {
    std::vector<std::size_t> order(entries.size());
    for (std::size_t index = 0; index < order.size(); ++index) {
        order[index] = index;
    }
    const auto key = [&entries](std::size_t index) {
        return std::pair<const std::string&, const std::string&>(entries[index].folder, entries[index].name);
    };
    std::ranges::stable_sort(order, {}, key);
    std::size_t same = 1;
    for (std::size_t at = 1; at < order.size(); ++at) {
        if (key(order[at]) != key(order[at - 1])) {
            same = 1;
            continue;
        }
        ++same;
        std::string& name = entries[order[at]].name;
        const std::size_t dot = name.rfind('.');
        const std::string counter = " (" + std::to_string(same) + ")";
        name.insert(dot == std::string::npos ? name.size() : dot, counter);
    }
}

class CarvingFinder final : public Finder {
public:
    CarvingFinder(FileSystem file_system, BlockSource& source)
        : file_system_(file_system), source_(source), space_(read_free_space(file_system, source)) {}

    [[nodiscard]] std::uint64_t start() const override { return space_.heap_start; }
    [[nodiscard]] std::uint64_t unit() const override { return space_.cluster_size; }
    [[nodiscard]] std::uint64_t found() const override { return candidates_.size(); }
    // Only free clusters are carved: clusters in use need not be read for it.
    [[nodiscard]] std::uint64_t not_needed(std::uint64_t offset, std::uint64_t length) const override {
        return space_.not_free_from(offset, length);
    }

    void look_at(std::uint64_t offset, ByteView block) override {
        const auto step = static_cast<std::size_t>(space_.cluster_size);
        for (std::size_t at = 0; at < block.size(); at += step) {
            if (!space_.is_free_at(offset + at)) {
                continue;
            }
            const ByteView head = block.subspan(at, std::min(HEAD_BYTES, block.size() - at));
            for (const Carver* carver : carvers()) {
                if (carver->recognises(head)) {
                    candidates_.push_back({.offset = offset + at, .carver = carver});
                    break;
                }
            }
        }
    }

    ReaderScan finish(const ReaderScan& listed, const CancelFn& cancel) override {
        ReaderScan result;
        if (!space_.map_read) {
            result.stats.warnings.emplace_back(MAP_UNREAD_WARNING);
        }
        const std::vector<ByteRange> claimed = claimed_ranges(listed, space_);
        std::uint64_t carved_end = 0;
        for (const Candidate& candidate : candidates_) {
            if (cancel && cancel()) {
                result.stats.cancelled = true;
                break;
            }
            if (candidate.offset < carved_end || inside(claimed, candidate.offset)) {
                continue;
            }
            ++result.stats.records_seen;
            const std::uint64_t room =
                space_.volume_end > candidate.offset ? space_.volume_end - candidate.offset : 0;
            CarveReader reader(source_, candidate.offset, room);
            const std::optional<Carved> carved = candidate.carver->carve(reader);
            if (!carved || carved->length == 0) {
                continue; // a start that does not check is junk
            }
            carved_end = candidate.offset + carved->length;
            result.entries.push_back(
                carved_entry(file_system_, *candidate.carver, candidate.offset, *carved));
            ++result.stats.deleted_found;
            result.stats.count_status(carved->status);
        }
        number_duplicates(result.entries);
        return result;
    }

private:
    FileSystem file_system_;
    BlockSource& source_;
    FreeSpace space_;
    std::vector<Candidate> candidates_;
};

} // namespace

std::unique_ptr<Finder> make_carving_finder(FileSystem file_system, BlockSource& source) {
    return std::make_unique<CarvingFinder>(file_system, source);
}

} // namespace quillmere::deep
