// Helpers shared by the FAT32 reader's sources and its tests; not part of the reader's public face.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/fat32.hpp"

namespace quillmere::fat32 {

// "Cluster {cluster} is outside this volume."
std::string outside_message(std::uint64_t cluster);

// The bytes at `offset` that lie inside the source: fewer than `size` (or none) where the source ends.
std::vector<std::byte> read_bytes(BlockSource& source, std::uint64_t offset, std::uint64_t size);

// ---------------------------------------------------------------------------------------------------------
// Directory entries.

// One decoded short entry, named by the rules for one directory.
struct Slot {
    std::uint64_t index = 0;
    std::string name;
    std::uint8_t attr = 0;
    std::uint64_t first_cluster = 0;
    std::uint64_t stored_first = 0; // as stored, kept when the start is resolved to another cluster
    std::uint64_t size = 0;
    std::optional<DateTime> modified;
    std::optional<DateTime> created; // with its hundredths of a second
    bool deleted = false;
    std::string note;
    bool is_dot = false;
    std::string start_note;
    bool start_known = true;
    std::string ext;
    ShortNameBytes raw_name{};

    [[nodiscard]] bool is_dir() const { return (attr & ATTR_DIRECTORY) != 0; }
    [[nodiscard]] bool is_label() const { return (attr & ATTR_VOLUME_ID) != 0; }
};

bool is_long_name_entry(ByteView entry);
ShortNameBytes name_bytes(ByteView entry);

// The name and its note of a deleted long-name run (disk order), or absent.
std::optional<std::pair<std::string, std::string>> deleted_long_name(const std::vector<ByteView>& run,
                                                                     const ShortNameBytes& name);
// The long name of an in-use run (disk order), or absent.
std::optional<std::string> live_long_name(const std::vector<ByteView>& run, const ShortNameBytes& name);
bool extension_matches(const std::string& long_name, const ShortNameBytes& name);

Slot decode_slot(std::uint64_t index, ByteView entry, std::string name, std::string note);

// True for the short entry of a file in use: a scan lists nothing of it.
bool is_live_file(ByteView entry);

// Names the short entries of one directory as its raw entries come in disk order (it keeps copies of
// the long-name entries until the short entry that ends their run).
class SlotNamer {
public:
    // The slot of a short entry, or absent for a long-name entry (kept for the next short entry).
    std::optional<Slot> take(std::uint64_t index, ByteView entry);
    // Passes over a short entry without naming it, as `take` would end the long-name run before it.
    void pass_over();

private:
    using RawEntry = std::array<std::byte, ENTRY_SIZE>;
    const std::vector<ByteView>& views_of(const std::vector<RawEntry>& run);

    std::vector<RawEntry> deleted_run_;
    std::vector<RawEntry> live_run_;
    std::vector<ByteView> views_; // of one run, rebuilt for each short entry
};

// True when every 32-byte entry of a cluster is a well-formed directory entry: an end marker, a deleted
// entry, a long-name part with a valid sequence and checksum, or a short entry with valid attributes and
// name bytes. Used to go on reading a deleted folder past its first cluster.
bool is_directory_cluster(ByteView cluster);

// The clusters of a deleted folder: its first cluster, then each following cluster while it is free and
// reads as directory entries, up to the end mark or the largest folder FAT32 allows. `free` answers
// whether a cluster is free.
std::vector<std::uint64_t> deleted_folder_clusters(BlockSource& source, const Fat32Geometry& geometry,
                                                   std::uint64_t first,
                                                   const std::function<bool(std::uint64_t)>& free);

// The note of a deleted folder whose clusters, as the walk finds them, hold no end mark: the rest of its
// entries lies in clusters that only the deep scan's pass can find.
inline constexpr std::string_view NOTE_RUNS_ON =
    "more of its entries may lie elsewhere: a deep scan looks for them";

// True when the last of a folder's clusters holds no end mark.
bool runs_on_elsewhere(BlockSource& source, const Fat32Geometry& geometry,
                       const std::vector<std::uint64_t>& clusters);

// ---------------------------------------------------------------------------------------------------------
// Finding an entry again.

struct LocatedEntry {
    std::optional<std::uint64_t> start; // absent: the location is not known
    std::uint64_t size = 0;
    bool is_folder = false;
};

// The entry a reference names, checked against what the scan saw, with its start resolved afresh (through
// `free_map` when given, a snapshot of the FAT's free clusters read once for many entries).
// `settled`, given with the free map it was settled with, answers for a start that only the file type's
// first bytes can settle instead of reading the candidates.
LocatedEntry locate(BlockSource& source, const Fat32Geometry& geometry, std::string_view ref,
                    const FreeMap* free_map = nullptr, const SettledStarts* settled = nullptr);

// Finds the entry to read when the first chunk is asked for.
using EntryFinder = std::function<LocatedEntry()>;

// peek_data and read_data for an entry found by other means than an ordinary reference.
std::optional<std::vector<std::byte>> peek_located(BlockSource& source, const Fat32Geometry& geometry,
                                                   const LocatedEntry& found, std::size_t size);
std::unique_ptr<ByteChunks> read_located(BlockSource& source, const Fat32Geometry& geometry, EntryFinder find,
                                         ProgressFn progress = no_progress, CancelFn cancel = never_cancel);

// ---------------------------------------------------------------------------------------------------------
// Scan.

// What one scan learned that the peeks of its erased-entry probe may reuse.
struct ScanKnowledge {
    Fat32Geometry geometry;
    std::optional<FreeMap> free_map; // absent when the scan read none
    SettledStarts settled;           // settled with that free map
};

// `scan`, also handing over what it learned.
ReaderScan scan_learning(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel,
                         ScanKnowledge& learned);

// ---------------------------------------------------------------------------------------------------------
// The allocation tables as a whole.

// Reads the first copy of the allocation table front to back in pieces of at most FREE_MAP_CHUNK bytes,
// handing each to `visit` with its byte offset in the table; false when `cancel` stopped it. Fat32Error
// when the table is shorter than the boot sector says.
bool read_table_chunks(BlockSource& source, const Fat32Geometry& geometry, const CancelFn& cancel,
                       const std::function<void(std::uint64_t done, ByteView piece)>& visit);

// What one pass over the tables found.
struct TableSurvey {
    FreeMap free_map;            // of the first copy
    bool compared = false;       // a second copy was there to compare
    std::uint64_t differing = 0; // entries in which the second copy differs from the first
    FreeMap pointed;             // one bit per cluster that some entry names as the next of its chain
    std::uint64_t joins = 0;     // further entries naming a cluster that another entry names already
};

// Reads the first copy whole, and the second beside it; absent when cancelled. Fat32Error when the first
// copy is shorter than the boot sector says.
std::optional<TableSurvey> survey_tables(BlockSource& source, const Fat32Geometry& geometry,
                                         const CancelFn& cancel);

// ---------------------------------------------------------------------------------------------------------
// Status.

// Appends the stretches of clusters [first, first + count) that the FAT marks free; the clusters must lie
// on the volume. Returns how many clusters are free.
std::uint64_t append_free_stretches(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                                    std::uint64_t count, FatCache& cache, std::vector<ClusterExtent>& out);

// The extension key of SIGNATURES (the 8.3 extension, blanks removed, upper case).
std::string extension_key(const ShortNameBytes& name);

// "a; b; c" from the non-empty notes, in order.
std::string join_notes(std::initializer_list<std::string_view> notes);

} // namespace quillmere::fat32
