// One deleted set found from its reference without a scan. Its entries are checked as the data read checks
// them; then the folders are walked from the root in the scan's order, reading folders only (files are
// neither decoded nor graded), until the walk reaches the set where the scan would list it. Folders record
// no parent, so the path cannot be climbed upwards; the cost is a read per folder on the way, not a scan.
#include <unordered_set>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t ATTRIBUTES = 4;
constexpr std::uint8_t CODE_MASK = 0x7F;

// Only the scan can answer: the caller scans instead of guessing.
struct ScanInstead {};

struct Found {
    EntrySet set;
    std::string path;
};

// The scan's walk, reduced to what places a set in its folder.
struct Search {
    BlockSource& source;
    const ExfatGeometry& geometry;
    ByteView bitmap;
    std::string_view ref;
    std::uint64_t primary_offset = 0;
    std::unordered_set<std::uint64_t> seen_dirs;
};

bool is_folder_entry(const FolderItem& item) {
    return (u16(item.bytes, ATTRIBUTES) & ATTR_DIRECTORY) != 0;
}

// The folder `set` (the root when null) at `path`, read as the scan reads it: the same bounds, the same
// folders skipped, the sets in the same order, each folder walked where the scan descends into it.
std::optional<Found> search_folder(Search& search, const EntrySet* set, const std::string& path, int depth) {
    if (depth > MAX_DEPTH) {
        return std::nullopt;
    }
    auto clusters = folder_clusters(search.source, search.geometry, search.bitmap, set);
    if (clusters.empty() || !search.seen_dirs.insert(clusters.front()).second) {
        return std::nullopt;
    }
    FolderEntries items(search.source, search.geometry, std::move(clusters));
    std::uint64_t i = 0;
    while (const auto item = items.at(i)) {
        if ((u8(item->bytes, 0) & CODE_MASK) != CODE_FILE) {
            ++i;
            continue;
        }
        const bool here = item->offset == search.primary_offset;
        // A set's secondary entries are never file entries, so stepping one entry past a file's set
        // reaches the same next set as stepping over it whole.
        if (!here && !is_folder_entry(*item)) {
            ++i;
            continue;
        }
        auto decoded = decode_set(items, i);
        if (!decoded) {
            ++i;
            continue;
        }
        if (here && decoded->deleted && make_ref(*decoded) == search.ref) {
            return Found{std::move(*decoded), path};
        }
        if (decoded->is_dir) {
            auto found = search_folder(search, &*decoded, join_folder(path, decoded->name), depth + 1);
            if (found) {
                return found;
            }
        }
        i += decoded->consumed;
    }
    return std::nullopt;
}

ReaderScan graded_entry(BlockSource& source, const ExfatGeometry& geometry, const EntryRef& parsed,
                        std::string_view ref) {
    const std::vector<std::byte> bitmap = read_bitmap(source, geometry);
    Search search{.source = source,
                  .geometry = geometry,
                  .bitmap = bitmap,
                  .ref = ref,
                  .primary_offset = parsed.primary_offset,
                  .seen_dirs = {}};
    const auto found = search_folder(search, nullptr, "\\", 0);
    if (!found) {
        throw ScanInstead{}; // no folder the walk reaches holds it here
    }
    Verdict verdict = status_of(source, geometry, bitmap, found->set);
    // Clusters the bitmap calls free may be claimed by a live file (a damaged bitmap) or by another deleted
    // file; only the whole scan sees either, so such a grade is not offered as settled.
    const bool settled = !has_free_cluster(bitmap, verdict.runs);
    Graded graded;
    ReaderScan answer;
    answer.entries.push_back(listed_entry(found->set, found->path, std::move(verdict), graded));
    ScanLayout layout;
    layout.cluster_size = geometry.cluster_size();
    layout.volume_bytes = geometry.volume_size;
    add_place(layout, geometry, bitmap, 0, answer.entries.front(), graded);
    answer.layout = std::move(layout);
    answer.settled = settled;
    answer.stats.records_seen = 1;
    answer.stats.deleted_found = 1;
    answer.stats.count_status(answer.entries.front().status);
    return answer;
}

} // namespace

bool has_free_cluster(ByteView bitmap, const std::optional<std::vector<ClusterRun>>& runs) {
    if (!runs) {
        return false;
    }
    for (const ClusterRun& run : *runs) {
        if (count_in_use(bitmap, run.first, run.count) < run.count) {
            return true;
        }
    }
    return false;
}

std::optional<ReaderScan> locate_listed(BlockSource& source, std::string_view ref) {
    EntryRef parsed;
    try {
        parsed = parse_ref(ref);
    } catch (const ExfatError&) {
        return ReaderScan{}; // not a reference this reader gives
    }
    EntrySet written;
    written.primary_offset = parsed.primary_offset;
    written.stream_offset = parsed.stream_offset;
    written.first_cluster = parsed.first_cluster;
    written.size = parsed.size;
    if (make_ref(written) != ref) {
        return ReaderScan{}; // the scan writes references only in this one form
    }
    const ExfatGeometry geometry = parse_boot(source);
    const auto inside = [&geometry](std::uint64_t offset) {
        return offset >= geometry.heap_offset && offset < geometry.heap_end();
    };
    if (!inside(parsed.primary_offset) || !inside(parsed.stream_offset)) {
        return ReaderScan{}; // the walk reads no folder there
    }
    // The data read's own identity check first, so that a changed set is refused with its sentence.
    (void)locate(source, geometry, ref);
    try {
        return graded_entry(source, geometry, parsed, ref);
    } catch (const ScanInstead&) {
        return std::nullopt;
    } catch (const ExfatError&) {
        return std::nullopt; // damage the scan reports in its own words
    }
}

} // namespace quillmere::exfat
