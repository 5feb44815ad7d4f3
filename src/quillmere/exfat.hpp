// The exFAT reader: decodes the boot sector, the file allocation table and the allocation bitmap, walks
// every folder from the root, lists every deleted file and folder whose entry set survives, grades it from
// the bitmap, and reads a deleted file's bytes back. Every byte comes through BlockSource; nothing here
// writes.
//
// On exFAT a deleted entry set keeps its full name, first cluster and length: a file kept in one piece is
// located exactly. A file in pieces was linked through the FAT, which a delete need not keep; its old chain
// is used only when it is exactly as long as the file needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::exfat {

// ---------------------------------------------------------------------------------------------------------
// Constants of the on-disk format.

inline constexpr std::string_view FILE_SYSTEM_NAME = "EXFAT   ";
inline constexpr std::size_t BOOT_SECTOR_BYTES = 512;
inline constexpr std::size_t ENTRY_SIZE = 32;
inline constexpr std::uint8_t END_OF_DIRECTORY = 0;
inline constexpr std::uint8_t TYPE_BITMAP = 0x81;
inline constexpr std::uint32_t FAT_END = 0xFFFFFFFF;

inline constexpr std::uint8_t IN_USE = 0x80;
inline constexpr std::uint8_t CODE_FILE = 0x05;
inline constexpr std::uint8_t CODE_STREAM = 0x40;
inline constexpr std::uint8_t CODE_NAME = 0x41;
inline constexpr std::uint16_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t FLAG_NO_FAT_CHAIN = 0x02;
inline constexpr std::size_t NAME_UNITS = 15;
inline constexpr std::uint8_t MIN_SECONDARY = 2;
inline constexpr std::uint8_t MAX_SECONDARY = 18;

// ---------------------------------------------------------------------------------------------------------
// Constants of the walk, the status and the data read.

inline constexpr std::uint64_t FAT_BLOCK = 65536;
inline constexpr std::size_t FAT_BLOCKS_KEPT = 512;
inline constexpr std::uint64_t MAX_DIR_CLUSTERS = 65536;
inline constexpr std::uint64_t PROGRESS_EVERY = 256;
inline constexpr int MAX_DEPTH = 200;
inline constexpr std::uint64_t READ_CHUNK = 1048576;
inline constexpr std::size_t WARNING_LIMIT = 20;
inline constexpr std::string_view REF_PREFIX = "exfat";
inline constexpr std::string_view SCAN_MESSAGE = "scanning directories";
inline constexpr std::string_view FINISHED_MESSAGE = "scan finished";
inline constexpr std::string_view READ_MESSAGE = "reading file data";

inline constexpr std::string_view NOTE_OLD_CHAIN = "stored in pieces: found through the old chain";
inline constexpr std::string_view NOTE_CHAIN_GONE =
    "stored in pieces and the chain between them is gone: the location is not known";
inline constexpr std::string_view NOTE_NAME_CUT = "name may be cut short: part of it was reused";
inline constexpr std::string_view NOTE_PAST_END = "size runs past the end of the volume";
inline constexpr std::string_view NOTE_EMPTY = "empty file";
inline constexpr std::string_view NOTE_CHECKSUM =
    "entry set checksum does not match: its size or location may be wrong";

inline constexpr std::string_view NOTE_LIVE_CLAIM =
    "the allocation bitmap marks its clusters free, but a live file uses them";

inline constexpr std::string_view PAST_END_MESSAGE =
    "This file's data would run past the end of the volume, so it cannot be read.";

// ---------------------------------------------------------------------------------------------------------
// Errors.

// The reader's one error; what() is a sentence fit to show the user.
class ExfatError : public ReaderError {
public:
    using ReaderError::ReaderError;
};

// Raised only when reading a file's bytes is cancelled.
class ExfatCancelled : public ExfatError, public ReadCancelled {
public:
    ExfatCancelled() : ExfatError("reading was cancelled") {}
};

// ---------------------------------------------------------------------------------------------------------
// Geometry and the allocation table.

// FAT blocks read so far, shared by every lookup made with one geometry. Not part of the geometry's value.
struct FatCache {
    std::unordered_map<std::uint64_t, std::vector<std::byte>> blocks;
    friend bool operator==(const FatCache& /*a*/, const FatCache& /*b*/) { return true; }
};

// The volume's layout as the boot sector states it, in bytes.
struct ExfatGeometry {
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t sectors_per_cluster = 0;
    std::uint64_t fat_offset = 0;
    std::uint64_t fat_length = 0;
    std::uint64_t heap_offset = 0;
    std::uint64_t cluster_count = 0;
    std::uint64_t root_cluster = 0;
    std::uint64_t volume_size = 0; // UINT64_MAX when it is 2^64 or more
    bool backup_used = false;      // the main boot region was damaged; these numbers come from its backup
    mutable FatCache fat_cache;

    [[nodiscard]] std::uint64_t cluster_size() const { return bytes_per_sector * sectors_per_cluster; }
    [[nodiscard]] bool cluster_in_range(std::uint64_t cluster) const {
        return cluster >= 2 && cluster < cluster_count + 2;
    }
    // No range check of its own: callers check first.
    [[nodiscard]] std::uint64_t cluster_offset(std::uint64_t cluster) const {
        return heap_offset + (cluster - 2) * cluster_size();
    }
    // The byte just past the last cluster.
    [[nodiscard]] std::uint64_t heap_end() const {
        return cluster_offset(cluster_count + 1) + cluster_size();
    }

    friend bool operator==(const ExfatGeometry&, const ExfatGeometry&) = default;
};

// Reads the boot sector and returns the geometry; when the main boot region is unusable or fails its
// checksum, the backup region from sector 12 stands in if it passes. ExfatError (the main copy's reason)
// when the volume is not usable exFAT.
ExfatGeometry parse_boot(BlockSource& source);

// The 32-bit FAT value of `cluster`.
std::uint32_t fat_entry(BlockSource& source, const ExfatGeometry& geometry, std::uint64_t cluster);

// The chain from `first`: at most `limit` clusters, ending at the end mark, at any value outside the
// volume, or where it would loop.
std::vector<std::uint64_t> cluster_chain(BlockSource& source, const ExfatGeometry& geometry,
                                         std::uint64_t first, std::uint64_t limit);

// A stretch of consecutive clusters.
struct ClusterRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    friend bool operator==(const ClusterRun&, const ClusterRun&) = default;
};

// The clusters of a list joined into runs of consecutive numbers, in list order.
std::vector<ClusterRun> runs_of(const std::vector<std::uint64_t>& clusters);

// The allocation bitmap bytes (cluster c in use when bit (c - 2) % 8 of byte (c - 2) / 8 is set).
std::vector<std::byte> read_bitmap(BlockSource& source, const ExfatGeometry& geometry);

// True when the cluster's bit is clear. Clusters past the bitmap count as in use.
bool is_free(ByteView bitmap, std::uint64_t cluster);

// Clusters in use among [first, first + count).
std::uint64_t count_in_use(ByteView bitmap, std::uint64_t first, std::uint64_t count);

// An exFAT timestamp with its 10-ms and UTC-offset bytes as UTC; absent for 0 or an impossible date.
std::optional<DateTime> exfat_datetime(std::uint32_t timestamp, std::uint8_t ten_ms = 0,
                                       std::uint8_t utc_offset = 0);

// ---------------------------------------------------------------------------------------------------------
// Entry sets.

// One decoded entry set.
struct EntrySet {
    std::uint64_t index = 0;
    std::uint64_t primary_offset = 0;
    std::uint64_t stream_offset = 0;
    bool deleted = false;
    bool is_dir = false;
    std::string name;
    bool name_cut = false;
    std::uint64_t first_cluster = 0;
    std::uint64_t size = 0;
    bool no_fat_chain = false;
    std::optional<DateTime> modified;
    std::optional<DateTime> created;
    std::uint64_t consumed = 0;
    // Every secondary entry the file entry counts was read: the set is not cut.
    bool whole = false;
    std::uint16_t checksum = 0; // as the file entry stores it
    // False when the whole set was read and its checksum does not match; a cut set cannot be checked.
    bool checksum_ok = true;
};

// Where a file's bytes were: runs in file order, or absent with the note that says why.
struct DataClusters {
    std::optional<std::vector<ClusterRun>> runs;
    std::string_view note;
};

// `bitmap` absent: the old chain of a file in pieces is taken when whole, whatever the bitmap says now.
DataClusters data_clusters(BlockSource& source, const ExfatGeometry& geometry, const ByteView* bitmap,
                           std::uint64_t first_cluster, std::uint64_t size, bool no_fat_chain);

EntryStatus entry_status(ByteView bitmap, const std::optional<std::vector<ClusterRun>>& runs);

// ---------------------------------------------------------------------------------------------------------
// References, scan and data read.

std::string make_ref(const EntrySet& set);

struct EntryRef {
    std::uint64_t primary_offset = 0;
    std::uint64_t stream_offset = 0;
    std::uint64_t first_cluster = 0;
    std::uint64_t size = 0;
};

// Parses "exfat:{primary}:{stream}:{first cluster}:{size}"; ExfatError otherwise.
EntryRef parse_ref(std::string_view ref);

// The reader's pass over the volume: the deleted entries in walk order and the filled stats.
ReaderScan scan(BlockSource& source, const ProgressFn& progress = no_progress,
                const CancelFn& cancel = never_cancel);

// The deleted set `ref` names, found without a scan and listed and graded as the scan lists it; `settled` is
// false when the grade may come out otherwise in a scan. No entry for a reference the scan never gives;
// absent when only a scan can answer. ExfatError when the set changed since the scan.
std::optional<ReaderScan> locate_listed(BlockSource& source, std::string_view ref);

// At most `size` first bytes of the entry's data, or absent for a folder, an empty file or a first
// cluster off the volume.
std::optional<std::vector<std::byte>> peek_data(BlockSource& source, const ExfatGeometry& geometry,
                                                std::string_view ref, std::size_t size = 4096);

// The entry's data as a lazy chunk sequence; nothing is read or checked before the first chunk is asked
// for. `source` must outlive the sequence.
std::unique_ptr<ByteChunks> read_data(BlockSource& source, const ExfatGeometry& geometry, std::string ref,
                                      ProgressFn progress = no_progress, CancelFn cancel = never_cancel);

// The reader as scan dispatch sees it.
const FileSystemParser& parser();

} // namespace quillmere::exfat
