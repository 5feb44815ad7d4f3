// Helpers shared by the NTFS reader's sources and its tests; not part of the reader's public face.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "quillmere/ntfs.hpp"

namespace quillmere::ntfs {

inline constexpr std::uint64_t SATURATED = std::numeric_limits<std::uint64_t>::max();

// Sums and products that stand for "2^64 or more" with UINT64_MAX instead of wrapping around.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return checked_add(a, b).value_or(SATURATED);
}
constexpr std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) noexcept {
    return checked_mul(a, b).value_or(SATURATED);
}

// True when clusters [first, first + length) do not all lie below `limit` (exact, without wrapping).
constexpr bool run_passes(std::uint64_t first, std::uint64_t length, std::uint64_t limit) noexcept {
    const auto end = checked_add(first, length);
    return !end || *end > limit;
}

// The byte position of cluster `lcn`, or UINT64_MAX when it lies at 2^64 or beyond.
constexpr std::uint64_t cluster_offset(std::uint64_t lcn, std::uint64_t cluster_size) noexcept {
    return saturating_mul(lcn, cluster_size);
}

// Repairs one record in place: checks every block's tail against the update sequence number and puts the
// saved values back. Throws NtfsError for a torn or malformed record (the bytes are then half repaired).
void fixup_in_place(std::span<std::byte> record);

// Decodes the header of a record and walks its attributes.
RecordAttributes walk_attributes(ByteView record, std::uint16_t first_attribute);

// Fills `out` with the volume's bytes at `offset`. A range that begins at or past the end of the source
// reads as zeros without asking the source, so a damaged position never reaches the device.
void read_volume(BlockSource& source, std::uint64_t offset, std::span<std::byte> out);

// ---------------------------------------------------------------------------------------------------------
// Streams described by a run list. A virtual offset counts bytes from the start of the stream.

// The sum of all run lengths times the cluster size, holes included (UINT64_MAX for 2^64 or more).
std::uint64_t mapped_bytes(const std::vector<DataRun>& runs, std::uint64_t cluster_size);

// The volume byte position of virtual byte `offset`; absent inside a hole or past the runs.
std::optional<std::uint64_t> physical_offset(const std::vector<DataRun>& runs, std::uint64_t cluster_size,
                                             std::uint64_t offset);

// Fills `out` with the stream's bytes from virtual byte `offset`: one read per run touched, holes and
// whatever lies past the runs as zeros. A device read error passes to the caller.
void read_virtual_into(BlockSource& source, const std::vector<DataRun>& runs, std::uint64_t cluster_size,
                       std::uint64_t offset, std::span<std::byte> out);

std::vector<std::byte> read_virtual(BlockSource& source, const std::vector<DataRun>& runs,
                                    std::uint64_t cluster_size, std::uint64_t offset, std::uint64_t size);

// The bytes of a non-resident stream from its start, in chunks of at most `chunk_size` bytes that never
// span two runs, stopping at `real_size`; holes and bytes past `initialized_size` come out as zeros. When
// the runs end before `real_size`, `next` fails with NtfsError after the chunks that could be made.
class RunBytes {
public:
    RunBytes(BlockSource& source, std::vector<DataRun> runs, std::uint64_t cluster_size,
             std::uint64_t real_size, std::uint64_t initialized_size, std::uint64_t chunk_size);

    std::optional<std::vector<std::byte>> next();

private:
    BlockSource& source_;
    std::vector<DataRun> runs_;
    std::uint64_t cluster_size_;
    std::uint64_t remaining_;
    std::uint64_t initialized_size_;
    std::uint64_t chunk_size_;
    std::size_t run_index_ = 0;
    std::uint64_t offset_in_run_ = 0; // bytes of the current run already handed on
    std::uint64_t position_ = 0;      // virtual position of the next byte
};

// The text that names a device read error: the system's description, else its full text, else its kind.
std::string read_error_text(const std::exception& error);

// ---------------------------------------------------------------------------------------------------------
// The walk's warnings, capped so that a badly damaged table does not bury the list.

class WarningSink {
public:
    explicit WarningSink(ScanStats* stats) : stats_(stats) {}

    // Appends `message` while the list is short, else counts the `records` it stood for.
    void add(std::string message, std::uint64_t records = 1);

    // Appends the line that counts what was dropped, if anything was.
    void close();

private:
    ScanStats* stats_;
    std::uint64_t dropped_ = 0;
};

// ---------------------------------------------------------------------------------------------------------
// The table walk.

// One record slot of a chunk, as the walk will handle it.
struct PreparedSlot {
    enum class Kind : std::uint8_t { blank, baad, sound, damaged, unreadable };
    Kind kind = Kind::blank;         // blank: neither FILE nor BAAD (never used, or wiped)
    std::string error;               // damaged: why the record failed its checks; unreadable: the read error
    std::optional<MftRecord> record; // sound: the repaired record over the chunk's bytes
};

// Repairs and classifies the slot of record `number` in place, into `into` (whatever it held before is
// replaced; a slot reused for each chunk frees its last record's attributes just before the next ones are
// decoded, so the allocator hands the same blocks straight back).
void classify_slot(std::uint64_t number, std::span<std::byte> slot, PreparedSlot& into);

// What a consumer of the walk made of one chunk's records away from the walk's thread.
struct ChunkProduct {
    ChunkProduct() = default;
    ChunkProduct(const ChunkProduct&) = delete;
    ChunkProduct& operator=(const ChunkProduct&) = delete;
    virtual ~ChunkProduct() = default;
};

// A consumer whose work on each record may run on any thread: the walk prepares chunks on several threads
// at once and hands each chunk's product back on its own thread, in table order.
class ChunkConsumer {
public:
    ChunkConsumer() = default;
    ChunkConsumer(const ChunkConsumer&) = delete;
    ChunkConsumer& operator=(const ChunkConsumer&) = delete;
    virtual ~ChunkConsumer() = default;
    // Looks at the classified slots of the chunk whose first record is `first` and puts what it makes in
    // `product`, which holds its product of the chunk buffer's last use, if any, to be reused (a chunk's
    // memory is used over and over, never handed from thread to thread to be freed). Called for several
    // chunks at once, so it changes nothing but its product and the records of these slots.
    virtual void prepare(std::uint64_t first, std::span<PreparedSlot> slots,
                         std::unique_ptr<ChunkProduct>& product) const = 0;
    // Called on the walk's thread, in table order, once the walk has handed on the chunk's records below
    // `end`: every one of them, unless the walk was stopped inside the chunk.
    virtual void take(ChunkProduct& product, std::uint64_t end) = 0;
};

// A chunk of the table as it goes from the threads that prepare it to the walk.
struct PreparedChunk {
    std::uint64_t first = 0;         // its first record number
    std::size_t record_size = 0;     // the bytes of one record slot
    std::vector<std::byte> bytes;    // the chunk as read, its FILE records repaired
    bool read = false;               // false: the read failed, and the walk reads it again record by record
    std::vector<PreparedSlot> slots; // one per record when it was read (kept from use to use)
    std::unique_ptr<ChunkProduct> product; // the consumer's, once the slots are classified
    bool keep_records = true;   // false: records are freed by the thread that made them once consumed
    std::exception_ptr failure; // what stopped its preparation other than a device read error
};

// Reads `chunk.bytes` from the table at `chunk.first`; false when a device read error stopped it.
using ChunkRead = std::function<bool(PreparedChunk& chunk)>;

// Classifies every slot of a chunk that was read and hands them to the consumer, if there is one; frees the
// records then unless the chunk keeps them for the walk's visitor.
void prepare_slots(PreparedChunk& chunk, const ChunkConsumer* consumer);

// Helper threads that read the chunks they are given, repair and classify every slot and run the
// consumer's part, several chunks at once, while the walk's thread hands on the chunks before. The source
// is then read from several threads at once, which every source of positioned reads allows. Chunks come
// back in the order given; a walk that waits for the next one prepares a chunk still waiting itself, so
// that no core sits idle whichever part of the work is the slower one.
class ChunkReadAhead {
public:
    ChunkReadAhead(ChunkRead read, const ChunkConsumer* consumer, unsigned helpers);
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;
    ~ChunkReadAhead(); // stops the threads; chunks not yet prepared are dropped

    // Queues a chunk whose `first`, `record_size` and `bytes.size()` say what to read.
    void submit(std::unique_ptr<PreparedChunk> chunk);
    // The oldest queued chunk, once prepared. A failure other than a device read error is raised here, in
    // its turn after the chunks before it.
    std::unique_ptr<PreparedChunk> take();

private:
    struct Ticket {
        std::unique_ptr<PreparedChunk> chunk;
        bool started = false;
        bool done = false;
    };
    void work();
    void stop() noexcept; // ends and joins the threads
    // Prepares the oldest chunk nobody has started, with the lock held on entry and on return; false when
    // there is none.
    bool prepare_next(std::unique_lock<std::mutex>& lock);
    void prepare(PreparedChunk& chunk) const;

    const ChunkRead read_;
    const ChunkConsumer* const consumer_;
    std::mutex mutex_;
    std::condition_variable submitted_;
    std::condition_variable prepared_;
    std::deque<Ticket> tickets_; // in the order submitted
    bool stopping_ = false;
    std::vector<std::thread> threads_; // last: the threads use everything above
};

// The threads a walk prepares chunks on besides its own: one less than the cores, at least one, at most
// this many (the page cache feeds few more).
inline constexpr unsigned MAX_READ_AHEAD_HELPERS = 7;
unsigned read_ahead_helpers();

// The walk of iter_records. Sound records go to `visit` one by one on the walk's thread and, chunk by
// chunk, to `consumer` when one is given. With `ahead`, a table of two chunks or more is read, repaired,
// classified and given to the consumer a few chunks ahead on a ChunkReadAhead. What the walk hands on,
// warns of and reports, and in which order, is the same either way.
void walk_records(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                  const RecordVisitor& visit, ChunkConsumer* consumer, const ProgressFn& progress,
                  const CancelFn& cancel, ScanStats* stats, bool ahead = true);

// ---------------------------------------------------------------------------------------------------------
// Files described in several records.

// Follows the record's attribute list, if it has one: names and pieces of the unnamed $DATA held in
// extension records that still name this record as their base are joined to what the record holds (the
// record's cached attributes change). A piece that is gone leaves the record's own data and a note in
// `extension_problem`.
void follow_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                           const MftRecord& record);

// Reads extension record `number` wherever the caller's table holds it; NtfsError when it cannot.
using ExtensionReader = std::function<MftRecord(std::uint64_t number)>;

// follow_attribute_list with the extension records taken through `read`.
void follow_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const ExtensionReader& read,
                           const MftRecord& record);

// ---------------------------------------------------------------------------------------------------------
// Folder paths of records found outside the table.

// rebuild_folder, but a chain that breaks at record N begins "\?\(folder record N)", so that the files of
// one lost folder stay together.
std::string rebuild_folder_keeping_lost(const FolderMap& dirs, std::uint64_t parent,
                                        std::uint16_t parent_seq);

// ---------------------------------------------------------------------------------------------------------
// Deleted files whose name is lost.

// True for a deleted base record that has an attribute list but, once it was followed, no name: its name
// lay in an extension record that was emptied or given to another file. It is listed all the same.
bool listed_without_name(const MftRecord& record);

// The name such a file is listed under: "(record N)".
std::string nameless_name(std::uint64_t record_number);

// The stand-in $FILE_NAME of such a file: its listed name, a folder that no record leads to ("\?"), no
// size of its own.
FileNameAttr nameless_file_name(const MftRecord& record);

// `note` led by the note that says why the file's name is lost.
std::string with_lost_name_note(const MftRecord& record, const std::string& note);

// ---------------------------------------------------------------------------------------------------------
// Named streams (alternate data streams).

// Calls `visit` with the name of each named stream of the record while the record shows that stream as its
// data; the record's own findings are back in place afterwards.
void for_each_named_stream(const MftRecord& record, const std::function<void(const std::string&)>& visit);

// Makes the named stream the record's data; false when the record holds no stream of that name.
bool select_stream(const MftRecord& record, std::string_view name);

// ---------------------------------------------------------------------------------------------------------
// The scan's layout of deleted files (ScanLayout), for the checks dispatch runs across entries.

// What the layout needs to know of one listed file.
struct LayoutSubject {
    std::size_t entry = 0;          // its index among the scan's entries
    const DataAttr* data = nullptr; // the stream it is graded on; none for a folder
    // The file's attribute list, given with the one entry that speaks for the file (not its streams'):
    // where it lies outside the record, its clusters are claimed as metadata.
    const DataAttr* attribute_list = nullptr;
    bool whole = false; // the runs map the whole file inside the volume (no data problem)
    // The runs map only part of the file, but what they map is the file's own (they start at its first
    // cluster and stay inside the volume): those clusters are claimed all the same, since another deleted
    // file may have lost them to this one.
    bool known_runs = false;
    bool graded_from_map = false; // its word came from counting its clusters in $Bitmap
    std::optional<DateTime> written;
    std::uint64_t log_sequence = 0;
};

// The later of the record's creation and modification times ($STANDARD_INFORMATION, else its name's).
std::optional<DateTime> written_time(const MftRecord& record);

// True when the runs of a stream whose data problem is `problem` are the file's own as far as they go:
// they start at its first cluster and nothing marks them as damaged beyond that.
bool runs_are_its_own(const DataAttr& data, const std::string& problem);

// Adds the file's place: how far into the volume its clusters reach, and the clusters of its data and of its
// attribute list that $Bitmap calls free. An entry with neither is not added.
void add_entry_layout(ScanLayout& layout, const LayoutSubject& subject, const NtfsGeometry& geometry,
                      const std::vector<std::byte>* bitmap);

// A lookup's grade of one record, as the scan grades it, reading only the bytes of $Bitmap over its
// clusters (found through today's table `mft`): fills `place` (its data end, whether the map graded it)
// and `free` (its clusters the map calls free).
StatusVerdict grade_located(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                            const MftRecord& record, EntryLayout& place, std::vector<ClusterExtent>& free);

// How one record is listed: under which name, as which entry of the scan, and whether it speaks for the
// file (not one of its named streams).
struct ListedAs {
    const FileNameAttr* name = nullptr;
    const std::string* shown = nullptr; // the name the list shows ("name:stream" for a stream)
    std::size_t index = 0;              // its index among the scan's entries
    bool is_dir = false;
    bool main = true;
};

// The record's entry as the scan lists it (no folder or reference yet), graded from `bitmap`, with its
// place added to `layout`.
DeletedEntry graded_entry(const MftRecord& record, const ListedAs& listed, const NtfsGeometry& geometry,
                          const std::vector<std::byte>* bitmap, ScanLayout& layout);

// ---------------------------------------------------------------------------------------------------------
// Data reads.

// The sentence that refuses a read before the first byte, or empty.
std::string read_refusal(const MftRecord& record, const NtfsGeometry& geometry);

// The record whose data a read streams, checked to be the file that was listed, and the named stream it
// shows as its data, if any.
struct FoundRecord {
    MftRecord record;
    std::optional<std::string> stream;
};

// Finds and checks that record when the first chunk is asked for; NtfsError when it is no longer the file.
using RecordFinder = std::function<FoundRecord()>;

// The record's data as read_data streams it, from wherever `find` takes the record.
std::unique_ptr<ByteChunks> read_record_data(BlockSource& source, const NtfsGeometry& geometry,
                                             RecordFinder find, ProgressFn progress, CancelFn cancel);

// peek_data of a record already found and checked.
std::optional<std::vector<std::byte>> peek_record_data(BlockSource& source, const NtfsGeometry& geometry,
                                                       const MftRecord& record, std::size_t size,
                                                       bool clusters_only);

} // namespace quillmere::ntfs
