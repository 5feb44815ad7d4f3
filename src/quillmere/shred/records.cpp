// The file-table step of the free-space wipe: NTFS keeps the names of deleted files, and the bytes of files
// small enough to live inside their file record, in records that are marked free but not cleared. Small
// files of random bytes made until no free record is left take every one of those records and overwrite
// them to their end; they are deleted with the fill files.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

constexpr std::size_t RECORD_NAME_DIGITS = 7;
constexpr char RECORD_NAME_LETTER = 'r';

// The parts of a small file's record, as NTFS 3.1 lays them out: the header with its update sequence array
// (two bytes, and two more for every 512 bytes of the record) rounded up to 8 bytes; $STANDARD_INFORMATION
// (a 24-byte resident header and 72 bytes); one $FILE_NAME (a 24-byte header, 66 bytes and the name in
// UTF-16, rounded up to 8; a name that is a valid short name needs no second one); the resident header of
// $DATA; the end marker with its padding.
constexpr std::uint32_t RECORD_HEADER_FIXED = 0x30;
constexpr std::uint32_t UPDATE_SEQUENCE_SECTOR = 512;
constexpr std::uint32_t RESIDENT_HEADER = 24;
constexpr std::uint32_t STANDARD_INFORMATION = 72;
constexpr std::uint32_t FILE_NAME_FIXED = 66;
constexpr std::uint32_t END_MARKER = 8;
constexpr std::uint32_t ATTRIBUTE_ALIGNMENT = 8;

// The file-table step watches the free space over windows of this many files: while free records are
// taken, a window costs only the folder's index (a few hundred bytes a name, and a new index cluster now
// and then); once the table grows, every file costs a whole record more.
constexpr std::uint64_t GROWTH_WINDOW = 256;
// The largest cluster NTFS uses: one index cluster may fall into any window.
constexpr std::uint64_t INDEX_CLUSTER_ALLOWANCE = 65536;
constexpr std::uint64_t PROGRESS_EVERY = 64;
// NTFS records are between 1 KiB and 4 KiB in practice; any other answer is not believed.
constexpr std::uint32_t USUAL_RECORD_BYTES = 1024;
constexpr std::uint32_t MIN_RECORD_BYTES = 1024;
constexpr std::uint32_t MAX_RECORD_BYTES = 4096;
constexpr std::string_view INDEX_SLACK_PHRASE =
    "names that folders' indexes still keep in their slack can remain until those folders' indexes are "
    "rewritten";

std::uint32_t aligned(std::uint32_t bytes) {
    return (bytes + ATTRIBUTE_ALIGNMENT - 1) / ATTRIBUTE_ALIGNMENT * ATTRIBUTE_ALIGNMENT;
}

} // namespace

std::string record_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < RECORD_NAME_DIGITS) {
        digits.insert(0, RECORD_NAME_DIGITS - digits.size(), '0');
    }
    return RECORD_NAME_LETTER + digits;
}

bool is_record_file_name(std::string_view name) {
    if (name.size() < 1 + RECORD_NAME_DIGITS || (name[0] != 'r' && name[0] != 'R')) {
        return false;
    }
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::uint32_t resident_data_bytes(std::uint32_t record_bytes, std::size_t name_chars) {
    if (name_chars > UINT8_MAX) {
        return 0; // longer than any NTFS name
    }
    const std::uint32_t header =
        aligned(RECORD_HEADER_FIXED + 2 + 2 * (record_bytes / UPDATE_SEQUENCE_SECTOR));
    const std::uint32_t name =
        aligned(RESIDENT_HEADER + FILE_NAME_FIXED + 2 * static_cast<std::uint32_t>(name_chars));
    const std::uint32_t used =
        header + RESIDENT_HEADER + STANDARD_INFORMATION + name + RESIDENT_HEADER + END_MARKER;
    return record_bytes > used ? (record_bytes - used) / ATTRIBUTE_ALIGNMENT * ATTRIBUTE_ALIGNMENT : 0;
}

namespace shred_detail {

namespace {

// "cleaning the file table of X:".
std::string progress_text(const std::string& folder) {
    return std::string(WIPE_RECORDS_STEP) + " of " +
           folder.substr(0, std::min<std::size_t>(2, folder.size()));
}

// Makes `path` holding `bytes`, freeing room as long as there is some to free; false when the drive stayed
// full.
bool create_with_room(const TableStep& step, const std::string& path, std::span<const std::byte> bytes,
                      bool folder) {
    for (;;) {
        try {
            if (folder) {
                step.files.create_folder(path);
            } else {
                step.files.create_small_file(path, bytes);
            }
            return true;
        } catch (const std::system_error& error) {
            if (!platform::is_disk_full(error.code())) {
                throw;
            }
        }
        if (!step.free_room()) {
            return false;
        }
    }
}

void run_table_step(const TableStep& step, TableState& state) {
    const std::uint32_t data_bytes = resident_data_bytes(step.record_bytes, 1 + RECORD_NAME_DIGITS);
    if (!step.files.is_folder(step.folder)) {
        if (!create_with_room(step, step.folder, {}, true)) {
            state.end = TableEnd::out_of_room;
            return;
        }
        state.made_folder = true;
    }
    const std::string text = progress_text(step.folder);
    const std::uint64_t growth_limit = GROWTH_WINDOW * step.record_bytes / 2 + INDEX_CLUSTER_ALLOWANCE;
    std::vector<std::byte> bytes(data_bytes);
    std::uint64_t window_free = step.free_fn();
    std::uint64_t in_window = 0;
    for (std::uint64_t number = 0;; ++number) {
        if (number >= WIPE_RECORD_FILE_LIMIT) {
            state.end = TableEnd::limit;
            return;
        }
        if (step.cancel()) {
            state.end = TableEnd::cancelled;
            return;
        }
        if (step.random(bytes) != bytes.size()) {
            throw std::runtime_error("the system's random source gave too few bytes");
        }
        const std::string path = join_path(step.folder, record_file_name(number));
        if (!create_with_room(step, path, bytes, false)) {
            state.end = TableEnd::out_of_room;
            return;
        }
        state.created.push_back(path);
        if ((number + 1) % PROGRESS_EVERY == 0) {
            step.progress(number + 1, 0, text);
        }
        // Room freed for the index within a window makes the free space rise: that window proves nothing.
        if (++in_window == GROWTH_WINDOW) {
            const std::uint64_t now = step.free_fn();
            if (window_free > now && window_free - now >= growth_limit) {
                state.end = TableEnd::table_full;
                return;
            }
            window_free = now;
            in_window = 0;
        }
    }
}

} // namespace

bool cleans_file_table(const std::optional<platform::FileTableFacts>& table) {
    return table && normalised(table->file_system) == "ntfs";
}

std::uint32_t record_bytes_of(const platform::FileTableFacts& table) {
    return table.record_bytes >= MIN_RECORD_BYTES && table.record_bytes <= MAX_RECORD_BYTES
               ? table.record_bytes
               : USUAL_RECORD_BYTES;
}

std::string wipe_done_phrase(const std::optional<platform::FileTableFacts>& table,
                             const TableState& records) {
    if (!table) {
        return std::string(WIPE_DONE_PHRASE);
    }
    const std::string file_system = normalised(table->file_system);
    if (file_system == "fat32" || file_system == "fat" || file_system == "exfat") {
        return "free clusters were overwritten with zeros, and with them the entries of deleted folders; "
               "the names of deleted files kept in folders that still exist can remain";
    }
    if (!cleans_file_table(table)) {
        return std::string(WIPE_DONE_PHRASE);
    }
    const std::size_t count = records.created.size();
    std::string phrase = "free clusters were overwritten with zeros, and " + group_digits(count) +
                         " free file record" + (count == 1 ? "" : "s") + " with random bytes";
    switch (records.end) {
    case TableEnd::table_full:
        phrase += ", so the names and small files of deleted files kept in them are gone too";
        break;
    case TableEnd::limit:
        phrase += ", the most one wipe makes, so the file table may still keep names and small files of "
                  "deleted files";
        break;
    default:
        phrase += ", but the drive had no room for more, so the file table may still keep names and small "
                  "files of deleted files";
        break;
    }
    return phrase + "; " + std::string(INDEX_SLACK_PHRASE);
}

void clean_file_table(const TableStep& step, TableState& state) {
    run_table_step(step, state);
    step.progress(state.created.size(), 0, progress_text(step.folder));
}

} // namespace shred_detail

} // namespace quillmere
