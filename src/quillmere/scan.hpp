// Scan dispatch: the one place that joins a byte source to the reader of its file system, runs a scan,
// streams one entry's bytes, and turns a volume image file into a volume.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

inline constexpr std::string_view DEVICE_PREFIX = "\\\\.\\";
inline constexpr std::string_view ADMIN_MESSAGE =
    "Scanning needs administrator rights: Windows only lets an elevated program read a drive directly. "
    "Restart Quillmere as administrator and scan again.";

// The one user-facing error of scan dispatch; what() is a sentence shown to the user unchanged.
class ScanError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------------------------
// The reader contract.

// A reader's own geometry record; dispatch only hands it back to the reader that made it.
class ReaderGeometry {
public:
    virtual ~ReaderGeometry() = default;
};

// A lazily produced sequence of byte chunks, in file order. It owns whatever it opened and releases it
// when destroyed, however the consumer stops.
class ByteChunks {
public:
    virtual ~ByteChunks() = default;
    // The next chunk, or absent once the sequence has ended.
    virtual std::optional<std::vector<std::byte>> next() = 0;
    // The bytes handed on so far as zeros because the drive could not read them (bad sectors).
    [[nodiscard]] virtual std::uint64_t unread_bytes() const { return 0; }
};

// How a reader finds one entry again. NTFS reads `record` with the optional identity checks; FAT32 and
// exFAT read `ref`.
struct EntryHandle {
    std::string ref;
    std::uint64_t record = 0;
    std::optional<std::uint64_t> expected_sequence;
    std::optional<std::string> expected_name;
    // Set by the erased-entry probe: `peek_data` answers only with bytes that lie in the volume's
    // clusters, and absent for bytes kept elsewhere (NTFS data stored inside its file record), which
    // neither TRIM nor a free-space wipe can reach.
    bool clusters_only = false;
};

// A stretch of clusters in the reader's own cluster numbering.
struct ClusterExtent {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

// Where one listed entry's bytes lie and what tells when they were written: what dispatch needs to check
// entries against each other (clusters that two deleted files both claim) and against the length of the
// source (files stored past the end of a short image).
struct EntryLayout {
    std::size_t entry = 0;           // index into ReaderScan::entries
    std::uint64_t data_end = 0;      // volume byte just past the last cluster that carries its bytes; 0: none
    std::optional<DateTime> written; // the later of its creation and modification times
    std::uint64_t log_sequence = 0;  // NTFS: the record's $LogFile sequence number; 0 when not known
    bool graded_from_map = false;    // its word came from counting its clusters in the allocation map
    std::uint64_t counted = 0;       // clusters that carry its bytes (slack excluded)
    std::uint64_t in_use = 0;        // of those, the ones the allocation map marks in use
    // Its clusters that the map marks free, as ScanLayout::free_extents[free_begin, free_end).
    std::size_t free_begin = 0;
    std::size_t free_end = 0;
    // Clusters of its own metadata that the map marks free, as ScanLayout::free_extents[metadata_begin,
    // metadata_end): not its bytes but what says where they are (NTFS: an attribute list stored outside
    // the record), which another deleted file may have written over as it may its bytes.
    std::size_t metadata_begin = 0;
    std::size_t metadata_end = 0;
    // FAT32: where the rest of a file may lie whose assumed run met clusters in use, so that it was stored
    // in pieces: the ranges (free clusters and used ones alike) that held the next free clusters after its
    // start, as many as it was missing, as ScanLayout::free_extents[pieces_begin, pieces_end).
    std::size_t pieces_begin = 0;
    std::size_t pieces_end = 0;
};

// The optional part of a scan that readers fill when they can; a reader that does not leaves it absent
// and its entries go through dispatch unchanged.
struct ScanLayout {
    std::uint64_t cluster_size = 0;
    std::uint64_t volume_bytes = 0; // the volume's length as its boot sector states it
    std::vector<ClusterExtent> free_extents;
    std::vector<EntryLayout> entries;
};

// The note of an entry whose grading a cancelled scan never reached: its word is no verdict.
inline constexpr std::string_view NOT_CHECKED_NOTE = "not checked: the scan was stopped";

// The warning of a scan that read a FAT32 or exFAT volume through its backup boot sector.
inline constexpr std::string_view BACKUP_BOOT_WARNING =
    "the boot sector is damaged; its backup copy was used";

// What a reader's scan returns.
struct ReaderScan {
    std::vector<DeletedEntry> entries;
    ScanStats stats;
    std::optional<ScanLayout> layout;
    // From a lookup by reference: false when the entry's grade may come out otherwise in a scan, which
    // weighs it against the other entries of the volume.
    bool settled = true;
    // What the scan learned that the erased-entry probe's `peek_data` calls may reuse instead of reading
    // it again: a geometry for them, as `prepare_peeks` gives. Absent: the probe prepares its own.
    std::shared_ptr<const ReaderGeometry> peeks;
};

// Finds the entry a reference names without a scan, as FileSystemParser::locate does.
using EntryLookup = std::function<std::optional<ReaderScan>(std::string_view ref)>;

class FileSystemParser {
public:
    virtual ~FileSystemParser() = default;

    [[nodiscard]] virtual FileSystem file_system() const = 0;

    // Reads the boot sector; fails with the reader's error when the volume is not of this file system or
    // its geometry is unusable.
    [[nodiscard]] virtual std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const = 0;

    // The geometry to hand to many `peek_data` calls in a row: the reader may read, once, what every
    // peek would otherwise read again (the NTFS reader loads the table's location). Failures are the
    // reader's errors.
    [[nodiscard]] virtual std::shared_ptr<const ReaderGeometry>
    prepare_peeks(BlockSource& source, std::shared_ptr<const ReaderGeometry> geometry) const {
        (void)source;
        return geometry;
    }

    // Lists the deleted entries. Reads only; fills every counter of a new ScanStats; returns normally
    // with `cancelled` set when told to stop.
    [[nodiscard]] virtual ReaderScan scan(BlockSource& source, const ProgressFn& progress,
                                          const CancelFn& cancel) const = 0;

    // At most `size` first data bytes of the entry, or absent when it offers none worth looking at.
    [[nodiscard]] virtual std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                          const ReaderGeometry& geometry,
                                                                          const EntryHandle& entry,
                                                                          std::size_t size) const = 0;

    // The entry's data as a lazy chunk sequence: nothing is read or checked before the first chunk is
    // asked for. `source` and `geometry` outlive the sequence.
    [[nodiscard]] virtual std::unique_ptr<ByteChunks>
    read_data(BlockSource& source, std::shared_ptr<const ReaderGeometry> geometry, const EntryHandle& entry,
              ProgressFn progress, CancelFn cancel) const = 0;

    // The entry that `ref` names, found from the reference alone (no scan) and listed and graded as the
    // scan would list it, with its layout; no entry when the scan would list none under that reference.
    // Absent when the reader has no such lookup: the caller then scans.
    [[nodiscard]] virtual std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const {
        (void)source;
        (void)ref;
        return std::nullopt;
    }
    // `locate` for many references in a row on one source: the reader may read once what every lookup
    // would otherwise read again (the NTFS reader loads the table's location once). The source outlives it.
    [[nodiscard]] virtual EntryLookup lookup(BlockSource& source) const {
        return [this, &source](std::string_view ref) { return locate(source, ref); };
    }
};

// ---------------------------------------------------------------------------------------------------------
// Dispatch.

// "{file_system}: not supported in this version".
std::string unsupported_message(FileSystem file_system);

// The reader of one supported file-system word; ScanError with the unsupported sentence otherwise.
const FileSystemParser& parser_for(FileSystem file_system);

// Opens the volume device read-only; failures become ScanError. The caller owns the volume.
std::unique_ptr<RawVolume> open_volume(const std::string& device_path,
                                       const DeviceOpener& open = platform::open_raw_device);

struct ParsedRef {
    std::string kind;
    std::vector<std::string> fields;
};

// Splits "mft:20:2" into the kind "mft" and the fields "20", "2".
ParsedRef parse_ref(std::string_view ref);

// Scans one volume or image. `source`, when given, is read instead of opening the volume. `trim_check`
// says how the erased-entry probe reads zeros: absent asks the system, true treats the drive as one that
// trims, false runs no probe. Deleted files' "Zone.Identifier" streams are left out unless `all_streams`.
// With `deep`, the ordinary scan is followed by the deep scan's pass over the whole volume
// (quillmere/deep.hpp), whose entries join the list before the probe. Without it, the entries that the
// deep scan's references among `deep_refs` name join the list instead, each found from its reference
// and weighed against the others as the deep scan weighs it (deep::add_located).
ScanResult scan_volume(const VolumeInfo& volume, const ProgressFn& progress = no_progress,
                       const CancelFn& cancel = never_cancel,
                       const std::shared_ptr<BlockSource>& source = nullptr,
                       std::optional<bool> trim_check = std::nullopt, bool all_streams = false,
                       bool deep = false, std::span<const std::string> deep_refs = {});

// The stream Windows attaches to every downloaded file to remember where it came from.
inline constexpr std::string_view ZONE_IDENTIFIER_STREAM = "Zone.Identifier";

// True for an entry that stands for a file's "Zone.Identifier" stream (named by its reference, in any
// letter case, as NTFS compares stream names).
bool is_zone_identifier_stream(const DeletedEntry& entry);

// One entry's data as a lazy chunk sequence; nothing happens until the first chunk is asked for. A
// volume opened for it stays open while the chunks are consumed and is closed when the sequence ends,
// fails or is dropped.
std::unique_ptr<ByteChunks> read_entry(const VolumeInfo& volume, const DeletedEntry& entry,
                                       ProgressFn progress = no_progress, CancelFn cancel = never_cancel,
                                       std::shared_ptr<BlockSource> source = nullptr);

// One entry found from its reference without a scan.
struct LocatedEntry {
    std::optional<DeletedEntry> entry; // absent: the volume has no deleted entry with that reference
    // False when its grade could still change against the other deleted files of the volume (clusters that
    // the bitmap calls free and another deleted file may claim): only a full scan settles that.
    bool settled = true;
};

// Finds the entry that `ref` names on the volume (or `source`) through the reader's own lookup, graded as
// a scan without the probe grades it, settled against the source's length. Absent when the reader has no
// lookup. Errors are converted as in scan_volume.
std::optional<LocatedEntry> locate_entry(const VolumeInfo& volume, std::string_view ref,
                                         const std::shared_ptr<BlockSource>& source = nullptr);

// locate_entry for each of `refs` in turn, with the volume opened (when no `source` is given) and the
// reader's shared lookups read once for all of them. An element is absent when the reader has no lookup
// for that reference.
std::vector<std::optional<LocatedEntry>> locate_entries(const VolumeInfo& volume,
                                                        const std::vector<std::string>& refs,
                                                        const std::shared_ptr<BlockSource>& source = nullptr);

// ---------------------------------------------------------------------------------------------------------
// Erased-entry probe.

// Bytes asked of `peek_data` per entry.
inline constexpr std::size_t PROBE_BYTES = 4096;
// On a drive that does not trim, the probe looks at no more entries than this, for no longer than this.
inline constexpr std::uint64_t SLOW_PROBE_ENTRIES = 4000;
inline constexpr double SLOW_PROBE_SECONDS = 20.0;
inline constexpr std::string_view TRIM_NOTE = "erased by the drive (TRIM): reads as zeros";
inline constexpr std::string_view ZERO_NOTE =
    "first bytes read as zeros: erased by a free-space wipe, or a file that starts with zeros";
inline constexpr std::string_view PROBE_PROGRESS_TEXT = "checking whether the bytes are still there";
// The notes of an intact file whose first bytes the probe did not read: its grade is the allocation map's
// alone.
inline constexpr std::string_view PROBE_STOPPED_NOTE = "not checked for erased bytes: the scan was stopped";
inline constexpr std::string_view PROBE_LIMIT_NOTE =
    "not checked for erased bytes: the check reached its limit";

// True when the system reports the volume's drive as an SSD with TRIM on (an answer of the last five
// minutes is reused). An image, and every failure or unknown answer, gives false.
bool drive_trims(const VolumeInfo& volume);

// Reads the first bytes of every "intact" file among `entries` and downgrades those that read as zeros:
// on a trimming drive to "overwritten" with TRIM_NOTE, else to "unknown" with ZERO_NOTE. Changes the
// counters and warnings of `stats` to match and returns how many entries changed. On a drive that does
// not trim it stops after SLOW_PROBE_ENTRIES looks or SLOW_PROBE_SECONDS; the files it did not read get
// PROBE_LIMIT_NOTE (PROBE_STOPPED_NOTE after a cancel) and a warning names the limit that was reached.
std::uint64_t mark_erased_entries(const FileSystemParser& reader, BlockSource& source,
                                  std::vector<DeletedEntry>& entries, ScanStats& stats, bool trims,
                                  const ProgressFn& progress = no_progress,
                                  const CancelFn& cancel = never_cancel);

// ---------------------------------------------------------------------------------------------------------
// Volume images.

struct ImageVolume {
    VolumeInfo volume;
    std::shared_ptr<BlockSource> source;
};

// The image's volume and a read-only source over its bytes, or ScanError.
ImageVolume fixture_volume(const std::string& path);

// The file-system word named by the signatures of a boot sector (the first 512 bytes of an image).
FileSystem detect_file_system(ByteView header);

struct DetectedVolume {
    FileSystem file_system = FileSystem::unknown;
    std::vector<std::byte> boot; // the boot sector the word was read from (empty when none could be read)
    bool backup = false;         // that sector is a backup copy: the volume's own boot sector names nothing
};

// The file system of the volume that begins at byte `start` of `source`: the one its boot sector names, or,
// when that names none, the one a FAT32 backup boot sector (sector 6) or an exFAT backup boot region
// (sector 12) names, if that copy's own sector size puts it there.
DetectedVolume detect_volume(BlockSource& source, std::uint64_t start = 0);

// A drive letter that no drive of this computer uses.
std::string unused_letter(const std::function<bool(char)>& root_exists = platform::drive_root_exists);

// True when the volume stands for an image file rather than a drive.
bool is_fixture(const VolumeInfo& volume);

// An in-memory byte source over `data`.
std::shared_ptr<BlockSource> bytes_source(std::vector<std::byte> data);

} // namespace quillmere
