// Sets read where the deep scan found them, through the reader's own folder reading and set decoding. A set
// is read in place: from its cluster on into the clusters after it on the volume, which is where a folder
// kept in one piece continues. It is taken only whole, with its checksum matching and with numbers that fit
// the volume: a stray byte pattern in old file data rarely passes all three.
#include "quillmere/exfat/finder.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::uint8_t CODE_MASK = 0x7F;
// The most bytes a set takes: a file entry and its most secondary entries.
constexpr std::uint64_t MAX_SET_BYTES = (std::uint64_t{MAX_SECONDARY} + 1) * ENTRY_SIZE;

bool sound(const ExfatGeometry& geometry, const EntrySet& set) {
    if (!set.whole || !set.checksum_ok || set.name_cut) {
        return false;
    }
    return set.first_cluster == 0 ? set.size == 0 : geometry.cluster_in_range(set.first_cluster);
}

// The clusters from `cluster` on that hold `bytes` bytes after its start, inside the volume.
std::vector<std::uint64_t> clusters_from(const ExfatGeometry& geometry, std::uint64_t cluster,
                                         std::uint64_t bytes) {
    std::vector<std::uint64_t> clusters;
    for (std::uint64_t held = 0; held < bytes && geometry.cluster_in_range(cluster);
         held += geometry.cluster_size(), ++cluster) {
        clusters.push_back(cluster);
    }
    return clusters;
}

std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

// As the ordinary scan grades a deleted set, but a file in pieces whose first cluster another file uses
// now has lost its start: overwritten, where the ordinary grade says only that its chain is gone.
Verdict deep_verdict(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
                     const EntrySet& set) {
    const bool in_pieces = !set.no_fat_chain && clusters_for(set.size, geometry.cluster_size()) > 1;
    if (in_pieces && !is_free(bitmap, set.first_cluster)) {
        return {EntryStatus::overwritten, "", std::nullopt};
    }
    return status_of(source, geometry, bitmap, set);
}

} // namespace

std::optional<EntrySet> set_in_place(BlockSource& source, const ExfatGeometry& geometry,
                                     std::uint64_t offset) {
    if (offset < geometry.heap_offset || offset >= geometry.heap_end() ||
        (offset - geometry.heap_offset) % ENTRY_SIZE != 0) {
        return std::nullopt;
    }
    const std::uint64_t cluster = 2 + (offset - geometry.heap_offset) / geometry.cluster_size();
    const std::uint64_t inside = offset - geometry.cluster_offset(cluster);
    FolderEntries items(source, geometry, clusters_from(geometry, cluster, inside + MAX_SET_BYTES));
    auto set = decode_set(items, inside / ENTRY_SIZE);
    if (!set || !sound(geometry, *set)) {
        return std::nullopt;
    }
    return set;
}

std::vector<EntrySet> sets_in_cluster(BlockSource& source, const ExfatGeometry& geometry,
                                      std::uint64_t cluster) {
    const std::uint64_t per_cluster = geometry.cluster_size() / ENTRY_SIZE;
    FolderEntries items(source, geometry,
                        clusters_from(geometry, cluster, geometry.cluster_size() + MAX_SET_BYTES));
    std::vector<EntrySet> sets;
    std::uint64_t index = 0;
    while (index < per_cluster) {
        const auto item = items.at(index);
        if (!item) {
            break; // the folder's end
        }
        if ((u8(item->bytes, 0) & CODE_MASK) != CODE_FILE) {
            ++index;
            continue;
        }
        auto set = decode_set(items, index);
        if (!set || !sound(geometry, *set)) {
            ++index;
            continue;
        }
        index += set->consumed;
        sets.push_back(std::move(*set));
    }
    return sets;
}

DeletedEntry lost_entry(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
                        const EntrySet& set, const std::string& path, bool placed, Graded& graded) {
    const Verdict verdict = placed ? deep_verdict(source, geometry, bitmap, set)
                                   : Verdict{EntryStatus::unknown, UNPLACED_NOTE, std::nullopt};
    DeletedEntry entry = listed_entry(set, path, verdict, graded);
    entry.ref = make_deep_ref(set, placed);
    entry.notes += entry.notes.empty() ? "" : "; ";
    entry.notes += deep::NOTE_LOST_FOLDER;
    return entry;
}

} // namespace quillmere::exfat
