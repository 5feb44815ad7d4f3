// Where a deleted entry starts. The delete clears the chain, and Windows also clears the upper half of the
// start cluster: on a volume with more than 65535 clusters the low word alone allows several starts, and
// the list is narrowed by what can be proven (still free, a folder's "." entry, a file type's first
// bytes, the whole run the file needs still free). Without proof the location is unknown and nothing is
// read.
#include <algorithm>

#include "quillmere/fat32/internal.hpp"
#include "quillmere/signatures.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t DOT_ENTRY_BYTES = 64;
constexpr std::uint64_t HIGH_SHIFT = 16;

// Rounds up without adding to `size` first, which could overflow. With 4096-byte clusters, 4097
// bytes need 2 clusters and 0 bytes need none.
std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

// True when the run of `count` clusters from `first` lies on the volume.
bool run_in_range(const Fat32Geometry& geometry, std::uint64_t first, std::uint64_t count) {
    // A count of 0 is refused before the last cluster is worked out, as `first + 0 - 1` would name
    // the cluster before the run.
    return geometry.cluster_in_range(first) && count > 0 && geometry.cluster_in_range(first + count - 1);
}

std::vector<std::byte> cluster_head(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                                    std::size_t bytes) {
    return read_bytes(source, geometry.cluster_offset(cluster), bytes);
}

} // namespace

// An empty optional means the stored number is to be taken as it stands, not that no start is
// possible; resolve_start relies on this. A returned list is never empty and is in ascending
// order.
std::optional<std::vector<std::uint64_t>>
start_candidates(const Fat32Geometry& geometry, std::uint64_t stored, std::uint64_t size, bool is_folder) {
    const std::uint64_t highest = geometry.highest_cluster();
    // Nothing to guess in these cases: a number above 65535 still has its upper half, a volume
    // without clusters above 65535 never needed one, and an empty file has no data to find.
    if (stored > LOW_WORD_MAX || highest <= LOW_WORD_MAX || (size == 0 && !is_folder)) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> possible;
    possible.reserve(static_cast<std::size_t>((highest >> HIGH_SHIFT) + 1));
    // Tries every upper half the volume can have. With 200000 as the highest cluster and 5000
    // stored, the values are 5000, 70536, 136072 and 201608, and the last is dropped as out of
    // range.
    for (std::uint64_t high = 0; high <= (highest >> HIGH_SHIFT); ++high) {
        const std::uint64_t value = (high << HIGH_SHIFT) | stored;
        if (geometry.cluster_in_range(value)) {
            possible.push_back(value);
        }
    }
    if (possible.size() == 1 && possible.front() == stored) {
        return std::nullopt;
    }
    // A folder's slot records size 0, so only its first cluster can be asked for.
    const std::uint64_t run = is_folder ? 1 : clusters_for(size, geometry.cluster_size());
    std::vector<std::uint64_t> kept;
    kept.reserve(possible.size());
    for (std::uint64_t value : possible) {
        if (run_in_range(geometry, value, run)) {
            kept.push_back(value);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

// Tests run from cheap to dear, stopping once one start is left. When `by_type` is given and the
// file type is known, the last step is handed over: the start and the note come back empty, the
// list holds at least two candidates, and the caller must finish the narrowing.
StartResolution resolve_start(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t stored,
                              std::uint64_t size, bool is_folder, FatCache* cache, const FreeMap* free_map,
                              std::string_view extension, std::vector<StartCandidate>* by_type) {
    auto candidates = start_candidates(geometry, stored, size, is_folder);
    if (!candidates) {
        return {stored, ""};
    }
    // With the map, no test reads the table; without it, each goes through is_free and the cache.
    const auto free = [&](std::uint64_t cluster) {
        return free_map != nullptr ? map_says_free(*free_map, cluster)
                                   : is_free(source, geometry, cluster, cache);
    };
    std::vector<std::uint64_t> left;
    for (std::uint64_t cluster : *candidates) {
        if (free(cluster)) {
            left.push_back(cluster);
        }
    }
    if (is_folder && left.size() > 1) {
        // Done only when several are left, because it reads each candidate. It may remove them
        // all, which ends as unknown below.
        std::erase_if(left, [&](std::uint64_t cluster) { return !names_itself(source, geometry, cluster); });
    }
    if (left.size() == 1) {
        return {left.front(), std::string(NOTE_HIGH_INFERRED)};
    }
    if (left.size() < 2 || is_folder) {
        return {std::nullopt, std::string(NOTE_HIGH_UNKNOWN)};
    }
    // A file was stored where the run its size needs was free: a start whose run holds clusters in use
    // again is the file's only when it was partly overwritten since.
    const std::uint64_t run = clusters_for(size, geometry.cluster_size());
    std::vector<StartCandidate> weighed;
    weighed.reserve(left.size());
    for (std::uint64_t cluster : left) {
        const bool run_free = free_map != nullptr ? map_says_run_free(*free_map, cluster, run)
                                                  : count_free(source, geometry, cluster, run, cache) == run;
        weighed.push_back({cluster, run_free});
    }
    if (knows_file_type(extension)) {
        if (by_type != nullptr) {
            *by_type = std::move(weighed);
            return {std::nullopt, ""};
        }
        std::vector<std::byte> head;
        return narrow_by_type(weighed, extension, [&](std::uint64_t cluster) -> std::optional<ByteView> {
            head = cluster_head(source, geometry, cluster, SIGNATURE_BYTES);
            return ByteView(head);
        });
    }
    // Without a known signature the free run is the only evidence left, and it decides only when
    // exactly one candidate has it.
    const auto whole = std::count_if(weighed.begin(), weighed.end(),
                                     [](const StartCandidate& candidate) { return candidate.run_free; });
    if (whole == 1) {
        const auto found = std::find_if(weighed.begin(), weighed.end(),
                                        [](const StartCandidate& candidate) { return candidate.run_free; });
        return {found->cluster, std::string(NOTE_HIGH_INFERRED)};
    }
    return {std::nullopt, std::string(NOTE_HIGH_UNKNOWN)};
}

bool fits_signature(std::string_view extension, ByteView head) {
    return begins_as_file_type(extension, head);
}

// An extension without a known signature weighs nothing, so the result is unknown and
// `first_bytes` is not called.
StartResolution narrow_by_type(const std::vector<StartCandidate>& free_candidates, std::string_view extension,
                               const std::function<std::optional<ByteView>(std::uint64_t)>& first_bytes) {
    TypeNarrowing narrowing;
    if (knows_file_type(extension)) {
        for (const StartCandidate& candidate : free_candidates) {
            const std::optional<ByteView> head = first_bytes(candidate.cluster);
            // A candidate whose first bytes cannot be read cannot be ruled out.
            narrowing.weigh(candidate, !head || begins_as_file_type(extension, *head));
        }
    }
    if (const auto start = narrowing.settled()) {
        return {*start, std::string(NOTE_HIGH_SIGNATURE)};
    }
    return {std::nullopt, std::string(NOTE_HIGH_UNKNOWN)};
}

// Only counts and the latest fitting cluster are kept, so `fitting_` and `whole_fitting_` mean
// something only while their count is 1.
void TypeNarrowing::weigh(const StartCandidate& candidate, bool fits) {
    if (!fits) {
        return;
    }
    ++fits_;
    fitting_ = candidate.cluster;
    if (candidate.run_free) {
        ++whole_fits_;
        whole_fitting_ = candidate.cluster;
    }
}

// Ask only after every candidate was weighed, since a later fit can undo an early answer. A single
// fit wins even if its run is partly in use. Of three fits, one with a free run wins; two with
// free runs settle nothing.
std::optional<std::uint64_t> TypeNarrowing::settled() const {
    if (fits_ == 1) {
        return fitting_;
    }
    if (whole_fits_ == 1) {
        return whole_fitting_;
    }
    return std::nullopt;
}

// The length is checked first, so a head cut short by the end of the source is refused before any
// byte is looked at. The second slot starts at byte 32, which puts its attributes at 32 + 11 = 43.
bool looks_like_directory(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster) {
    const auto head = cluster_head(source, geometry, cluster, DOT_ENTRY_BYTES);
    return head.size() == DOT_ENTRY_BYTES && bytes_equal(head, 0, ".          ") &&
           (u8(head, 11) & ATTR_DIRECTORY) != 0 && bytes_equal(head, 32, "..         ") &&
           (u8(head, 43) & ATTR_DIRECTORY) != 0;
}

// The "." entry lies in the folder's own data, so it can still hold the full number that the
// parent's slot lost. Its upper half is at byte 20 and its lower half at byte 26: 1 and 5000 give
// 65536 + 5000 = 70536.
bool names_itself(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster) {
    if (!looks_like_directory(source, geometry, cluster)) {
        return false;
    }
    const auto head = cluster_head(source, geometry, cluster, ENTRY_SIZE);
    return ((std::uint64_t{u16(head, 20)} << HIGH_SHIFT) | u16(head, 26)) == cluster;
}

bool starts_like(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                 std::string_view extension) {
    return knows_file_type(extension) &&
           begins_as_file_type(extension, cluster_head(source, geometry, cluster, SIGNATURE_BYTES));
}

// Grades the file as one unbroken run from `first`, since the chain that would tell otherwise is
// cleared. Of a run of 5 clusters, 5 free means intact, 3 partly overwritten and 0 overwritten.
StatusVerdict entry_status(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                           std::uint64_t size, FatCache* cache) {
    if (size == 0 || first == 0) {
        return {EntryStatus::unknown, ""};
    }
    const std::uint64_t run = clusters_for(size, geometry.cluster_size());
    if (!run_in_range(geometry, first, run)) {
        return {EntryStatus::unknown, std::string(NOTE_PAST_END)};
    }
    const std::uint64_t free = count_free(source, geometry, first, run, cache);
    // A file of one cluster cannot be fragmented, so the note on that assumption is left out for
    // it.
    std::string note(run > 1 ? NOTE_CONTIGUOUS : "");
    if (free == run) {
        return {EntryStatus::intact, std::move(note)};
    }
    return {free == 0 ? EntryStatus::overwritten : EntryStatus::partly_overwritten, std::move(note)};
}

} // namespace quillmere::fat32
