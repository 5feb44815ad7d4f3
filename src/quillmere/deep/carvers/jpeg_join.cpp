// A photo written in two pieces: its coded data breaks where another file's clusters begin, and goes on in
// a later free cluster. The first piece ends at one of the last cluster boundaries before the break (the
// bytes after a boundary may still decode for a while before they break); the second begins at a free
// cluster after it that starts no file of its own. Each pair is tried by going on with the check from the
// last checkpoint before the boundary over the joined bytes; a join is kept only when the whole file then
// checks from start to end, exactly as a file in one piece must. The search is bounded in clusters and in
// bytes decoded, so that a photo that was simply cut short costs little.
#include "quillmere/deep/carvers/jpeg.hpp"

namespace quillmere::deep::jpeg {

namespace {

// The first piece may end at the last boundary before the break or the one before it.
constexpr std::uint64_t FIRST_PIECE_ENDS = 2;
// The second piece is looked for this many clusters after the first at most.
constexpr std::uint64_t MAX_GAP_CLUSTERS = 2048;
// Coded data decoded by failed tries, at most, before the search gives up.
constexpr std::uint64_t DECODE_BUDGET_BYTES = std::uint64_t{4} << 20;

// The last checkpoint whose loaded bits all lie before `end`.
const ScanCheckpoint* checkpoint_before(const ScanCheckpoints& checkpoints, std::uint64_t end) {
    const ScanCheckpoint* found = nullptr;
    for (const ScanCheckpoint& checkpoint : checkpoints.kept) {
        if (checkpoint.at <= end) {
            found = &checkpoint;
        }
    }
    return found;
}

} // namespace

std::optional<Carved> join_second_piece(CarveReader& reader, const ScanCheckpoints& checkpoints,
                                        std::uint64_t data, std::uint64_t broke_at, const Tables& tables,
                                        const std::vector<ScanComponent>& scan) {
    const JoinSpace* joins = reader.join_space();
    const std::uint64_t cluster = joins != nullptr ? joins->cluster_size() : 0;
    if (cluster == 0 || reader.place().joined()) {
        return std::nullopt;
    }
    const std::uint64_t volume_size = reader.source().size();
    std::uint64_t budget = DECODE_BUDGET_BYTES;
    const std::uint64_t last_boundary = broke_at / cluster * cluster;
    for (std::uint64_t back = 0; back < FIRST_PIECE_ENDS && back * cluster < last_boundary; ++back) {
        const std::uint64_t first_end = last_boundary - back * cluster;
        const ScanCheckpoint* from = checkpoint_before(checkpoints, first_end);
        if (first_end <= data || from == nullptr) {
            continue;
        }
        const std::uint64_t first_end_on_volume = reader.place().start + first_end;
        for (std::uint64_t step = 1; step <= MAX_GAP_CLUSTERS; ++step) {
            const std::uint64_t gap = step * cluster;
            const auto second = checked_add(first_end_on_volume, gap);
            if (!second || *second >= volume_size) {
                break;
            }
            if (!joins->may_continue(reader.source(), *second)) {
                continue;
            }
            CarveReader joined = reader.joined(first_end, gap);
            const ScanEnd end = resume_scan(joined, *from, tables, scan);
            if (end.broken.empty()) {
                std::optional<Carved> whole = jpeg_carver().carve(joined);
                if (whole && whole->status == EntryStatus::intact && whole->length > first_end) {
                    whole->second_at = first_end;
                    whole->gap = gap;
                    return whole;
                }
            }
            const std::uint64_t decoded = end.at > from->at ? end.at - from->at : 0;
            if (decoded >= budget) {
                return std::nullopt;
            }
            budget -= decoded;
        }
    }
    return std::nullopt;
}

} // namespace quillmere::deep::jpeg
