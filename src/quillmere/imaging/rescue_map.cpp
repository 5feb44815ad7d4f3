// The rescue map's blocks: kept contiguous, sorted and merged, so that a map written back out is as short
// as the state it describes.
#include <algorithm>
#include <stdexcept>

#include "quillmere/imaging.hpp"

namespace quillmere {

// An empty source gets no block at all, since blocks of size 0 are not kept. Otherwise the single
// block begins at 0, so every position in the source has a block.
RescueMap::RescueMap(std::uint64_t size) : size_(size) {
    if (size > 0) {
        blocks_.push_back({0, size, BlockStatus::non_tried});
    }
}

// Needs at least one block, the first at 0; otherwise the subtraction below would wrap. With
// blocks at 0, 100 and 200, position 150 finds the one at 200 as the first beyond it and returns
// index 1. A position past the end gives the last block.
std::size_t RescueMap::index_of(std::uint64_t pos) const {
    // The last block that begins at or before `pos`.
    const auto after = std::upper_bound(blocks_.begin(), blocks_.end(), pos,
                                        [](std::uint64_t p, const MapBlock& block) { return p < block.pos; });
    return static_cast<std::size_t>(after - blocks_.begin()) - 1;
}

void RescueMap::merge_around(std::size_t index) {
    // The right neighbour goes first because erasing it leaves `index` valid; the left merge
    // removes the block at `index` itself.
    if (index + 1 < blocks_.size() && blocks_[index + 1].status == blocks_[index].status) {
        blocks_[index].size += blocks_[index + 1].size;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
    }
    if (index > 0 && blocks_[index - 1].status == blocks_[index].status) {
        blocks_[index - 1].size += blocks_[index].size;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

// Cuts the blocks at both ends of the range, replaces what lies between with one block, then
// merges it with its neighbours. Marking 20 to 50 in a single block of 100 gives sizes 20, 30 and
// 50.
void RescueMap::mark(std::uint64_t pos, std::uint64_t size, BlockStatus status) {
    if (size == 0) {
        return;
    }
    // Compares with the space left after `pos`, since pos + size could wrap.
    if (pos >= size_ || size > size_ - pos) {
        throw std::invalid_argument("a map range lies outside the source");
    }
    const std::uint64_t end = pos + size;
    // Split at both ends, so that the range is made of whole blocks.
    for (const std::uint64_t cut : {pos, end}) {
        // No block begins at the end of the source, and a cut there would create an empty tail.
        if (cut == size_) {
            continue;
        }
        const std::size_t i = index_of(cut);
        MapBlock& block = blocks_[i];
        if (block.pos != cut) {
            // The tail is worked out before the block shrinks, and the insertion comes last
            // because it may invalidate the reference `block`.
            const MapBlock tail{cut, block.pos + block.size - cut, block.status};
            block.size = cut - block.pos;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, tail);
        }
    }
    const std::size_t first = index_of(pos);
    std::size_t last = first;
    while (last < blocks_.size() && blocks_[last].pos < end) {
        ++last;
    }
    // Spares the first block, which is overwritten with the whole range.
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(first) + 1,
                  blocks_.begin() + static_cast<std::ptrdiff_t>(last));
    blocks_[first] = {pos, size, status};
    merge_around(first);
}

// Only the start is clipped: for a block at 100 of size 50, `from` 120 gives position 120 and size
// 30.
std::optional<MapBlock> RescueMap::next_with(BlockStatus status, std::uint64_t from) const {
    if (from >= size_) {
        return std::nullopt;
    }
    for (std::size_t i = index_of(from); i < blocks_.size(); ++i) {
        if (blocks_[i].status == status) {
            const std::uint64_t start = std::max(blocks_[i].pos, from);
            return MapBlock{start, blocks_[i].pos + blocks_[i].size - start, status};
        }
    }
    return std::nullopt;
}

// `before` is exclusive and clips the end: for a block at 100 of size 50, `before` 120 gives
// position 100 and size 20.
std::optional<MapBlock> RescueMap::previous_with(BlockStatus status, std::uint64_t before) const {
    if (before == 0 || blocks_.empty()) {
        return std::nullopt;
    }
    // The test comes before the decrement, so index 0 is still visited and the unsigned counter
    // ends the loop without being used after it wraps.
    for (std::size_t i = index_of(std::min(before, size_) - 1) + 1; i-- > 0;) {
        if (blocks_[i].status == status) {
            const std::uint64_t end = std::min(blocks_[i].pos + blocks_[i].size, before);
            return MapBlock{blocks_[i].pos, end - blocks_[i].pos, status};
        }
    }
    return std::nullopt;
}

std::uint64_t RescueMap::bytes_with(BlockStatus status) const {
    std::uint64_t total = 0;
    for (const MapBlock& block : blocks_) {
        total += block.status == status ? block.size : 0;
    }
    return total;
}

std::size_t RescueMap::blocks_with(BlockStatus status) const {
    return static_cast<std::size_t>(std::count_if(
        blocks_.begin(), blocks_.end(), [status](const MapBlock& b) { return b.status == status; }));
}

namespace {

bool is_failed(BlockStatus status) {
    return status == BlockStatus::non_trimmed || status == BlockStatus::non_scraped ||
           status == BlockStatus::bad;
}

} // namespace

std::uint64_t RescueMap::bad_bytes() const {
    std::uint64_t total = 0;
    for (const MapBlock& block : blocks_) {
        total += is_failed(block.status) ? block.size : 0;
    }
    return total;
}

// Touching blocks with different failed statuses count as one area: non_trimmed, bad, non_tried,
// bad makes 2.
std::size_t RescueMap::bad_areas() const {
    std::size_t areas = 0;
    bool inside = false;
    for (const MapBlock& block : blocks_) {
        const bool failed = is_failed(block.status);
        areas += failed && !inside ? 1 : 0;
        inside = failed;
    }
    return areas;
}

std::string default_map_path(std::string_view output_path) {
    return std::string(output_path) + ".map";
}

} // namespace quillmere
