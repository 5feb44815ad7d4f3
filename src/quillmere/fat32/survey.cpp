// One pass over the allocation tables before the walk: the free map of the first copy, how many entries the
// second copy disagrees in, and the clusters that two chains lead into. A sound volume keeps its copies
// equal and every cluster in at most one chain; a scan that says nothing of either kind of damage would
// let the user trust grades taken from a table that is not what it should be.
#include <memory>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::uint64_t ENTRY_BYTES = 4;
constexpr std::uint64_t SECOND_COPY = 1;
// Entries 0 and 1 hold the media byte and the volume's flags, never a link.
constexpr std::uint64_t FIRST_LINK = 2;

void set_bit(FreeMap& map, std::uint64_t cluster) {
    map[static_cast<std::size_t>(cluster / 8)] |= static_cast<std::uint8_t>(1U << (cluster % 8));
}

bool bit_is_set(const FreeMap& map, std::uint64_t cluster) {
    return ((map[static_cast<std::size_t>(cluster / 8)] >> (cluster % 8)) & 1U) != 0;
}

std::uint32_t masked_entry(ByteView piece, std::size_t at) {
    return u32(piece, at) & FAT_MASK;
}

} // namespace

std::optional<TableSurvey> survey_tables(BlockSource& source, const Fat32Geometry& geometry,
                                         const CancelFn& cancel) {
    const std::uint64_t entries = geometry.total_clusters + 2;
    const std::uint64_t total = entries * ENTRY_BYTES;
    const std::uint64_t first = geometry.fat_offset();
    if (source.size() < first || source.size() - first < total) {
        throw Fat32Error("The allocation table is shorter than the boot sector says.");
    }
    // Only a second copy that lies wholly in the source is compared: a cut image says so on its own.
    const std::uint64_t second = first + SECOND_COPY * geometry.fat_bytes();
    const bool compare =
        geometry.num_fats > SECOND_COPY && source.size() >= second && source.size() - second >= total;
    TableSurvey survey;
    const auto bytes = static_cast<std::size_t>((entries + 7) / 8);
    survey.free_map.assign(bytes, 0);
    survey.pointed.assign(bytes, 0);
    survey.compared = compare;
    const auto chunk = static_cast<std::size_t>(std::min(FREE_MAP_CHUNK, total));
    const auto mine = std::make_unique_for_overwrite<std::byte[]>(chunk);
    const auto theirs = std::make_unique_for_overwrite<std::byte[]>(chunk);
    for (std::uint64_t done = 0; done < total;) {
        if (cancel && cancel()) {
            return std::nullopt;
        }
        const std::uint64_t want = std::min(FREE_MAP_CHUNK, total - done);
        const std::span<std::byte> piece(mine.get(), static_cast<std::size_t>(want));
        const std::span<std::byte> copy(theirs.get(), static_cast<std::size_t>(want));
        source.read_into(first + done, piece);
        if (compare) {
            source.read_into(second + done, copy);
        }
        for (std::size_t at = 0; at < piece.size(); at += ENTRY_BYTES) {
            const std::uint64_t cluster = (done + at) / ENTRY_BYTES;
            const std::uint32_t value = masked_entry(piece, at);
            survey.differing += compare && masked_entry(copy, at) != value ? 1 : 0;
            if (value == FAT_FREE) {
                set_bit(survey.free_map, cluster);
            } else if (geometry.cluster_in_range(value) && cluster >= FIRST_LINK) {
                if (bit_is_set(survey.pointed, value)) {
                    ++survey.joins;
                } else {
                    set_bit(survey.pointed, value);
                }
            }
        }
        done += want;
    }
    return survey;
}

} // namespace quillmere::fat32
