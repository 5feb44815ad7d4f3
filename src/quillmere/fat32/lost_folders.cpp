// Lost folders rebuilt from the clusters the pass found. A folder's first cluster names itself and its
// parent; its later clusters follow it while each is found and the one before holds no end mark (as the
// walk follows a deleted folder). A later cluster found anywhere else belongs to the folder that one of its
// subfolders names as parent through "..", and otherwise stands alone as a part of a lost folder.
//
// Folder names come from the entries that point at a folder's first cluster: the ordinary scan's deleted
// folders, or slots found here. A folder whose own entry is gone keeps its children together under
// "\?\(folder cluster N)".
#include <algorithm>
#include <map>
#include <set>
#include <system_error>
#include <unordered_map>

#include "platform/bulk_memory.hpp"
#include "quillmere/fat32/finder.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::string_view ROOT_PATH = "\\";
constexpr std::string_view UNKNOWN_FOLDER = "\\?";

// A folder made of found clusters, in its order.
struct LostFolder {
    std::vector<std::uint64_t> clusters;
    bool opens = false;                  // clusters.front() is the folder's first cluster
    std::optional<std::uint64_t> parent; // the parent's first cluster, when known
};

// A slot found in a lost folder, with where it lies and where its long name begins.
struct FoundSlot {
    std::size_t folder = 0; // index into the folders
    std::uint64_t offset = 0;
    std::uint64_t name_offset = 0; // its first long-name part, or the slot itself without one
    Slot slot;
};

// Where the long-name run that the next short entry takes began, as SlotNamer keeps runs: a run of
// deleted parts and a run of parts in use replace each other.
class RunStart {
public:
    void see(std::uint64_t offset, ByteView entry) {
        if (!is_long_name_entry(entry)) {
            open_ = false;
            return;
        }
        const bool deleted = u8(entry, 0) == DELETED_MARK;
        if (!open_ || deleted != deleted_) {
            open_ = true;
            start_ = offset;
            deleted_ = deleted;
        }
    }
    [[nodiscard]] std::uint64_t for_slot(std::uint64_t slot_offset) const {
        return open_ ? start_ : slot_offset;
    }

private:
    bool open_ = false;
    std::uint64_t start_ = 0;
    bool deleted_ = false;
};

std::string join_path(const std::string& folder, const std::string& name) {
    return folder.ends_with('\\') ? folder + name : folder + "\\" + name;
}

std::string lost_folder_path(std::uint64_t cluster) {
    return std::string(UNKNOWN_FOLDER) + "\\(folder cluster " + std::to_string(cluster) + ")";
}

std::string lost_part_path(std::uint64_t cluster) {
    return std::string(UNKNOWN_FOLDER) + "\\(folder part at cluster " + std::to_string(cluster) + ")";
}

// Folders from the found clusters: each first cluster with the found clusters that follow it, then the
// later clusters nobody claimed, one part per unbroken run.
std::vector<LostFolder> assemble_folders(const Fat32Geometry& geometry,
                                         const std::vector<FoundCluster>& found) {
    const std::uint64_t most = directory_cluster_limit(geometry);
    std::vector<LostFolder> folders;
    std::vector<bool> claimed(found.size(), false);
    const auto follow = [&](std::size_t at, LostFolder& folder) {
        claimed[at] = true;
        folder.clusters.push_back(found[at].cluster);
        while (!found[at].ends && at + 1 < found.size() && !found[at + 1].opens && !claimed[at + 1] &&
               found[at + 1].cluster == found[at].cluster + 1 && folder.clusters.size() < most) {
            ++at;
            claimed[at] = true;
            folder.clusters.push_back(found[at].cluster);
        }
    };
    for (std::size_t at = 0; at < found.size(); ++at) {
        if (found[at].opens) {
            LostFolder& folder = folders.emplace_back();
            folder.opens = true;
            folder.parent = found[at].parent;
            follow(at, folder);
        }
    }
    for (std::size_t at = 0; at < found.size(); ++at) {
        if (!claimed[at]) {
            follow(at, folders.emplace_back());
        }
    }
    return folders;
}

// The clusters the ordinary scan walked as deleted folders: their deleted slots are listed already.
std::set<std::uint64_t> walked_deleted_clusters(Walk& walk, const ReaderScan& listed) {
    std::set<std::uint64_t> first_clusters;
    for (const DeletedEntry& entry : listed.entries) {
        try {
            const FatRef ref = parse_ref(entry.ref);
            if (ref.identity && ref.identity->folder_deleted) {
                first_clusters.insert(ref.dir_cluster);
            }
        } catch (const Fat32Error&) {
            continue; // not an ordinary FAT32 reference
        }
    }
    std::set<std::uint64_t> walked;
    for (std::uint64_t first : first_clusters) {
        const auto clusters = deleted_folder_clusters(
            walk.src, walk.geo, first, [&walk](std::uint64_t c) { return map_says_free(*walk.free_map, c); });
        walked.insert(clusters.begin(), clusters.end());
    }
    return walked;
}

// The paths of the ordinary scan's deleted folders by their first cluster.
std::unordered_map<std::uint64_t, std::string> listed_folder_paths(Walk& walk, const ReaderScan& listed) {
    std::unordered_map<std::uint64_t, std::string> paths;
    for (const DeletedEntry& entry : listed.entries) {
        if (!entry.is_dir || entry.file_system != FileSystem::fat32) {
            continue;
        }
        try {
            const LocatedEntry found = locate(walk.src, walk.geo, entry.ref, &*walk.free_map);
            if (found.start) {
                paths.emplace(*found.start, join_path(entry.folder, entry.name));
            }
        } catch (const Fat32Error&) {
            continue; // changed or unreadable: its children keep the lost-folder form
        } catch (const std::system_error&) {
            continue;
        }
    }
    return paths;
}

class LostTree {
public:
    LostTree(Walk& walk, std::vector<LostFolder> folders) : walk_(walk), folders_(std::move(folders)) {
        for (std::size_t at = 0; at < folders_.size(); ++at) {
            if (folders_[at].opens) {
                by_first_.emplace(folders_[at].clusters.front(), at);
            }
        }
    }

    // Reads every folder's clusters and names its slots; stops early when told to.
    std::vector<FoundSlot> read_slots(const CancelFn& cancel, bool& cancelled) {
        std::vector<FoundSlot> slots;
        const std::uint64_t cluster_size = walk_.geo.cluster_size();
        std::vector<std::byte> bytes(static_cast<std::size_t>(cluster_size));
        for (std::size_t folder = 0; folder < folders_.size(); ++folder) {
            if (cancel && cancel()) {
                cancelled = true;
                break;
            }
            SlotNamer namer;
            RunStart run;
            bool ended = false;
            for (std::uint64_t cluster : folders_[folder].clusters) {
                const std::uint64_t offset = walk_.geo.cluster_offset(cluster);
                walk_.src.read_into(offset, bytes);
                for (std::size_t at = 0; at < bytes.size() && !ended; at += ENTRY_SIZE) {
                    ++walk_.stats.records_seen;
                    const ByteView entry = ByteView(bytes).subspan(at, ENTRY_SIZE);
                    ended = u8(entry, 0) == END_OF_DIRECTORY;
                    if (ended) {
                        break;
                    }
                    const std::uint64_t name_offset = run.for_slot(offset + at);
                    run.see(offset + at, entry);
                    auto slot = namer.take(at / ENTRY_SIZE, entry);
                    if (slot && !slot->is_label() && !slot->is_dot) {
                        slots.push_back({.folder = folder,
                                         .offset = offset + at,
                                         .name_offset = name_offset,
                                         .slot = std::move(*slot)});
                    }
                }
            }
        }
        return slots;
    }

    // Subfolders name their folder: a part holding one whose ".." names a folder belongs to that folder.
    void place_parts(const std::vector<FoundSlot>& slots) {
        for (const FoundSlot& found : slots) {
            LostFolder& holder = folders_[found.folder];
            if (holder.opens || holder.parent || !found.slot.is_dir()) {
                continue;
            }
            const auto child = by_first_.find(found.slot.first_cluster);
            if (child != by_first_.end() && folders_[child->second].parent) {
                holder.parent = folders_[child->second].parent;
            }
        }
    }

    // Joins each part placed under a found folder to that folder's clusters, after them and in the order
    // of the volume, so that its entries are read in one run with the folder's (a long name may begin at
    // the end of the folder's own clusters). True when any part moved: the slots are then read again.
    bool join_parts() {
        bool moved = false;
        for (LostFolder& part : folders_) {
            if (part.opens || !part.parent || part.clusters.empty()) {
                continue;
            }
            const auto owner = by_first_.find(*part.parent);
            if (owner == by_first_.end()) {
                continue;
            }
            std::vector<std::uint64_t>& clusters = folders_[owner->second].clusters;
            clusters.insert(clusters.end(), part.clusters.begin(), part.clusters.end());
            part.clusters.clear();
            moved = true;
        }
        return moved;
    }

    // Names a folder from a slot that points at its first cluster from inside its parent.
    void learn_names(const std::vector<FoundSlot>& slots) {
        for (const FoundSlot& found : slots) {
            if (!found.slot.is_dir()) {
                continue;
            }
            const auto child = by_first_.find(found.slot.first_cluster);
            if (child == by_first_.end()) {
                continue;
            }
            const std::optional<std::uint64_t> holder_is = folder_cluster(found.folder);
            if (holder_is && holder_is == folders_[child->second].parent) {
                names_.emplace(child->second, std::make_pair(found.folder, found.slot.name));
            }
        }
    }

    void learn_listed(std::unordered_map<std::uint64_t, std::string> listed) { listed_ = std::move(listed); }

    // The path shown for the entries of folder `at`.
    std::string path_of(std::size_t at) {
        std::set<std::size_t> seen;
        return path_of(at, seen);
    }

private:
    // The first cluster of the folder whose entries folder `at` holds, when known.
    std::optional<std::uint64_t> folder_cluster(std::size_t at) const {
        const LostFolder& folder = folders_[at];
        return folder.opens ? std::optional(folder.clusters.front()) : folder.parent;
    }

    std::string path_of_cluster(std::uint64_t first, std::set<std::size_t>& seen) {
        if (first == walk_.geo.root_cluster) {
            return std::string(ROOT_PATH);
        }
        if (const auto listed = listed_.find(first); listed != listed_.end()) {
            return listed->second;
        }
        const auto folder = by_first_.find(first);
        if (folder == by_first_.end()) {
            return lost_folder_path(first);
        }
        const auto named = names_.find(folder->second);
        if (named == names_.end() || !seen.insert(folder->second).second || seen.size() > MAX_DEPTH) {
            return lost_folder_path(first);
        }
        return join_path(path_of(named->second.first, seen), named->second.second);
    }

    std::string path_of(std::size_t at, std::set<std::size_t>& seen) {
        if (const auto first = folder_cluster(at)) {
            return path_of_cluster(*first, seen);
        }
        return lost_part_path(folders_[at].clusters.front());
    }

    Walk& walk_;
    std::vector<LostFolder> folders_;
    std::unordered_map<std::uint64_t, std::size_t> by_first_;
    std::unordered_map<std::size_t, std::pair<std::size_t, std::string>> names_; // folder: (holder, name)
    std::unordered_map<std::uint64_t, std::string> listed_;
};

} // namespace

LostSlot grade_lost_slot(Walk& walk, const Slot& slot) {
    LostSlot graded;
    std::string start_note;
    if (slot.deleted) {
        StartResolution resolved =
            resolve_start(walk.src, walk.geo, slot.first_cluster, slot.size, slot.is_dir(), &walk.cache,
                          walk.free_map ? &*walk.free_map : nullptr, slot.ext);
        graded.start = resolved.start;
        start_note = std::move(resolved.note);
    } else {
        graded.start = slot.first_cluster; // in use when its folder was lost: its start is whole
    }
    // A deleted slot lost its chain on delete, as in the ordinary scan; one in use lost it with its folder.
    const std::string_view chain_note = slot.deleted ? NOTE_CONTIGUOUS : NOTE_CHAIN_LOST;
    std::string status_note;
    const auto first = graded.start;
    if (!first || (*first != 0 && !walk.geo.cluster_in_range(*first))) {
        graded.status = EntryStatus::unknown;
    } else if (slot.is_dir()) {
        graded.status = *first == 0 || !is_free(walk.src, walk.geo, *first, &walk.cache)
                            ? EntryStatus::overwritten
                            : EntryStatus::intact;
    } else if (*first != 0 && !is_free(walk.src, walk.geo, *first, &walk.cache)) {
        graded.status = EntryStatus::overwritten; // another file starts or runs through its first cluster now
        status_note = slot.size > walk.geo.cluster_size() ? chain_note : "";
    } else {
        StatusVerdict verdict = entry_status(walk.src, walk.geo, *first, slot.size, &walk.cache);
        graded.status = verdict.status;
        status_note = verdict.note == NOTE_CONTIGUOUS ? std::string(chain_note) : std::move(verdict.note);
    }
    graded.notes = join_notes({status_note, start_note, slot.note, deep::NOTE_LOST_FOLDER});
    return graded;
}

ReaderScan lost_folder_entries(Walk& walk, const std::vector<FoundCluster>& found, const ReaderScan& listed,
                               const CancelFn& cancel) {
    ReaderScan result;
    LostTree tree(walk, assemble_folders(walk.geo, found));
    bool cancelled = false;
    std::vector<FoundSlot> slots = tree.read_slots(cancel, cancelled);
    tree.place_parts(slots);
    if (!cancelled && tree.join_parts()) {
        walk.stats.records_seen = 0;
        slots = tree.read_slots(cancel, cancelled);
    }
    tree.learn_names(slots);
    tree.learn_listed(listed_folder_paths(walk, listed));
    const std::set<std::uint64_t> walked = walked_deleted_clusters(walk, listed);
    const std::uint64_t cluster_size = walk.geo.cluster_size();
    std::unordered_map<std::size_t, std::string> paths;
    for (const FoundSlot& found_slot : slots) {
        const Slot& slot = found_slot.slot;
        const std::uint64_t cluster = 2 + (found_slot.offset - walk.geo.cluster_offset(2)) / cluster_size;
        if (slot.deleted && walked.contains(cluster)) {
            continue; // the ordinary scan lists it
        }
        if (cancel && !cancelled && cancel()) {
            cancelled = true;
        }
        if (cancelled) {
            break;
        }
        auto path = paths.find(found_slot.folder);
        if (path == paths.end()) {
            path = paths.emplace(found_slot.folder, tree.path_of(found_slot.folder)).first;
        }
        const LostSlot graded = grade_lost_slot(walk, slot);
        platform::emplace_bulk(
            walk.entries, DeletedEntry{.name = slot.name,
                                       .folder = path->second,
                                       .size_bytes = slot.size,
                                       .modified = slot.modified,
                                       .created = slot.created,
                                       .status = graded.status,
                                       .file_system = FileSystem::fat32,
                                       .ref = make_deep_ref(found_slot.offset, found_slot.name_offset, slot),
                                       .is_dir = slot.is_dir(),
                                       .notes = graded.notes});
        if (graded.start && *graded.start != 0) {
            walk.add_layout(walk.entries.size() - 1, *graded.start, slot.size, slot.is_dir(),
                            written_time(slot));
        }
    }
    result.stats = std::move(walk.stats);
    result.stats.cancelled = cancelled;
    result.stats.deleted_found = walk.entries.size();
    for (const DeletedEntry& entry : walk.entries) {
        result.stats.count_status(entry.status);
    }
    result.entries = std::move(walk.entries);
    result.layout = std::move(walk.layout);
    return result;
}

} // namespace quillmere::fat32
