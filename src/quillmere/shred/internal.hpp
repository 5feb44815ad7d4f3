// Helpers shared by the files of the unit `shred`; not part of its interface.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/shred_files.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/shred.hpp"

namespace quillmere::shred_detail {

// The form in which paths are compared: "/" turned into "\" and ASCII letters in lower case (Windows
// compares names without regard to case).
std::string normalised(std::string_view path);

// "C:" of "C:\a", or "" when the path does not begin with a letter and a colon.
std::string_view drive_part(std::string_view path);

// The non-empty components after the drive part.
std::vector<std::string_view> components(std::string_view path);

// The folder and the last component of a path: "C:\a\b" gives "C:\a" and "b", "C:\b" gives "C:\" and "b".
struct SplitPath {
    std::string folder;
    std::string name;
};
SplitPath split_path(std::string_view path);

// `folder` joined with `name` by one backslash.
std::string join_path(std::string_view folder, std::string_view name);

// The final path as Windows reports it for a handle, with its extended-length prefix taken off.
std::string without_extended_prefix(std::string path);

// The absolute form of `path` with every name kept exactly as given: Windows' own path normalisation
// drops dots and spaces at the end of a name and would make "data9." mean another file, "data9".
// Separators become "\", "." and ".." are applied; relative paths ask the system for their folder.
std::string exact_absolute(platform::ShredFileSystem& files, std::string_view path);

// `path` as Windows' ordinary path handling reads it: dots and spaces at the end of its last name
// dropped ("C:\a\data9." gives "C:\a\data9"); `path` itself when there are none, or when nothing
// else would be left of the name.
std::string without_trailing_dots_and_spaces(std::string_view path);

// `norm` is the folder `base` (both normalised, `base` without trailing separators) or lies below it.
bool inside(std::string_view norm, std::string_view base);

// True when the error says that the path, or a folder on its way, does not exist.
bool is_not_found(const std::error_code& error);

// The facts of a path, or the error that reading them gave.
struct FactsOrError {
    std::optional<platform::FileFacts> facts;
    std::exception_ptr error;
    bool not_found = false;
};
FactsOrError read_facts(platform::ShredFileSystem& files, const std::string& path);

// The path's facts say "symbolic link" or carry the reparse-point attribute.
bool is_reparse(const platform::FileFacts& facts);

// Why the file-table step of the wipe ended.
enum class TableEnd {
    not_run,
    table_full,  // new small files began to take new room: no free record was left
    out_of_room, // the drive had no room left for the folder's index, and no fill file was left to free
    limit,       // WIPE_RECORD_FILE_LIMIT small files were made
    cancelled,
};

// What the file-table step needs: where it makes its files, the record size, the drive's free space, and a
// way to free room that holds nothing but the wipe's own zeros (false when nothing is left to free).
struct TableStep {
    platform::ShredFileSystem& files;
    const RandomFn& random;
    std::string folder;
    std::uint32_t record_bytes = 0;
    const std::function<std::uint64_t()>& free_fn;
    std::function<bool()> free_room;
    const ProgressFn& progress;
    const CancelFn& cancel;
};

// What the step made, kept up to date while it runs so that the clean-up finds everything also when it
// throws.
struct TableState {
    std::vector<std::string> created;
    bool made_folder = false;
    TableEnd end = TableEnd::not_run;
};

// True when the volume keeps an NTFS file table, whose free records the wipe fills.
bool cleans_file_table(const std::optional<platform::FileTableFacts>& table);
// The record size the volume reports, else NTFS's usual 1,024 bytes.
std::uint32_t record_bytes_of(const platform::FileTableFacts& table);
// What a finished wipe covered and what it could not, for its success sentence.
std::string wipe_done_phrase(const std::optional<platform::FileTableFacts>& table, const TableState& records);

// Fills the free records of an NTFS file table with small files of random bytes, each reaching the end of
// its record. Throws the errors of the file system other than a full disk.
void clean_file_table(const TableStep& step, TableState& state);

} // namespace quillmere::shred_detail
