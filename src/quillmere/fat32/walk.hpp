// The state of one scan's directory walk; private to the reader and its tests.
#pragma once

#include <deque>
#include <unordered_set>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

// How many clusters a folder may span: the largest folder FAT32 allows.
std::uint64_t directory_cluster_limit(const Fat32Geometry& geometry);

// A deleted file whose start only the file-type test can settle: its entry waits, graded "unknown", until
// the first bytes of every such file's candidates have been read in one pass in disk order.
struct PendingStart {
    std::size_t entry = 0;            // index into Walk::entries
    std::size_t candidates_begin = 0; // its free candidates: Walk::candidates[begin, end), ascending
    std::size_t candidates_end = 0;
    std::uint64_t stored = 0; // the stored first cluster
    std::string ext;
    std::uint64_t size = 0;
    std::string name_note;
    std::optional<DateTime> written;
};

// The later of an entry's creation and modification times: when its data was last written.
std::optional<DateTime> written_time(const Slot& slot);

struct Walk {
    BlockSource& src;
    Fat32Geometry geo;
    ProgressFn progress;
    CancelFn cancel;
    FatCache cache;
    std::vector<DeletedEntry> entries;
    ScanStats stats;
    std::unordered_set<std::uint64_t> visited;
    bool cancelled = false;
    std::optional<FreeMap> free_map;
    std::vector<PendingStart> pending;
    std::vector<StartCandidate> candidates; // of every pending start, one list for all
    SettledStarts settled;                  // the pending starts that their candidates' first bytes settled
    FreeMap pointed;                        // clusters some table entry links to (empty: not known)
    std::uint64_t differing_entries = 0;    // entries in which the table's two copies differ
    std::uint64_t joined_clusters = 0;      // clusters two chains claim
    std::uint64_t looping_folders = 0;      // folders in use that lead back to one already read
    std::string first_looping_folder;
    ScanLayout layout;
    // One cluster's bytes for each folder depth being walked, read again for every cluster of a folder.
    std::deque<std::vector<std::byte>> cluster_buffers;

    // Counts one directory entry; every 256 reports progress and asks whether to stop.
    void tick();
    // Reads the allocation tables once (the free map, the copies compared, chains that join); when that
    // fails the walk looks entries up one by one and says nothing of the tables.
    void survey();
    // The warnings of the damage the survey and the walk found, each once with its count.
    void warn_of_damage();
    // `entry`, for a deleted folder, is its entry in `entries`: noted when the folder runs on elsewhere.
    void walk_directory(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth,
                        std::optional<std::size_t> entry = std::nullopt);
    // Reads the first bytes of every pending start's candidates, lowest cluster first, and grades the
    // waiting entries as resolve_start and entry_status would have one by one.
    void settle_pending_starts();
    // Notes on every file still waiting for its start that the stopped scan never graded.
    void leave_pending_unchecked();
    // Records where entry `entry` (of Walk::entries, already graded) lies: its assumed run from `first`.
    void add_layout(std::size_t entry, std::uint64_t first, std::uint64_t size, bool is_dir,
                    std::optional<DateTime> written);

private:
    // Records where the `missing` clusters of the run of `run` clusters from `first` that met clusters in
    // use may lie: the ranges holding the next free clusters after the run, wrapping round to the volume's
    // start.
    void add_piece_ranges(std::uint64_t first, std::uint64_t run, std::uint64_t missing);
    // The cluster just past the `wanted`-th free cluster from `from` (or `end` when fewer are free);
    // `wanted` is lowered by the free clusters found.
    std::uint64_t past_free_clusters(std::uint64_t from, std::uint64_t end, std::uint64_t& wanted);
    bool free(std::uint64_t cluster);
    // Counts a chain in use that starts at a cluster another chain links to.
    void check_live_start(ByteView entry);
    std::vector<std::uint64_t> directory_clusters(std::uint64_t first, bool deleted);
    bool can_descend(const Slot& slot, bool inside_deleted);
    void resolve_slot(Slot& slot, std::vector<StartCandidate>& by_type);
    // Lists a deleted slot; a file's name is moved out of `slot`.
    void add_deleted(Slot& slot, std::uint64_t folder_first, const std::string& path, bool folder_deleted);
    // True when the folder's entries ended at an end mark (or the walk stopped); false when its clusters
    // ran out first.
    bool walk_entries(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth);
};

} // namespace quillmere::fat32
