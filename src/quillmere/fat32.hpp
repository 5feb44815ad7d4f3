// The FAT32 reader: decodes the boot sector and the first allocation table (FAT), walks every folder it can
// reach from the root, lists each deleted short entry with its rebuilt long name, finds where a deleted
// file started (also when Windows cleared the upper half of its start cluster), grades the assumed
// contiguous run against the FAT, and reads that run back. Every byte comes through BlockSource; nothing
// here writes.
//
// Every walk is bounded: FAT chains by the number of clusters on the volume and a seen-set, folders by a
// visited set and a depth limit, and no allocation is sized from a field that has not been checked.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/signatures.hpp"

namespace quillmere::fat32 {

// ---------------------------------------------------------------------------------------------------------
// Constants of the on-disk format.

inline constexpr std::uint32_t FAT_MASK = 0x0FFFFFFF;
inline constexpr std::uint32_t FAT_FREE = 0;
inline constexpr std::uint32_t FAT_BAD = 0x0FFFFFF7;
inline constexpr std::uint32_t FAT_END_MIN = 0x0FFFFFF8;
inline constexpr std::uint64_t FAT_BLOCK = 65536;
inline constexpr std::size_t FAT_CACHE_BLOCKS = 64;
inline constexpr std::uint64_t FREE_MAP_CHUNK = 262144;
inline constexpr std::size_t BOOT_SECTOR_BYTES = 512;

inline constexpr std::size_t ENTRY_SIZE = 32;
inline constexpr std::uint8_t DELETED_MARK = 0xE5;
inline constexpr std::uint8_t END_OF_DIRECTORY = 0x00;
inline constexpr std::uint8_t KANJI_E5 = 0x05; // a real first byte 0xE5 stored as 0x05
inline constexpr std::uint8_t ATTR_VOLUME_ID = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_LONG_NAME = 0x0F;
inline constexpr std::uint8_t ATTR_LONG_NAME_MASK = 0x3F;
inline constexpr std::uint8_t LFN_LAST_PART = 0x40;
inline constexpr std::uint8_t LFN_ORDINAL_MASK = 0x3F;
inline constexpr std::size_t SHORT_NAME_BYTES = 11;

// The largest folder FAT32 allows: 65536 entries of 32 bytes.
inline constexpr std::uint64_t MAX_DIRECTORY_ENTRIES = 65536;

inline constexpr std::string_view NOTE_FIRST_LETTER = "first letter lost on delete: shown as _";
inline constexpr std::string_view NOTE_LONG_NAME_CUT = "long name may be cut short: part of it was reused";

inline constexpr std::uint64_t LOW_WORD_MAX = 65535;
inline constexpr std::string_view NOTE_CONTIGUOUS = "chain lost on delete: assumes contiguous";
inline constexpr std::string_view NOTE_PAST_END = "size runs past the end of the volume";
inline constexpr std::string_view NOTE_HIGH_INFERRED =
    "Windows cleared the upper half of the start cluster on delete: the location was inferred";
inline constexpr std::string_view NOTE_HIGH_UNKNOWN =
    "Windows cleared the upper half of the start cluster on delete: the location is not known";
inline constexpr std::string_view NOTE_HIGH_SIGNATURE =
    "Windows cleared the upper half of the start cluster on delete: the location was found by the file "
    "type's first bytes";

inline constexpr std::uint64_t PROGRESS_EVERY = 256;
inline constexpr std::size_t MAX_DEPTH = 200;
inline constexpr std::string_view SCAN_MESSAGE = "scanning directories";
inline constexpr std::string_view FINISHED_MESSAGE = "scan finished";

inline constexpr std::uint64_t READ_CHUNK = 1048576;
inline constexpr std::string_view READ_MESSAGE = "reading file data";
inline constexpr std::string_view REF_KIND = "fat";

// ---------------------------------------------------------------------------------------------------------
// Errors.

// The reader's one error; what() is a sentence fit to show the user.
class Fat32Error : public ReaderError {
public:
    using ReaderError::ReaderError;
};

// Raised only when reading a file's bytes is cancelled.
class Fat32Cancelled : public Fat32Error, public ReadCancelled {
public:
    Fat32Cancelled() : Fat32Error("reading was cancelled") {}
};

// ---------------------------------------------------------------------------------------------------------
// Geometry and the allocation table.

struct Fat32Geometry {
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t sectors_per_cluster = 0;
    std::uint64_t reserved_sectors = 0;
    std::uint64_t num_fats = 0;
    std::uint64_t sectors_per_fat = 0;
    std::uint64_t root_cluster = 0;
    std::uint64_t first_data_sector = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t total_sectors = 0;
    bool backup_used = false; // the boot sector was damaged; these numbers come from its backup copy

    [[nodiscard]] std::uint64_t cluster_size() const { return bytes_per_sector * sectors_per_cluster; }
    [[nodiscard]] std::uint64_t fat_offset() const { return reserved_sectors * bytes_per_sector; }
    [[nodiscard]] std::uint64_t fat_bytes() const { return sectors_per_fat * bytes_per_sector; }
    // The highest cluster number that names data.
    [[nodiscard]] std::uint64_t highest_cluster() const { return total_clusters + 1; }
    [[nodiscard]] bool cluster_in_range(std::uint64_t cluster) const {
        return cluster >= 2 && cluster < total_clusters + 2;
    }
    // The byte offset of a data cluster; Fat32Error "Cluster {cluster} is outside this volume." otherwise.
    [[nodiscard]] std::uint64_t cluster_offset(std::uint64_t cluster) const;
};

// Reads the first 512 bytes, or the backup copy at sector 6 when they are not usable; Fat32Error "This is
// not a FAT32 volume: {reason}." (the first copy's reason) when neither is.
Fat32Geometry parse_boot(BlockSource& source);

// The caller's cache of FAT blocks (block number to its bytes), shared by the lookups of one walk.
using FatCache = std::unordered_map<std::uint64_t, std::vector<std::byte>>;

// One bit per cluster number, set when the first FAT marks the cluster free.
using FreeMap = std::vector<std::uint8_t>;

std::uint32_t fat_entry(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                        FatCache* cache = nullptr);
bool is_free(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
             FatCache* cache = nullptr);
// How many of the `count` clusters from `first` the FAT marks free.
std::uint64_t count_free(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                         std::uint64_t count, FatCache* cache = nullptr);
// The free map, read front to back in 1 MiB pieces; absent when cancelled.
std::optional<FreeMap> read_free_map(BlockSource& source, const Fat32Geometry& geometry,
                                     const CancelFn& cancel = never_cancel);
bool map_says_free(const FreeMap& map, std::uint64_t cluster);
// True when the map marks all `count` clusters from `first` free.
bool map_says_run_free(const FreeMap& map, std::uint64_t first, std::uint64_t count);
std::optional<std::uint64_t> next_cluster(BlockSource& source, const Fat32Geometry& geometry,
                                          std::uint64_t cluster, FatCache* cache = nullptr);
// The clusters of the chain from `first`, stopping at an end mark, a bad, free or out-of-range link, a
// cluster seen before, or after as many clusters as the volume holds (or `limit`, when smaller).
std::vector<std::uint64_t> cluster_chain(BlockSource& source, const Fat32Geometry& geometry,
                                         std::uint64_t first, FatCache* cache = nullptr,
                                         std::uint64_t limit = UINT64_MAX);
bool chain_ends_cleanly(BlockSource& source, const Fat32Geometry& geometry,
                        const std::vector<std::uint64_t>& chain, FatCache* cache = nullptr);

// ---------------------------------------------------------------------------------------------------------
// Directory entries, names and times.

using ShortNameBytes = std::array<std::uint8_t, SHORT_NAME_BYTES>;

std::string short_name(const ShortNameBytes& name, bool deleted = false, std::uint8_t case_flags = 0);
std::uint8_t lfn_checksum(const ShortNameBytes& name);

// A wall-clock moment without a zone, as FAT stores it.
struct WallTime {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    friend bool operator==(const WallTime&, const WallTime&) = default;
};

// The packed DOS date and time, or absent when they are not a real calendar moment.
std::optional<WallTime> dos_datetime(std::uint16_t date, std::uint16_t time);

// The zone FAT times are read in: absent means this computer's local time (daylight saving included);
// an offset east of UTC pins every time to that offset. Unit-level, as the times carry no zone.
void set_local_zone(std::optional<std::chrono::minutes> offset_east);
std::optional<std::chrono::minutes> local_zone();

// The UTC moment of a wall time read in `offset_east`, else in the unit's zone; absent stays absent, and
// a conversion that fails gives absent.
std::optional<DateTime> local_to_utc(const std::optional<WallTime>& wall,
                                     std::optional<std::chrono::minutes> offset_east = std::nullopt);

// ---------------------------------------------------------------------------------------------------------
// Start clusters and status.

struct StartResolution {
    std::optional<std::uint64_t> start; // absent: the location is not known and nothing may be read
    std::string note;
};

// The full cluster numbers the stored low word may stand for, ascending; absent when the stored value is
// to be taken as it is.
std::optional<std::vector<std::uint64_t>> start_candidates(const Fat32Geometry& geometry,
                                                           std::uint64_t stored, std::uint64_t size,
                                                           bool is_folder = false);

// A free start a deleted file may have had, and whether the whole run its size needs from there is free.
struct StartCandidate {
    std::uint64_t cluster = 0;
    bool run_free = false;
    friend bool operator==(const StartCandidate&, const StartCandidate&) = default;
};

// When `by_type` is given and only the file-type test can still tell the free candidates apart, they are
// put there and the result is (absent, "") for the caller to finish with `narrow_by_type`: a scan gathers
// these and reads all their first bytes in one pass in disk order.
StartResolution resolve_start(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t stored,
                              std::uint64_t size, bool is_folder = false, FatCache* cache = nullptr,
                              const FreeMap* free_map = nullptr, std::string_view extension = "",
                              std::vector<StartCandidate>* by_type = nullptr);

// The last step of `resolve_start` for a file with several free candidates: the one whose first bytes fit
// the extension, when exactly one does; else, of those that fit, the one whose whole run is free, when
// exactly one is. `first_bytes` gives a candidate's first bytes (fewer where the source ends), or absent
// when they could not be read, which keeps the candidate in.
StartResolution narrow_by_type(const std::vector<StartCandidate>& free_candidates, std::string_view extension,
                               const std::function<std::optional<ByteView>(std::uint64_t)>& first_bytes);

// The rule of `narrow_by_type`, fed one candidate at a time in any order.
class TypeNarrowing {
public:
    void weigh(const StartCandidate& candidate, bool fits);
    // True once nothing further can settle the start: two fitting candidates with their whole run free.
    [[nodiscard]] bool undecidable() const { return whole_fits_ >= 2; }
    // The start, when the candidates weighed settle it.
    [[nodiscard]] std::optional<std::uint64_t> settled() const;

private:
    std::size_t fits_ = 0;
    std::uint64_t fitting_ = 0;
    std::size_t whole_fits_ = 0;
    std::uint64_t whole_fitting_ = 0;
};

// True when `head`, a cluster's first bytes, starts the way a file with this extension key starts.
bool fits_signature(std::string_view extension, ByteView head);

// How many first bytes of a cluster the file-type test looks at.
inline constexpr std::size_t SIGNATURE_BYTES = FILE_TYPE_HEAD_BYTES;

struct StatusVerdict {
    EntryStatus status = EntryStatus::unknown;
    std::string note;
};

// A deleted file's status from the FAT alone, over the assumed contiguous run.
StatusVerdict entry_status(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                           std::uint64_t size, FatCache* cache = nullptr);

// True when the cluster opens with "." and ".." folder entries.
bool looks_like_directory(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster);
// looks_like_directory, and the "." entry records this very cluster.
bool names_itself(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster);
// True when the cluster starts with the first bytes of a file of the 8.3 extension `extension`.
bool starts_like(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                 std::string_view extension);

// ---------------------------------------------------------------------------------------------------------
// Scan, references and data read.

ReaderScan scan(BlockSource& source, const ProgressFn& progress = no_progress,
                const CancelFn& cancel = never_cancel);

// What a reference names, and what the scan saw in the slot when the reference carries it.
struct EntryIdentity {
    std::uint64_t stored_first = 0;
    std::uint64_t size = 0;
    std::uint8_t attr = 0;
    ShortNameBytes name{};
    bool folder_deleted = false; // the folder that holds the entry was itself deleted
    friend bool operator==(const EntryIdentity&, const EntryIdentity&) = default;
};

struct FatRef {
    std::uint64_t dir_cluster = 0;
    std::uint64_t index = 0;
    std::optional<EntryIdentity> identity;
};

// "fat:{dir_cluster}:{index}" followed by the slot's identity as the scan saw it.
std::string make_ref(std::uint64_t dir_cluster, std::uint64_t index, const EntryIdentity& identity);

// Parses "fat:2:7" or the scan's full form; Fat32Error "Not a FAT32 entry reference: '{ref}'" otherwise.
FatRef parse_ref(std::string_view ref);

struct Location {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    bool is_folder = false;
};

// Where the entry's data starts; Fat32Error when the entry changed since the scan or its start is not
// known.
Location locate_entry(BlockSource& source, const Fat32Geometry& geometry, std::string_view ref);

// What decides where a file whose start only its type's first bytes can settle starts, given one free map:
// its stored first cluster, its size and its extension key.
struct SettledStart {
    std::uint64_t stored = 0;
    std::uint64_t size = 0;
    std::string ext;
    friend bool operator<(const SettledStart& a, const SettledStart& b) {
        return std::tie(a.stored, a.size, a.ext) < std::tie(b.stored, b.size, b.ext);
    }
};

// The starts a scan found by the file types' first bytes, so that its probe reads no candidate again.
using SettledStarts = std::map<SettledStart, std::uint64_t>;

// At most `size` first bytes of the file (never more than one cluster), or absent. `free_map` and
// `settled` are what a scan of this volume learned (its free map and the starts it settled by file type,
// with that map); given, they are used instead of reading the same again.
std::optional<std::vector<std::byte>> peek_data(BlockSource& source, const Fat32Geometry& geometry,
                                                std::string_view ref, std::size_t size = 4096,
                                                const FreeMap* free_map = nullptr,
                                                const SettledStarts* settled = nullptr);

// The file's data as a lazy chunk sequence of at most READ_CHUNK bytes each; nothing is read or checked
// before the first chunk is asked for. `source` must outlive the sequence.
std::unique_ptr<ByteChunks> read_data(BlockSource& source, const Fat32Geometry& geometry, std::string ref,
                                      ProgressFn progress = no_progress, CancelFn cancel = never_cancel);

// The entry that `ref` names, found and graded as the scan would list it without walking the volume (no
// entry when the scan would list none under that reference); absent when only a scan can tell. A slot
// changed since the scan is refused as the data read refuses it.
std::optional<ReaderScan> locate_listed(BlockSource& source, std::string_view ref);

// The reader as scan dispatch sees it.
const FileSystemParser& parser();

} // namespace quillmere::fat32
