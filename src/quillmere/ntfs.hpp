// The NTFS reader: decodes the boot sector, the master file table (MFT) and the cluster bitmap straight from
// the volume, lists every deleted file and folder whose record still survives, grades it from the bitmap,
// and reads a deleted file's bytes back. Every byte comes through BlockSource; nothing here writes.
//
// Numbers read from a damaged volume can exceed 64 bits once combined. Where a value does not fit, it is
// held as UINT64_MAX ("2^64 or more"): a cluster size, a volume size or a stream's mapped length. Every
// check that compares such a value with a 64-bit one then gives the verdict that exact numbers give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillmere/bytes.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::ntfs {

// ---------------------------------------------------------------------------------------------------------
// Constants of the on-disk format.

inline constexpr std::string_view OEM_ID = "NTFS    ";
inline constexpr std::string_view FILE_SIGNATURE = "FILE";
inline constexpr std::string_view BAAD_SIGNATURE = "BAAD";

inline constexpr std::uint32_t ATTR_STANDARD_INFORMATION = 0x10;
inline constexpr std::uint32_t ATTR_ATTRIBUTE_LIST = 0x20;
inline constexpr std::uint32_t ATTR_FILE_NAME = 0x30;
inline constexpr std::uint32_t ATTR_DATA = 0x80;
inline constexpr std::uint32_t ATTR_BITMAP = 0xB0;
inline constexpr std::uint32_t ATTR_END = 0xFFFFFFFF;

inline constexpr std::uint16_t RECORD_FLAG_IN_USE = 0x0001;
inline constexpr std::uint16_t RECORD_FLAG_DIRECTORY = 0x0002;

inline constexpr std::uint16_t ATTR_FLAG_COMPRESSION_MASK = 0x00FF;
inline constexpr std::uint16_t ATTR_FLAG_ENCRYPTED = 0x4000;
inline constexpr std::uint16_t ATTR_FLAG_SPARSE = 0x8000;

inline constexpr std::uint8_t NAMESPACE_POSIX = 0;
inline constexpr std::uint8_t NAMESPACE_WIN32 = 1;
inline constexpr std::uint8_t NAMESPACE_DOS = 2;
inline constexpr std::uint8_t NAMESPACE_WIN32_AND_DOS = 3;

inline constexpr std::uint64_t RECORD_MFT = 0;
inline constexpr std::uint64_t RECORD_ROOT = 5;
inline constexpr std::uint64_t RECORD_BITMAP = 6;
inline constexpr std::uint64_t RECORD_NUMBER_MASK = 0xFFFFFFFFFFFF;

inline constexpr std::size_t BOOT_SECTOR_BYTES = 512;
inline constexpr std::uint64_t MIN_RECORD_BYTES = 256;
inline constexpr std::uint64_t MAX_RECORD_BYTES = 65536;

// ---------------------------------------------------------------------------------------------------------
// Constants of the walk, the status and the data read.

inline constexpr std::uint64_t MFT_CHUNK_RECORDS = 1024;
inline constexpr std::uint64_t PROGRESS_EVERY = 2000;
inline constexpr std::string_view SCAN_MESSAGE = "scanning $MFT";
inline constexpr std::size_t WARNING_LIMIT = 20;
inline constexpr std::uint64_t DATA_CHUNK_BYTES = 1048576;

inline constexpr std::uint64_t MAX_BITMAP_BYTES = 536870912;
inline constexpr std::size_t MAX_FOLDER_DEPTH = 256;
inline constexpr std::string_view REF_PREFIX = "mft";

inline constexpr std::string_view PARTIAL_NOTE =
    "only part of the file's location is recorded here (the rest is in another record)";
inline constexpr std::string_view DAMAGED_NOTE = "record damaged: the data runs end before the file size";
inline constexpr std::string_view NO_LOCATION_NOTE = "the record lists no clusters for this file";
inline constexpr std::string_view OUTSIDE_NOTE = "the data runs point outside the volume";
inline constexpr std::string_view TOO_LARGE_NOTE =
    "record damaged: the file size is larger than the whole volume";
inline constexpr std::string_view ENCRYPTED_NOTE = "encrypted (EFS): recovered bytes stay encrypted";

inline constexpr std::string_view REUSED_MESSAGE =
    "this record was reused since the scan: scan the drive again";

// ---------------------------------------------------------------------------------------------------------
// Errors.

// The reader's one error; what() is a sentence fit to show the user.
class NtfsError : public ReaderError {
public:
    using ReaderError::ReaderError;
};

// Raised only when reading a file's bytes is cancelled.
class NtfsCancelled : public NtfsError, public ReadCancelled {
public:
    NtfsCancelled() : NtfsError("reading was cancelled") {}
};

// ---------------------------------------------------------------------------------------------------------
// Boot sector.

// The volume's layout as the boot sector states it. `sectors_per_cluster`, `cluster_size` and
// `volume_size` hold UINT64_MAX when the exact value is 2^64 or more.
struct NtfsGeometry {
    std::uint64_t bytes_per_sector = 0;
    std::uint64_t sectors_per_cluster = 0;
    std::uint64_t cluster_size = 0;
    std::uint64_t mft_cluster = 0;
    std::uint64_t mft_record_size = 0;
    std::uint64_t total_sectors = 0;
    std::uint64_t total_clusters = 0;
    std::uint64_t volume_size = 0;
};

// Reads the first 512 bytes and returns the geometry, or NtfsError when the volume is not usable NTFS.
NtfsGeometry parse_boot(BlockSource& source);

// ---------------------------------------------------------------------------------------------------------
// Record decoding.

// A FILETIME (100-nanosecond ticks since 1601-01-01 UTC) as a date-time; absent for 0 and for a value
// past the year 9999.
std::optional<DateTime> filetime_to_datetime(std::uint64_t value);

// The repaired copy of one whole record as read; NtfsError for a torn or malformed record.
std::vector<std::byte> apply_fixups(ByteView raw);

// One run of clusters. `lcn` is absent for a hole. A run whose start lies at cluster 2^64 or beyond has
// `lcn` UINT64_MAX, and a run longer than 2^64 - 1 clusters is held as two runs (its first 2^64 - 1
// clusters and the rest, which starts beyond any volume), so that every bounds check refuses them.
// A hole longer than that has `length` UINT64_MAX.
struct DataRun {
    std::optional<std::uint64_t> lcn;
    std::uint64_t length = 0;
    friend bool operator==(const DataRun&, const DataRun&) = default;
};

// Decodes a run list (from its start to the end of the attribute); NtfsError for a malformed list.
std::vector<DataRun> parse_data_runs(ByteView raw);

struct StandardInfo {
    std::optional<DateTime> created;
    std::optional<DateTime> modified;
    std::optional<DateTime> mft_changed;
    std::optional<DateTime> accessed;
    std::uint32_t dos_flags = 0;
};

struct FileNameAttr {
    std::uint64_t parent = 0;
    std::uint16_t parent_seq = 0;
    std::string name;
    std::uint8_t name_space = 0; // "namespace" is a C++ keyword
    std::uint64_t real_size = 0;
    std::uint64_t allocated_size = 0;
    std::uint32_t flags = 0;
    std::optional<DateTime> created;
    std::optional<DateTime> modified;
};

// The unnamed $DATA stream of a record.
struct DataAttr {
    bool resident = false;
    std::uint16_t flags = 0;
    std::uint64_t real_size = 0;
    std::uint64_t allocated_size = 0;
    std::uint64_t initialized_size = 0;
    std::vector<std::byte> value;
    std::vector<DataRun> runs;
    std::uint64_t start_vcn = 0;

    [[nodiscard]] bool compressed() const { return (flags & ATTR_FLAG_COMPRESSION_MASK) != 0; }
    [[nodiscard]] bool sparse() const { return (flags & ATTR_FLAG_SPARSE) != 0; }
    [[nodiscard]] bool encrypted() const { return (flags & ATTR_FLAG_ENCRYPTED) != 0; }
};

// A named $DATA stream (an alternate data stream): its name and its first piece, or all of its pieces
// joined once the attribute list was followed.
struct NamedStream {
    std::string name;
    DataAttr data;
    // Set once the attribute list was followed and a piece of this stream could not be taken from the
    // record that should hold it: which piece, and why.
    std::string problem;
};

// What the attribute walk found in one record.
struct RecordAttributes {
    std::optional<StandardInfo> standard_info;
    std::vector<FileNameAttr> file_names;
    std::optional<DataAttr> data;
    std::optional<DataAttr> bitmap; // the unnamed $BITMAP: in record 0, which records of the table are in use
    std::optional<DataAttr> attribute_list; // its value (resident) or where it lies (non-resident)
    // Set once the attribute list was followed and a piece of the unnamed $DATA could not be taken from
    // the record that should hold it: which piece, and why.
    std::string extension_problem;
    // Set once the attribute list was followed and no name was found: why the name is lost.
    std::string name_problem;
    bool has_attribute_list = false;
    std::vector<std::uint32_t> types;
    std::vector<NamedStream> streams; // in the order found; pieces that start past VCN 0 are left out
    // Pieces of named streams that start past VCN 0, for the attribute list to join to their streams.
    std::vector<NamedStream> stream_pieces;
    // The record shows one of its named streams as its data (a folder's stream is graded like a file).
    bool named_stream_shown = false;
    // For a record found outside today's table whose $DATA counts clusters of another size than today's
    // (the volume was formatted again since): that size; 0 when it counts today's. Its runs are then given
    // in today's clusters, unless `layout_problem` says why they cannot be.
    std::uint64_t written_cluster_size = 0;
    // Why the unnamed $DATA's runs cannot be placed on today's volume; its data is then not read.
    std::string layout_problem;
};

// The name to show: the first Win32 (or Win32-and-DOS) name, else the first POSIX name, else the first
// DOS name, else the first name; absent for an empty list.
const FileNameAttr* preferred_file_name(const std::vector<FileNameAttr>& names);

// One fixed-up FILE record. The header is decoded when the record is made; the attributes are walked the
// first time one of them is asked for and kept with the record.
class MftRecord {
public:
    // Takes the fixed-up bytes of record `number`; NtfsError when they do not begin with "FILE".
    MftRecord(std::vector<std::byte> fixed, std::uint64_t number);

    // A record over fixed-up bytes that the caller keeps alive and unchanged for the record's life.
    static MftRecord borrowed(ByteView fixed, std::uint64_t number);

    MftRecord(MftRecord&&) noexcept = default;
    MftRecord& operator=(MftRecord&&) noexcept = default;
    MftRecord(const MftRecord&) = delete;
    MftRecord& operator=(const MftRecord&) = delete;

    [[nodiscard]] std::uint64_t number() const { return number_; }
    [[nodiscard]] std::uint16_t sequence() const { return sequence_; }
    // The $LogFile sequence number of the record's last change; 0 where the writer keeps no log.
    [[nodiscard]] std::uint64_t log_sequence() const { return log_sequence_; }
    [[nodiscard]] std::uint16_t link_count() const { return link_count_; }
    [[nodiscard]] std::uint16_t flags() const { return flags_; }
    [[nodiscard]] std::uint64_t base_record() const { return base_record_; }
    // The sequence number that an extension record expects its base record to carry.
    [[nodiscard]] std::uint16_t base_sequence() const { return base_sequence_; }
    [[nodiscard]] std::uint16_t first_attribute_offset() const { return first_attribute_; }
    [[nodiscard]] ByteView raw() const { return raw_; }

    [[nodiscard]] bool in_use() const { return (flags_ & RECORD_FLAG_IN_USE) != 0; }
    [[nodiscard]] bool is_directory() const { return (flags_ & RECORD_FLAG_DIRECTORY) != 0; }

    [[nodiscard]] const RecordAttributes& attributes() const;
    [[nodiscard]] const std::optional<StandardInfo>& standard_info() const {
        return attributes().standard_info;
    }
    [[nodiscard]] const std::vector<FileNameAttr>& file_names() const { return attributes().file_names; }
    [[nodiscard]] const std::optional<DataAttr>& data() const { return attributes().data; }
    [[nodiscard]] bool has_attribute_list() const { return attributes().has_attribute_list; }
    [[nodiscard]] const std::vector<std::uint32_t>& attribute_types() const { return attributes().types; }
    [[nodiscard]] const FileNameAttr* file_name() const { return preferred_file_name(file_names()); }
    [[nodiscard]] std::optional<DateTime> modified() const;
    [[nodiscard]] std::optional<DateTime> created() const;

    // Puts what the attribute list led to (names and $DATA pieces from extension records) in place of
    // what the record alone holds. Only the cached findings change, never the record's bytes.
    void adopt_attributes(RecordAttributes attributes) const { attributes_ = std::move(attributes); }

private:
    MftRecord(ByteView fixed, std::uint64_t number, std::vector<std::byte>&& owned);

    std::vector<std::byte> owned_;
    ByteView raw_;
    std::uint64_t number_ = 0;
    std::uint64_t log_sequence_ = 0;
    std::uint16_t sequence_ = 0;
    std::uint16_t link_count_ = 0;
    std::uint16_t first_attribute_ = 0;
    std::uint16_t flags_ = 0;
    std::uint64_t base_record_ = 0;
    std::uint16_t base_sequence_ = 0;
    mutable std::optional<RecordAttributes> attributes_;
};

// Applies the fixups to one raw record and decodes it; every defect is an NtfsError.
MftRecord parse_record(ByteView raw, std::uint64_t record_number);

// ---------------------------------------------------------------------------------------------------------
// The MFT.

// Where the table lives, from the runs of record 0.
struct MftInfo {
    std::vector<DataRun> runs;
    std::uint64_t real_size = 0;
    std::uint64_t record_count = 0;
    // Records up to here were initialised (every one carried a header once); those past it may be blank.
    std::uint64_t initialized_records = 0;
    bool partial = false;
    std::optional<DataAttr> record_bitmap; // record 0's $BITMAP: the records in use
};

MftInfo load_mft(BlockSource& source, const NtfsGeometry& geometry);

// Record `record_number` of the table; NtfsError when it is outside the table, blank or damaged.
MftRecord read_record(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number,
                      const MftInfo* mft = nullptr);

// Called with every sound FILE record in increasing record number. The record borrows the walk's buffer:
// it is valid only during the call.
using RecordVisitor = std::function<void(std::uint64_t number, const MftRecord& record)>;

// Walks the whole table. `stats`, when given, receives `records_seen`, the warnings and the cancelled
// mark; `mft` spares a second read of record 0.
void iter_records(BlockSource& source, const NtfsGeometry& geometry, const RecordVisitor& visit,
                  const ProgressFn& progress = no_progress, const CancelFn& cancel = never_cancel,
                  ScanStats* stats = nullptr, const MftInfo* mft = nullptr);

// ---------------------------------------------------------------------------------------------------------
// Cluster bitmap and status.

// The $Bitmap bytes (cluster n in use when bit n % 8 of byte n / 8 is set); NtfsError when the map cannot
// be trusted or read.
std::vector<std::byte> read_bitmap(BlockSource& source, const NtfsGeometry& geometry,
                                   const MftInfo* mft = nullptr);

bool cluster_is_allocated(ByteView bitmap, std::uint64_t cluster);

// Clusters in use among [start, start + length).
std::uint64_t count_allocated(ByteView bitmap, std::uint64_t start, std::uint64_t length);

struct RunAllocation {
    std::uint64_t in_use = 0;
    std::uint64_t counted = 0;
    friend bool operator==(const RunAllocation&, const RunAllocation&) = default;
};

// Clusters in use among those that carry the first `real_size` bytes of the runs; absent when the runs
// reach past the bitmap or the volume, or end before the real size.
std::optional<RunAllocation> run_allocation(ByteView bitmap, const std::vector<DataRun>& runs,
                                            std::uint64_t cluster_size, std::uint64_t real_size,
                                            std::uint64_t total_clusters);

// True when the stream starts at VCN 0 and its runs map at least its real size.
bool runs_cover_file(const DataAttr& data, std::uint64_t cluster_size);

// Why the record's non-resident $DATA does not describe the whole file; empty when it does.
std::string data_problem(const MftRecord& record, const NtfsGeometry& geometry);

struct StatusVerdict {
    EntryStatus status = EntryStatus::unknown;
    std::string note;
};

StatusVerdict entry_status(const MftRecord& record, const std::vector<std::byte>* bitmap,
                           const NtfsGeometry* geometry);

// ---------------------------------------------------------------------------------------------------------
// Folders and references.

// One folder record of the folder map.
struct DirEntry {
    std::uint64_t parent = 0;
    std::uint16_t parent_seq = 0;
    std::string name;
    std::uint16_t sequence = 0;
    bool in_use = false;
};

using FolderMap = std::unordered_map<std::uint64_t, DirEntry>;

// The folder path of an entry whose file name names (`parent`, `parent_seq`): "\" for the root,
// "\Users\me" below it, "\?" followed by what could be followed when the chain is lost.
std::string rebuild_folder(const FolderMap& dirs, std::uint64_t parent, std::uint16_t parent_seq);

std::string make_ref(std::uint64_t record_number, std::uint64_t sequence);

struct EntryRef {
    std::uint64_t record = 0;
    std::optional<std::uint64_t> sequence;
    std::optional<std::string> stream; // a named stream of the file
};

// Parses "mft:20:2", "mft:20" or "mft:20:2:stream"; NtfsError "not an NTFS entry reference: '...'"
// otherwise.
EntryRef split_ref(std::string_view ref);

// ---------------------------------------------------------------------------------------------------------
// Scan and data read.

// The reader's pass over the volume: the deleted entries in walk order and the filled stats.
ReaderScan scan(BlockSource& source, const ProgressFn& progress = no_progress,
                const CancelFn& cancel = never_cancel);

// The deleted entry that `ref` names, found without a walk (its record, its folders' records and the bytes
// of $Bitmap over its clusters), listed and graded as the scan lists it, with its layout; no entry when
// the scan would not list one under that reference; nothing at all for a named stream's reference, which
// only the scan resolves. Dispatch still settles it against the source's length; clusters it shares with
// other deleted files only a scan can see.
std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref);

// `locate` for many references on one source: the boot sector and the table's location are read once, on
// the first reference that needs them.
EntryLookup lookup(BlockSource& source);

// Fails with REUSED_MESSAGE when the record is in use again or no longer carries the expected sequence or
// name.
void check_identity(const MftRecord& record, std::optional<std::uint64_t> expected_sequence = std::nullopt,
                    const std::optional<std::string>& expected_name = std::nullopt);

// At most `size` first bytes of the record's data, or absent when there is nothing worth looking at.
// With `clusters_only`, data stored inside the record itself is absent too: it lies in the table, where
// neither TRIM nor a free-space wipe reaches.
std::optional<std::vector<std::byte>>
peek_data(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number,
          std::size_t size = 4096, const MftInfo* mft = nullptr,
          std::optional<std::uint64_t> expected_sequence = std::nullopt,
          const std::optional<std::string>& expected_name = std::nullopt, bool clusters_only = false,
          const std::optional<std::string>& stream = std::nullopt);

// With `stream`, both read that named stream of the file instead of its main data, and `expected_name` is
// the name the scan listed for it ("name:stream").
//
// The record's data as a lazy chunk sequence of at most DATA_CHUNK_BYTES each; nothing is read or checked
// before the first chunk is asked for. `source` must outlive the sequence.
std::unique_ptr<ByteChunks> read_data(BlockSource& source, const NtfsGeometry& geometry,
                                      std::uint64_t record_number, ProgressFn progress = no_progress,
                                      CancelFn cancel = never_cancel,
                                      std::optional<MftInfo> mft = std::nullopt,
                                      std::optional<std::uint64_t> expected_sequence = std::nullopt,
                                      std::optional<std::string> expected_name = std::nullopt,
                                      std::optional<std::string> stream = std::nullopt);

// The reader as scan dispatch sees it.
const FileSystemParser& parser();

} // namespace quillmere::ntfs
