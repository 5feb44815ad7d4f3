// One deleted entry found from its reference without walking the volume: its slot is checked as the data
// read checks it, its folder's entries are replayed up to the slot as the walk names them, the folders above
// are found through their ".." entries (each one confirmed by the slot in its parent that the walk would
// follow down), and the entry is graded as the walk grades it. The cost grows with the depth of the folder
// and the size of the folders on the way, not with the volume.
#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "quillmere/fat32/walk.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::uint64_t DOTDOT_INDEX = 1;

// The reference cannot be answered without the walk: the caller scans instead of guessing.
struct ScanInstead {};

// One folder as the walk reads it: in use through its chain, or deleted from its first cluster on.
struct Folder {
    std::uint64_t first = 0;
    bool deleted = false;
};

std::vector<std::uint64_t> clusters_of(Walk& walk, const Folder& folder) {
    if (folder.deleted) {
        return deleted_folder_clusters(walk.src, walk.geo, folder.first, [&walk](std::uint64_t cluster) {
            return is_free(walk.src, walk.geo, cluster, &walk.cache);
        });
    }
    return cluster_chain(walk.src, walk.geo, folder.first, &walk.cache, directory_cluster_limit(walk.geo));
}

// The folder's slots in the walk's order, named as the walk names them, up to the first that `wanted`
// accepts; absent when the walk would stop (the end mark, or past `last_index`) before one is accepted.
template <typename Wanted>
std::optional<Slot> find_slot(Walk& walk, const Folder& folder, std::uint64_t last_index, Wanted wanted) {
    const std::uint64_t cluster_size = walk.geo.cluster_size();
    SlotNamer namer;
    std::uint64_t index = 0;
    for (std::uint64_t cluster : clusters_of(walk, folder)) {
        const std::vector<std::byte> bytes =
            read_bytes(walk.src, walk.geo.cluster_offset(cluster), cluster_size);
        if (bytes.size() < cluster_size) {
            throw ScanInstead{}; // the walk gives up on this folder with a warning
        }
        for (std::size_t at = 0; at < cluster_size; at += ENTRY_SIZE, ++index) {
            if (index > last_index || u8(bytes, at) == END_OF_DIRECTORY) {
                return std::nullopt;
            }
            auto slot = namer.take(index, ByteView(bytes).subspan(at, ENTRY_SIZE));
            if (slot && !slot->is_label() && !slot->is_dot && wanted(*slot)) {
                return slot;
            }
        }
    }
    return std::nullopt;
}

// Whether the walk, reading a folder of this volume, treats it as deleted: every folder but the root whose
// first cluster the FAT marks free (the walk follows a live slot only to a cluster in use, a deleted one
// only to a free one).
bool read_as_deleted(Walk& walk, std::uint64_t first) {
    return first != walk.geo.root_cluster && is_free(walk.src, walk.geo, first, &walk.cache);
}

// The folder above `folder` as its ".." entry names it.
Folder parent_of(Walk& walk, const Folder& folder) {
    const std::vector<std::byte> entry =
        read_bytes(walk.src, walk.geo.cluster_offset(folder.first) + DOTDOT_INDEX * ENTRY_SIZE, ENTRY_SIZE);
    if (entry.size() < ENTRY_SIZE) {
        throw ScanInstead{};
    }
    const Slot dotdot = decode_slot(DOTDOT_INDEX, entry, "", "");
    if (!dotdot.is_dot || dotdot.raw_name[1] != '.' || !dotdot.is_dir()) {
        throw ScanInstead{};
    }
    const std::uint64_t first = dotdot.first_cluster == 0 ? walk.geo.root_cluster : dotdot.first_cluster;
    if (!walk.geo.cluster_in_range(first)) {
        throw ScanInstead{};
    }
    return {first, read_as_deleted(walk, first)};
}

// The start the walk would resolve a deleted slot to, and the note that comes with it.
StartResolution resolved_start(Walk& walk, const Slot& slot) {
    return resolve_start(walk.src, walk.geo, slot.first_cluster, slot.size, slot.is_dir(), &walk.cache,
                         nullptr, slot.ext);
}

// The name the walk gives `child` in `parent`: the slot it would follow down to it.
std::string child_name(Walk& walk, const Folder& parent, const Folder& child) {
    const auto slot = find_slot(walk, parent, UINT64_MAX, [&](const Slot& candidate) {
        if (!candidate.is_dir() || candidate.deleted != child.deleted) {
            return false;
        }
        if (!child.deleted) {
            return candidate.first_cluster == child.first;
        }
        const StartResolution start = resolved_start(walk, candidate);
        return start.start == child.first;
    });
    if (!slot) {
        throw ScanInstead{};
    }
    if (child.deleted && !looks_like_directory(walk.src, walk.geo, child.first)) {
        throw ScanInstead{};
    }
    return slot->name;
}

// The folder path the walk reaches `folder` by, rebuilt upwards through the ".." entries.
std::string folder_path(Walk& walk, Folder folder) {
    std::vector<std::string> names;
    std::unordered_set<std::uint64_t> seen;
    while (folder.first != walk.geo.root_cluster) {
        if (!seen.insert(folder.first).second || names.size() >= MAX_DEPTH) {
            throw ScanInstead{}; // a loop, or deeper than the walk goes
        }
        const Folder parent = parent_of(walk, folder);
        if (parent.deleted && !folder.deleted) {
            throw ScanInstead{}; // the walk follows no live slot inside a deleted folder
        }
        names.push_back(child_name(walk, parent, folder));
        folder = parent;
    }
    std::string path;
    std::reverse(names.begin(), names.end()); // gathered from the entry upwards
    for (const std::string& name : names) {
        path += "\\" + name;
    }
    return path.empty() ? "\\" : path;
}

ReaderScan graded_entry(Walk& walk, const FatRef& parsed, std::string_view ref) {
    ReaderScan found;
    BlockSource& source = walk.src;
    const Folder folder{parsed.dir_cluster, read_as_deleted(walk, parsed.dir_cluster)};
    if (folder.deleted != parsed.identity->folder_deleted) {
        return found; // the walk would read the folder the other way and list the entry under another
                      // reference
    }
    auto slot = find_slot(walk, folder, parsed.index, [&](const Slot& s) { return s.index == parsed.index; });
    if (!slot || !slot->deleted) {
        return found;
    }
    const std::string path = folder_path(walk, folder);

    // Graded as the walk grades it. A start picked among several candidate clusters is graded the same way,
    // but the scan settles those together, so the grade is not offered as settled.
    found.settled = !start_candidates(walk.geo, slot->first_cluster, slot->size, slot->is_dir());
    const std::uint64_t per_cluster = walk.geo.cluster_size() / ENTRY_SIZE;
    if (folder.deleted && parsed.index >= per_cluster) {
        found.settled = false; // found past a deleted folder's first cluster, where the folder is a guess
    }
    const StartResolution start = resolved_start(walk, *slot);
    slot->start_note = start.note;
    slot->start_known = start.start.has_value();
    slot->first_cluster = start.start.value_or(slot->first_cluster);

    EntryStatus status = EntryStatus::unknown;
    std::string status_note;
    std::string_view runs_on_note;
    if (!slot->start_known) {
        status = EntryStatus::unknown;
    } else if (slot->is_dir()) {
        status = !walk.geo.cluster_in_range(slot->first_cluster)               ? EntryStatus::unknown
                 : is_free(source, walk.geo, slot->first_cluster, &walk.cache) ? EntryStatus::intact
                                                                               : EntryStatus::overwritten;
        // The walk follows a deleted folder into a free cluster of folder entries, and notes where it ran on.
        const Folder opened{slot->first_cluster, true};
        if (status == EntryStatus::intact && looks_like_directory(source, walk.geo, slot->first_cluster) &&
            runs_on_elsewhere(source, walk.geo, clusters_of(walk, opened))) {
            runs_on_note = NOTE_RUNS_ON;
        }
    } else {
        StatusVerdict verdict = entry_status(source, walk.geo, slot->first_cluster, slot->size, &walk.cache);
        status = verdict.status;
        status_note = std::move(verdict.note);
    }
    slot->note = join_notes({slot->note, runs_on_note}); // the walk adds it after the others
    walk.entries.push_back(DeletedEntry{.name = slot->name,
                                        .folder = path,
                                        .size_bytes = slot->size,
                                        .modified = slot->modified,
                                        .created = slot->created,
                                        .status = status,
                                        .file_system = FileSystem::fat32,
                                        .ref = std::string(ref),
                                        .is_dir = slot->is_dir(),
                                        .notes = join_notes({status_note, slot->start_note, slot->note})});
    if (slot->start_known) {
        walk.add_layout(0, slot->first_cluster, slot->size, slot->is_dir(), written_time(*slot));
    }
    found.stats.records_seen = 1;
    found.stats.deleted_found = 1;
    found.stats.count_status(status);
    found.entries = std::move(walk.entries);
    found.layout = std::move(walk.layout);
    return found;
}

std::optional<ReaderScan> listed_entry(BlockSource& source, const FatRef& parsed, std::string_view ref) {
    ReaderScan found;
    Walk walk{.src = source, .geo = parse_boot(source)};
    walk.layout.cluster_size = walk.geo.cluster_size();
    walk.layout.volume_bytes = walk.geo.total_sectors * walk.geo.bytes_per_sector;
    if (!walk.geo.cluster_in_range(parsed.dir_cluster)) {
        return found; // the walk reaches no folder there
    }
    // The data read's own identity check first, so that a changed slot is refused with its sentence.
    (void)locate(source, walk.geo, ref);
    try {
        return graded_entry(walk, parsed, ref);
    } catch (const Fat32Error&) {
        throw ScanInstead{}; // damage the walk steps over with a warning
    }
}

} // namespace

std::optional<ReaderScan> locate_listed(BlockSource& source, std::string_view ref) {
    FatRef parsed;
    try {
        parsed = parse_ref(ref);
    } catch (const Fat32Error&) {
        return ReaderScan{}; // not a reference this reader gives
    }
    if (!parsed.identity || make_ref(parsed.dir_cluster, parsed.index, *parsed.identity) != ref) {
        return ReaderScan{}; // the scan lists only the full form, written exactly so
    }
    try {
        return listed_entry(source, parsed, ref);
    } catch (const ScanInstead&) {
        return std::nullopt;
    }
}

} // namespace quillmere::fat32
