// Shredding: the refusal rules that keep an elevated program away from what Windows needs, the plan of
// what a shred would touch, the shredder that overwrites, renames and deletes the planned items through
// ordinary file handles, the same-length random names, and the free-space wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shred_files.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere {

inline constexpr std::string_view NETWORK_SHARE_REASON =
    "is on a network share: the device that holds the disks decides where the bytes land";
inline constexpr std::string_view CHANGED_REASON =
    "changed between the check and the open, so it was left alone";

inline constexpr std::uint64_t CHUNK_BYTES = 1048576;
inline constexpr std::uint64_t WIPE_CHUNK_BYTES = 8388608;
inline constexpr std::uint64_t WIPE_KEEP_FREE_BYTES = 67108864;
inline constexpr std::uint64_t WIPE_FILE_LIMIT_BYTES = 1073741824;
inline constexpr std::string_view WIPE_FOLDER_NAME = "Quillmere.wipe";
inline constexpr std::string_view WIPE_DONE_PHRASE =
    "free clusters were overwritten with zeros; file names and very small files kept inside the file table "
    "can remain";
// The folder inside the wipe folder that holds the small files of the file-table step, and the most of
// them one wipe makes (their names stay eight characters long: "r" and seven digits).
inline constexpr std::string_view WIPE_RECORDS_FOLDER_NAME = "records";
inline constexpr std::uint64_t WIPE_RECORD_FILE_LIMIT = 10000000;
// The progress text of the file-table step, followed by " of X:".
inline constexpr std::string_view WIPE_RECORDS_STEP = "cleaning the file table";

// Fills the span with random bytes and returns how many it gave (fewer is an error of the source).
using RandomFn = std::function<std::size_t(std::span<std::byte>)>;

// Random bytes for overwrites and names: a ChaCha20 keystream keyed from the system's secure random source
// and keyed afresh after every GiB it gives, one stream per thread.
std::size_t secure_random(std::span<std::byte> out);

// The places that are never shredded, worked out once from the environment and the running program.
struct ShredLocations {
    std::vector<std::string> system_folders;
    std::vector<std::string> program_folders;
    std::string users_root;
};

struct FillResult {
    std::uint64_t bytes_written = 0;
    std::uint64_t records_written = 0; // small files of the file-table step
    WipeOutcome outcome = WipeOutcome::failed;
    std::string message;
};

// The unit over one file system. The location lists are computed in the constructor and never refreshed;
// everything else holds no state, so one object serves every thread.
class Shredder {
public:
    explicit Shredder(platform::ShredFileSystem& files, RandomFn random = secure_random);

    [[nodiscard]] const ShredLocations& locations() const { return locations_; }

    // Refusal rules: "" when the path may be shredded, else the reason as a phrase that follows the path.
    [[nodiscard]] std::string refusal_reason(const std::string& path) const;
    // A phrase when a planned (real) path now resolves somewhere else, else "".
    [[nodiscard]] std::string moved_reason(const std::string& planned_path) const;
    [[nodiscard]] std::string real_path(const std::string& path) const;
    // The refusals decided by an absolute path's position alone; reads no drive, makes no network access.
    [[nodiscard]] std::string location_reason(const std::string& full) const;

    // A dry run over the user's list. Throws std::invalid_argument for passes other than 1 or 3.
    [[nodiscard]] ShredPlan plan(const std::vector<std::string>& paths, int passes = 1) const;

    // Carries out a confirmed plan: one result per item, in plan order. Throws std::invalid_argument for a
    // plan whose passes are neither 1 nor 3, before anything is touched. `rng` gives the random pattern.
    std::vector<ShredResult> shred(const ShredPlan& plan, const ProgressFn& progress = no_progress,
                                   const CancelFn& cancel = never_cancel, const RandomFn& rng = {}) const;

    // Renames `path` to a random name of the same length in its folder and returns the new path; throws
    // std::system_error when no name could be used.
    std::string rename_random(const std::string& path) const;

    WipeFreeResult wipe_free_space(std::string_view letter, const ProgressFn& progress = no_progress,
                                   const CancelFn& cancel = never_cancel,
                                   std::uint64_t chunk_bytes = WIPE_CHUNK_BYTES,
                                   std::uint64_t keep_free_bytes = WIPE_KEEP_FREE_BYTES) const;
    FillResult fill_and_delete(const std::string& folder, const std::function<std::uint64_t()>& free_fn,
                               const ProgressFn& progress = no_progress,
                               const CancelFn& cancel = never_cancel,
                               std::uint64_t chunk_bytes = WIPE_CHUNK_BYTES,
                               std::uint64_t keep_free_bytes = WIPE_KEEP_FREE_BYTES,
                               std::uint64_t file_limit_bytes = WIPE_FILE_LIMIT_BYTES,
                               const std::optional<platform::FileTableFacts>& table = std::nullopt) const;
    // Why the wipe must not use `folder`, or "".
    [[nodiscard]] std::string check_wipe_folder(const std::string& folder) const;

    [[nodiscard]] platform::ShredFileSystem& files() const { return files_; }
    [[nodiscard]] const RandomFn& random() const { return random_; }

private:
    platform::ShredFileSystem& files_;
    RandomFn random_;
    ShredLocations locations_;
};

// The shredder over the system's file system, made on first use (the program makes it at start).
const Shredder& system_shredder();

// The upper-case letter of a drive given as c, C:, c:\ (white space around it ignored); none for
// anything else.
std::optional<std::string> wipe_drive_letter(std::string_view letter);
// The wipe folder of a drive: "X:\Quillmere.wipe".
std::string wipe_folder_for(std::string_view letter);
// "wipe0000.bin", "wipe0001.bin", ... "wipe10000.bin".
std::string fill_file_name(std::uint64_t number);
// True for "wipe", four or more ASCII digits and ".bin" (letters in any case): the names of fill files.
bool is_fill_file_name(std::string_view name);
// "r0000000", "r0000001", ...: the small files that take the free records of an NTFS file table.
std::string record_file_name(std::uint64_t number);
// True for "r" and seven or more ASCII digits (in any case).
bool is_record_file_name(std::string_view name);
// How many bytes of data a small file named with `name_chars` characters can keep inside an NTFS file
// record of `record_bytes`, so that they reach the record's end; 0 when nothing fits.
std::uint32_t resident_data_bytes(std::uint32_t record_bytes, std::size_t name_chars);

// Leftovers of a free-space wipe that did not finish: the wipe folder at a drive's root still holding
// its fill files. Recognised by metadata alone, and removed only file by file, when the user asks.
struct LeftoverWipe {
    std::string folder;                    // full path, as D:\Quillmere.wipe
    std::vector<std::string> files;        // the fill files in it, sorted
    bool has_records_folder = false;       // it holds the folder of the file-table step
    std::vector<std::string> record_files; // the small files in that folder, sorted
    std::uint64_t size_bytes = 0;          // the total size of all those files
};

struct LeftoverRemoval {
    std::uint64_t bytes_freed = 0;
    std::vector<std::string> problems;
};

// For facts read without following links: false for a link or anything carrying the reparse-point
// attribute (junctions too); otherwise true exactly for a folder (want_folder) or a regular file.
bool is_plain(const platform::FileFacts& facts, bool want_folder);

// The folder as a leftover when it is a real folder holding at least one entry and nothing but regular
// files named like fill files; none otherwise (also when anything cannot be read).
std::optional<LeftoverWipe> inspect_wipe_folder(const std::string& folder, platform::ShredFileSystem& files);

// The folders that qualify, in order.
std::vector<LeftoverWipe> find_leftover_wipes(const std::vector<std::string>& folders,
                                              platform::ShredFileSystem& files);

// Deletes the offered files one by one and then the folder, only when the folder still holds exactly
// the offered names; what went wrong is said in the problems.
LeftoverRemoval remove_leftover_wipe(const LeftoverWipe& leftover, platform::ShredFileSystem& files);

// True when FAT keeps `name` in its short entry alone, without a long-name entry.
bool fits_short_name(std::string_view name);
// A random name that takes as many directory entries as `old`. Throws std::system_error when the source
// fails.
std::string random_name_like(std::string_view old, const RandomFn& random);

// An error as the short phrase that Shredding puts into its sentences (with the hint for the
// access-denied kind).
std::string plain_error(const std::exception& error);

} // namespace quillmere
