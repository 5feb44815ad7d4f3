// The vocabulary every part of Quillmere speaks: records that cross unit borders, the closed word sets,
// the read-only byte source, and the progress and cancel callbacks. Nothing here touches the system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quillmere {

inline constexpr std::string_view APP_NAME = "Quillmere";
inline constexpr std::string_view VERSION = "1.1.0";

// A calendar instant in UTC, to the microsecond; file systems give no time zone.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// ---------------------------------------------------------------------------------------------------------
// Closed word sets. Every word is also the text the user sees; `to_text` gives exactly that word.

enum class FileSystem { ntfs, fat32, exfat, refs, fat, unknown };
enum class EntryStatus { intact, partly_overwritten, overwritten, unknown };
enum class RecoverOutcome { complete, best_effort, failed };
enum class ShredOutcome { shredded, refused, failed, cancelled };
enum class WipeOutcome { done, cancelled, failed };
enum class MediaType { ssd, hdd, unknown };
enum class TriState { on, off, unknown };

std::string_view to_text(FileSystem value);
std::string_view to_text(EntryStatus value);
std::string_view to_text(RecoverOutcome value);
std::string_view to_text(ShredOutcome value);
std::string_view to_text(WipeOutcome value);
std::string_view to_text(MediaType value);
std::string_view to_text(TriState value);

// The file-system words that have a reader.
inline constexpr FileSystem SUPPORTED[] = {FileSystem::ntfs, FileSystem::fat32, FileSystem::exfat};

// True when `file_system` is one of SUPPORTED.
constexpr bool is_supported(FileSystem file_system) {
    for (FileSystem word : SUPPORTED) {
        if (word == file_system) {
            return true;
        }
    }
    return false;
}

// The status words in the order the window filters and sorts them.
inline constexpr EntryStatus STATUS_WORDS[] = {EntryStatus::intact, EntryStatus::partly_overwritten,
                                               EntryStatus::overwritten, EntryStatus::unknown};

// ---------------------------------------------------------------------------------------------------------
// Records.

// One drive letter's volume, or one volume image file.
struct VolumeInfo {
    std::string letter;
    std::string label;
    FileSystem file_system = FileSystem::unknown;
    std::uint64_t size_bytes = 0;
    std::uint64_t free_bytes = 0;
    bool supported = false;
    std::string device_path;
    bool removable = false;
};

// One deleted file or folder found by a scan.
struct DeletedEntry {
    std::string name;
    std::string folder;
    std::uint64_t size_bytes = 0;
    std::optional<DateTime> modified;
    // When the file was made, where the file system keeps it; recovery gives the copy both times back.
    std::optional<DateTime> created;
    EntryStatus status = EntryStatus::unknown;
    FileSystem file_system = FileSystem::unknown;
    std::string ref;
    bool is_dir = false;
    std::string notes;
};

// Counters and warnings of one scan. After a scan the four status counters add up to `deleted_found`.
struct ScanStats {
    std::uint64_t records_seen = 0;
    std::uint64_t deleted_found = 0;
    std::uint64_t intact = 0;
    std::uint64_t partly = 0;
    std::uint64_t overwritten = 0;
    std::uint64_t unknown = 0;
    double seconds = 0.0;
    bool cancelled = false;
    std::vector<std::string> warnings;

    // Adds one entry of the given status to its counter.
    void count_status(EntryStatus status);
};

struct ScanResult {
    VolumeInfo volume;
    std::vector<DeletedEntry> entries;
    ScanStats stats;
};

struct RecoverResult {
    DeletedEntry entry;
    RecoverOutcome outcome = RecoverOutcome::failed;
    std::string written_path;
    std::uint64_t bytes_written = 0;
    std::string message;
};

struct ShredStream {
    std::string name;
    std::uint64_t size_bytes = 0;
};

struct ShredItem {
    std::string path;
    std::uint64_t size_bytes = 0;
    bool is_dir = false;
    std::string refused;
    // Who the item was when it was planned (file ID 0 when the system gave none), so that a shred never
    // touches a file that was put under a planned name after the plan was shown.
    std::uint64_t volume_serial = 0;
    std::uint64_t file_id = 0;
    std::uint32_t attributes = 0;
    // The file's named data streams, overwritten like its main data.
    std::vector<ShredStream> streams;
};

struct ShredPlan {
    std::vector<ShredItem> items;
    int passes = 1;
    std::uint64_t total_bytes = 0;
    std::uint64_t refused_count = 0;
    std::vector<std::string> volume_letters;
};

struct ShredResult {
    std::string path;
    ShredOutcome outcome = ShredOutcome::failed;
    std::uint64_t bytes_overwritten = 0;
    std::string message;
};

struct WipeFreeResult {
    std::string letter;
    std::uint64_t bytes_written = 0;
    WipeOutcome outcome = WipeOutcome::failed;
    std::string message;
};

struct MediaInfo {
    std::string letter;
    MediaType media = MediaType::unknown;
    TriState trim = TriState::unknown;
    TriState bitlocker = TriState::unknown;
    std::string bus;
    std::vector<std::string> guidance;
    std::string source;
};

// ---------------------------------------------------------------------------------------------------------
// The read-only byte source every file-system reader reads through. There is deliberately no operation
// that writes. Offsets and sizes at or above 2^63 are what a negative number becomes when it wraps, and
// are refused with std::invalid_argument("offset and size must not be negative").

class BlockSource {
public:
    virtual ~BlockSource() = default;

    // Fills `out` with the bytes at `offset`; bytes at or past the end read as zeros. A device read error
    // surfaces as std::system_error carrying the system's error code. Readers may call it from several
    // threads at once (the NTFS walk reads its table ahead on a second thread), so a source reads by
    // position and keeps no read state shared between calls, or guards it.
    virtual void read_into(std::uint64_t offset, std::span<std::byte> out) = 0;

    // The length of the source in bytes.
    [[nodiscard]] virtual std::uint64_t size() const = 0;

    // How many bytes from `offset`, up to `limit`, the source knows to read as zeros without reading them
    // (a hole of a sparse image file); 0 where it does not know. A hint that spares reads: a reader that
    // never asks reads the same bytes.
    [[nodiscard]] virtual std::uint64_t known_zeros(std::uint64_t /*offset*/, std::uint64_t /*limit*/) {
        return 0;
    }

    // Exactly `size` bytes from `offset`, zero-padded past the end.
    [[nodiscard]] std::vector<std::byte> read_at(std::uint64_t offset, std::uint64_t size);
};

// Throws the invalid-argument error for an offset or size that stands for a negative number.
void check_not_negative(std::uint64_t offset, std::uint64_t size);

// ---------------------------------------------------------------------------------------------------------
// Callbacks. Both are called on the worker thread that runs the operation.

// (done, total, message); a total of 0 means that the total is not known.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total, std::string_view message)>;
// True once the user has asked the running operation to stop. Cheap and free of side effects.
using CancelFn = std::function<bool()>;

void no_progress(std::uint64_t done, std::uint64_t total, std::string_view message);
bool never_cancel();

// ---------------------------------------------------------------------------------------------------------
// Errors shared by the readers.

// Base of every reader's own error type (NtfsError, Fat32Error, ExfatError); what() is the user's sentence.
class ReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one mark shared by every reader's cancellation error, so that a caller recognises a cancelled read
// without naming the reader. Deliberately not an exception type of its own: the concrete error derives
// from its reader's error and from this mark.
class ReadCancelled {
public:
    virtual ~ReadCancelled() = default;
};

// A system error whose text for a person is a sentence of our own ("cannot determine the size of volume
// D:") rather than the system's description of its code.
class SystemErrorText : public std::system_error {
public:
    SystemErrorText(std::error_code code, std::string text)
        : std::system_error(code), text_(std::move(text)) {}
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

// The text that names an error for a person: the system's description of its code, else its message,
// else the name of its kind.
std::string describe_error(const std::exception& error);

} // namespace quillmere
