// The carving finder: as the pass goes by, the start of every free cluster is shown to the carvers, and
// where one recognises its format the start is walked by its carver on a worker thread, reading the file
// again from the volume right behind the pass. Once the pass is over the walks are weighed in volume
// order: a start inside a file already carved (a thumbnail inside a photo, a picture inside a document) or
// in clusters a listed entry claims is not listed.
#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "quillmere/deep/carve.hpp"
#include "quillmere/deep/carve_walks.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view MAP_UNREAD_WARNING =
    "The allocation map could not be read, so carving looked at every cluster, today's files' too.";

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

// The clusters where a carved file's second piece may lie: free ones that no listed entry claims and that
// do not begin a file of their own.
class FreeJoinSpace final : public JoinSpace {
public:
    FreeJoinSpace(const FreeSpace& space, std::vector<ByteRange> claimed)
        : space_(space), claimed_(std::move(claimed)) {}

    [[nodiscard]] std::uint64_t cluster_size() const override { return space_.cluster_size; }
    [[nodiscard]] bool may_continue(BlockSource& source, std::uint64_t offset) const override {
        if (offset >= space_.volume_end || !space_.is_free_at(offset) || inside(claimed_, offset)) {
            return false;
        }
        std::array<std::byte, HEAD_BYTES> head{};
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(HEAD_BYTES, space_.volume_end - offset));
        try {
            source.read_into(offset, std::span(head).first(length));
        } catch (const std::system_error&) {
            return false; // an unreadable cluster holds no piece the walk could check
        }
        const ByteView seen = ByteView(head).first(length);
        return std::none_of(carvers().begin(), carvers().end(),
                            [&](const Carver* carver) { return carver->recognises(seen); });
    }
    [[nodiscard]] const std::vector<ByteRange>& claimed() const { return claimed_; }

private:
    const FreeSpace& space_;
    std::vector<ByteRange> claimed_;
};

// The second pieces of the files kept so far, sorted by where they begin: a start inside one belongs to
// that file. (First pieces need no list: they are kept in volume order.)
class SecondPieces {
public:
    void add(std::uint64_t begin, std::uint64_t end) {
        pieces_.insert(std::ranges::upper_bound(pieces_, begin, {}, &ByteRange::begin), {begin, end});
    }
    [[nodiscard]] bool hold(std::uint64_t offset) const { return inside(pieces_, offset); }

private:
    std::vector<ByteRange> pieces_;
};

std::uint64_t second_piece_start(const Walk& walk) {
    return walk.offset + walk.carved->second_at + walk.carved->gap;
}

class CarvingFinder final : public Finder {
public:
    CarvingFinder(FileSystem file_system, BlockSource& source, const ReaderScan& listed)
        : file_system_(file_system), source_(source), space_(read_free_space(file_system, source)),
          joins_(space_, claimed_ranges(listed, space_)),
          walks_(source, space_.volume_end, joins_.claimed(), &joins_) {}

    [[nodiscard]] std::uint64_t start() const override { return space_.heap_start; }
    [[nodiscard]] std::uint64_t unit() const override { return space_.cluster_size; }
    [[nodiscard]] std::uint64_t found() const override { return walks_.count(); }
    // Only free clusters are carved: clusters in use need not be read for it.
    [[nodiscard]] std::uint64_t not_needed(std::uint64_t offset, std::uint64_t length) const override {
        return space_.not_free_from(offset, length);
    }

    void look_at(std::uint64_t offset, ByteView block) override {
        const auto step = static_cast<std::size_t>(space_.cluster_size);
        for (std::size_t at = 0; at < block.size(); at += step) {
            // A start in clusters a listed entry claims is never kept: it is not even handed to the walks.
            if (!space_.is_free_at(offset + at) || inside(joins_.claimed(), offset + at)) {
                continue;
            }
            const ByteView head = block.subspan(at, std::min(HEAD_BYTES, block.size() - at));
            for (const Carver* carver : carvers()) {
                if (carver->recognises(head)) {
                    walks_.add(offset + at, *carver);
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
        const bool stopped = cancel && cancel();
        std::vector<Walk> walks = walks_.take(stopped);
        const std::vector<ByteRange> claimed = claimed_ranges(listed, space_);
        std::uint64_t carved_end = 0; // the end of the first piece of the last file kept
        SecondPieces second_pieces;
        for (Walk& walk : walks) {
            if (walk.offset < carved_end || inside(claimed, walk.offset) || second_pieces.hold(walk.offset)) {
                continue;
            }
            if (!walk.walked) {
                if (stopped || (cancel && cancel())) {
                    result.stats.cancelled = true;
                    break;
                }
                walk = walk_start(source_, space_.volume_end, walk.offset, *walk.carver, &joins_);
            }
            if (!walk.failure && walk.carved && walk.carved->gap != 0 &&
                second_pieces.hold(second_piece_start(walk))) {
                // Another file kept already goes on in those clusters: a cluster holds one file's bytes.
                walk = walk_start(source_, space_.volume_end, walk.offset, *walk.carver, nullptr);
            }
            if (walk.failure) {
                std::rethrow_exception(walk.failure);
            }
            ++result.stats.records_seen;
            if (!walk.carved || walk.carved->length == 0) {
                continue; // a start that does not check is junk
            }
            const Carved& carved = *walk.carved;
            carved_end = walk.offset + (carved.gap != 0 ? carved.second_at : carved.length);
            if (carved.gap != 0) {
                const std::uint64_t second = second_piece_start(walk);
                second_pieces.add(second, second + (carved.length - carved.second_at));
            }
            result.entries.push_back(carved_entry(file_system_, *walk.carver, walk.offset, *walk.carved));
            ++result.stats.deleted_found;
            result.stats.count_status(walk.carved->status);
        }
        number_duplicates(result.entries);
        return result;
    }

private:
    FileSystem file_system_;
    BlockSource& source_;
    FreeSpace space_;
    FreeJoinSpace joins_;
    CandidateWalks walks_; // last: its workers read through everything above
};

} // namespace

std::unique_ptr<Finder> make_carving_finder(FileSystem file_system, BlockSource& source,
                                            const ReaderScan& listed) {
    return std::make_unique<CarvingFinder>(file_system, source, listed);
}

} // namespace quillmere::deep
