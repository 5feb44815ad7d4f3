// The directory walk: every folder reachable from the root, depth first, listing each deleted short
// entry, following in-use subfolders through their chain and deleted ones through their first cluster
// (and the clusters after it that still read as that folder's entries). No folder is walked twice, the
// depth is limited, and a folder that cannot be read becomes a warning while the walk goes on.
#include <system_error>
#include <unordered_set>

#include "platform/bulk_memory.hpp"
#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

// A short entry keeps its first cluster in two 16-bit halves; check_live_start joins them, so a
// high half of 1 and a low half of 5 give 65,541.
constexpr std::size_t OFFSET_FIRST_HIGH = 20;
constexpr std::size_t OFFSET_FIRST_LOW = 26;
constexpr std::uint64_t HIGH_SHIFT = 16;

// Trailing backslashes go first, so that a root of "\" and the name DOCS give \DOCS and not a
// doubled separator.
std::string join_folder(const std::string& path, const std::string& name) {
    std::string joined = path;
    while (!joined.empty() && joined.back() == '\\') {
        joined.pop_back();
    }
    return joined + "\\" + name;
}

} // namespace

// The floor of one matters when a cluster is larger than that many entries: the division would
// give 0, and cluster_chain would then return no cluster at all.
std::uint64_t directory_cluster_limit(const Fat32Geometry& geometry) {
    return std::max<std::uint64_t>(1, MAX_DIRECTORY_ENTRIES * ENTRY_SIZE / geometry.cluster_size());
}

void Walk::tick() {
    ++stats.records_seen;
    if (stats.records_seen % PROGRESS_EVERY == 0) {
        if (progress) {
            progress(stats.records_seen, 0, SCAN_MESSAGE);
        }
        // The request is kept in `cancelled`, so that each folder level on the way back up sees it
        // and stops without asking again.
        if (cancel && cancel()) {
            cancelled = true;
        }
    }
}

bool Walk::free(std::uint64_t cluster) {
    return is_free(src, geo, cluster, &cache);
}

// An empty `pointed` fails the size test for every start, so nothing is counted when there is no
// map of linked clusters.
void Walk::check_live_start(ByteView entry) {
    const std::uint64_t start =
        (std::uint64_t{u16(entry, OFFSET_FIRST_HIGH)} << HIGH_SHIFT) | u16(entry, OFFSET_FIRST_LOW);
    const std::uint64_t byte = start / 8;
    if (geo.cluster_in_range(start) && byte < pointed.size() &&
        ((pointed[static_cast<std::size_t>(byte)] >> (start % 8)) & 1U) != 0) {
        ++joined_clusters;
    }
}

std::vector<std::uint64_t> Walk::directory_clusters(std::uint64_t first, bool deleted) {
    if (deleted) {
        return deleted_folder_clusters(src, geo, first, [this](std::uint64_t c) { return free(c); });
    }
    auto chain = cluster_chain(src, geo, first, &cache, directory_cluster_limit(geo));
    // A chain longer than the limit also brings this warning, as the last cluster read then still
    // holds a link. The clusters gathered so far are returned and walked all the same.
    if (!chain_ends_cleanly(src, geo, chain, &cache)) {
        stats.warnings.push_back("The folder chain that starts at cluster " + std::to_string(first) +
                                 " is damaged (a loop or a bad table entry). Read " +
                                 group_digits(chain.size()) + " cluster(s) of it.");
    }
    return chain;
}

// A deleted folder is entered only while its first cluster is still free and looks like a
// directory; a folder in use only when its cluster is in use and the folder around it is not
// deleted. Whatever is walked below a deleted folder is therefore deleted too.
bool Walk::can_descend(const Slot& slot, bool inside_deleted) {
    if (!slot.start_known || !geo.cluster_in_range(slot.first_cluster)) {
        return false;
    }
    const bool cluster_free = free(slot.first_cluster);
    if (slot.deleted) {
        return cluster_free && looks_like_directory(src, geo, slot.first_cluster);
    }
    return !inside_deleted && !cluster_free;
}

void Walk::resolve_slot(Slot& slot, std::vector<StartCandidate>& by_type) {
    if (!start_candidates(geo, slot.first_cluster, slot.size, slot.is_dir())) {
        return;
    }
    // Candidates that only the file type can settle come back in `by_type`, and walk_entries
    // queues them as a PendingStart.
    StartResolution resolved = resolve_start(src, geo, slot.first_cluster, slot.size, slot.is_dir(), &cache,
                                             free_map ? &*free_map : nullptr, slot.ext, &by_type);
    slot.start_note = std::move(resolved.note);
    if (resolved.start) {
        slot.first_cluster = *resolved.start;
    } else {
        // Clearing this flag makes add_deleted grade the entry unknown and record no layout, and
        // makes can_descend refuse the folder.
        slot.start_known = false;
    }
}

void Walk::add_deleted(Slot& slot, std::uint64_t folder_first, const std::string& path, bool folder_deleted) {
    EntryStatus status = EntryStatus::unknown;
    std::string status_note;
    if (!slot.start_known) {
        status = EntryStatus::unknown;
    } else if (slot.is_dir()) {
        // A folder is graded by its first cluster alone: free means intact, in use means
        // overwritten, out of range means unknown.
        status = !geo.cluster_in_range(slot.first_cluster) ? EntryStatus::unknown
                 : free(slot.first_cluster)                ? EntryStatus::intact
                                                           : EntryStatus::overwritten;
    } else {
        StatusVerdict verdict = entry_status(src, geo, slot.first_cluster, slot.size, &cache);
        status = verdict.status;
        status_note = std::move(verdict.note);
    }
    // The identity takes the stored first cluster and the raw name, so it does not change with the
    // start that resolve_slot picked.
    const EntryIdentity identity{.stored_first = slot.stored_first,
                                 .size = slot.size,
                                 .attr = slot.attr,
                                 .name = slot.raw_name,
                                 .folder_deleted = folder_deleted};
    // A folder's name is still needed for the path of what it holds; a file's moves into its entry.
    platform::emplace_bulk(entries,
                           DeletedEntry{.name = slot.is_dir() ? slot.name : std::move(slot.name),
                                        .folder = path,
                                        .size_bytes = slot.size,
                                        .modified = slot.modified,
                                        .created = slot.created,
                                        .status = status,
                                        .file_system = FileSystem::fat32,
                                        .ref = make_ref(folder_first, slot.index, identity),
                                        .is_dir = slot.is_dir(),
                                        .notes = join_notes({status_note, slot.start_note, slot.note})});
    if (slot.start_known) {
        add_layout(entries.size() - 1, slot.first_cluster, slot.size, slot.is_dir(), written_time(slot));
    }
}

void Walk::walk_directory(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth,
                          std::optional<std::size_t> entry) {
    // The folder is marked before it is read, so a subfolder that leads back up stops here instead
    // of recursing.
    if (!visited.insert(first).second) {
        // Two deleted folders may share a freed cluster; a folder in use that leads to one already read
        // is a loop in the tree, or two folders joined into one.
        if (!deleted && looping_folders++ == 0) {
            first_looping_folder = path;
        }
        return;
    }
    try {
        if (!walk_entries(first, path, deleted, depth) && entry) {
            // The entry is looked up by index after the walk, because listing the folder's
            // contents may have made the vector grow, and a reference taken earlier could dangle.
            DeletedEntry& folder = entries[*entry];
            folder.notes = join_notes({folder.notes, NOTE_RUNS_ON});
        }
    } catch (const Fat32Error& error) {
        // Catching at each level keeps a failure to its own folder: what was listed before it
        // stays, and the parent goes on with its next slot.
        stats.warnings.push_back("Could not read folder " + path + ": " + error.what());
    } catch (const std::system_error& error) {
        stats.warnings.push_back("Could not read folder " + path + ": " + describe_error(error));
    }
}

bool Walk::walk_entries(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth) {
    const std::vector<std::uint64_t> clusters = directory_clusters(first, deleted);
    const std::uint64_t cluster_size = geo.cluster_size();
    SlotNamer namer;
    std::uint64_t index = 0;
    // The parent's loop still holds a reference to its buffer while a subfolder grows this
    // container. Growing a deque at its back leaves such references valid; a vector would not.
    if (cluster_buffers.size() <= depth) {
        cluster_buffers.resize(depth + 1);
    }
    std::vector<std::byte>& bytes = cluster_buffers[depth]; // a subfolder's walk has a buffer of its own
    bytes.resize(static_cast<std::size_t>(cluster_size));
    const std::uint64_t source_end = src.size();
    for (std::uint64_t cluster : clusters) {
        // One whole cluster per read; a subfolder is walked before the next cluster is read.
        const std::uint64_t offset = geo.cluster_offset(cluster);
        if (offset >= source_end || source_end - offset < cluster_size) {
            // Only an image cut short ends inside the volume: say so rather than take it for the end mark.
            throw Fat32Error("The volume ends before cluster " + std::to_string(cluster) + ".");
        }
        src.read_into(offset, bytes);
        // `index` runs on over cluster borders: with 4,096-byte clusters and 32-byte slots, the
        // first slot of the second cluster is 128. It goes into the entry's reference, so skipped
        // slots must be counted as well.
        for (std::size_t at = 0; at < cluster_size; at += ENTRY_SIZE, ++index) {
            if (at + ENTRY_SIZE > bytes.size() || u8(bytes, at) == END_OF_DIRECTORY) {
                return true;
            }
            // A subfolder's walk may have been cancelled since the last slot; tick can set the
            // flag too, hence the second test.
            if (cancelled) {
                return true;
            }
            tick();
            if (cancelled) {
                return true;
            }
            const ByteView entry = ByteView(bytes).subspan(at, ENTRY_SIZE);
            if (is_live_file(entry)) {
                namer.pass_over(); // nothing of a file in use is listed: spare decoding it
                if (!deleted) {
                    check_live_start(entry);
                }
                continue;
            }
            auto slot = namer.take(index, entry);
            // The dot entries point to the folder itself and its parent; following them would
            // count loops that are no damage.
            if (!slot || slot->is_label() || slot->is_dot) {
                continue;
            }
            if (slot->deleted) {
                std::vector<StartCandidate> by_type;
                resolve_slot(*slot, by_type);
                if (cancelled) {
                    return true;
                }
                // This has to come before the queueing below, which names the entry by the last
                // index in `entries`.
                add_deleted(*slot, first, path, deleted);
                if (!by_type.empty()) {
                    platform::reserve_bulk(candidates, by_type.size());
                    const std::size_t begin = candidates.size();
                    candidates.insert(candidates.end(), by_type.begin(), by_type.end());
                    platform::emplace_bulk(pending, PendingStart{.entry = entries.size() - 1,
                                                                 .candidates_begin = begin,
                                                                 .candidates_end = candidates.size(),
                                                                 .stored = slot->stored_first,
                                                                 .ext = slot->ext,
                                                                 .size = slot->size,
                                                                 .name_note = slot->note,
                                                                 .written = written_time(*slot)});
                }
            }
            if (!slot->deleted && !deleted && slot->is_dir()) {
                check_live_start(entry);
            }
            if (!slot->is_dir() || !can_descend(*slot, deleted)) {
                continue;
            }
            if (depth >= MAX_DEPTH) {
                stats.warnings.push_back("Folders nested deeper than " + std::to_string(MAX_DEPTH) +
                                         " levels under " + path + " were not scanned.");
                continue;
            }
            // A deleted folder's entry was appended just above, so it is the last one now, but may
            // no longer be once its contents are listed.
            const auto folder_entry = slot->deleted ? std::optional(entries.size() - 1) : std::nullopt;
            walk_directory(slot->first_cluster, join_folder(path, slot->name), slot->deleted, depth + 1,
                           folder_entry);
        }
    }
    // No end mark was met in the clusters at hand. walk_directory turns this into a note for a
    // deleted folder only.
    return false;
}

} // namespace quillmere::fat32
