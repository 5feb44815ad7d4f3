// One pass over the allocation tables before the walk: the free map of the first copy, how many entries the
// second copy disagrees in, and the clusters that two chains lead into. A sound volume keeps its copies
// equal and every cluster in at most one chain; a scan that says nothing of either kind of damage would
// let the user trust grades taken from a table that is not what it should be.
#include <algorithm>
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
    // Only a second copy that lies wholly in the source is compared: a cut image says so on its own.
    const std::uint64_t second = geometry.fat_offset() + SECOND_COPY * geometry.fat_bytes();
    const bool compare =
        geometry.num_fats > SECOND_COPY && source.size() >= second && source.size() - second >= total;
    TableSurvey survey;
    const auto bytes = static_cast<std::size_t>((entries + 7) / 8);
    survey.free_map.assign(bytes, 0);
    survey.pointed.assign(bytes, 0);
    survey.compared = compare;
    const auto theirs = std::make_unique_for_overwrite<std::byte[]>(
        static_cast<std::size_t>(std::min(FREE_MAP_CHUNK, total)));
    const auto visit = [&](std::uint64_t done, ByteView piece) {
        const std::span<std::byte> copy(theirs.get(), piece.size());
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
    };
    if (!read_table_chunks(source, geometry, cancel, visit)) {
        return std::nullopt;
    }
    return survey;
}

} // namespace quillmere::fat32
