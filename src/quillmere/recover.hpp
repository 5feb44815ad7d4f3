// Recovery: the same-drive rule that decides where recovered bytes may be written, and the writer that
// saves one deleted entry's bytes into a folder on another drive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/paths.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere {

// ---------------------------------------------------------------------------------------------------------
// Same-drive rule.

inline constexpr std::string_view UNDETERMINED_PHRASE =
    "the destination drive could not be determined, so it cannot be proven to be a different drive";

// Why a destination is refused; `none` when it is provably on another drive.
enum class SameDriveReason { none, source, letter, undetermined, volume };

// The drive letter as the rule handles it: one upper-case ASCII letter for "c", "C:", "C:\" and the
// like (blanks around it allowed), "" for anything else (the device form "\\.\C:" included).
std::string clean_source_letter(std::optional<std::string_view> letter);

// The reason to refuse `dest` as a destination for bytes recovered from drive `source_letter`. With
// `examine` false only the spelling and the system's local drive tables are consulted (cheap enough
// for every keystroke); with `examine` true the real path and the volume identity count as well.
SameDriveReason same_drive_reason(std::optional<std::string_view> source_letter,
                                  std::optional<std::string_view> dest, bool examine = true,
                                  platform::PathFacts& paths = platform::system_path_facts());

// True when writing to `dest` might put bytes on the drive being recovered from.
bool same_drive(std::optional<std::string_view> source_letter, std::optional<std::string_view> dest,
                bool examine = true, platform::PathFacts& paths = platform::system_path_facts());

// The refusal sentence for `dest`, or "" when it is acceptable.
std::string same_drive_message(std::optional<std::string_view> source_letter,
                               std::optional<std::string_view> dest, bool examine = true,
                               platform::PathFacts& paths = platform::system_path_facts());

// Where drive letters cannot tell drives apart (the POSIX command line scanning a block device): the
// refusal sentence when `dest` lies on the disk of `device_path` (the device itself or another
// partition of the same disk) or its disk cannot be determined; "" when it is provably elsewhere, or
// when `device_path` is not a block device (an image file, or a Windows device whose letter the
// same-drive rule already judges).
std::string same_disk_message(const std::string& device_path, std::optional<std::string_view> dest,
                              platform::PathFacts& paths = platform::system_path_facts());

// ---------------------------------------------------------------------------------------------------------
// Names.

inline constexpr std::string_view FALLBACK_NAME = "recovered.bin";
// The longest name, in Unicode code points.
inline constexpr std::size_t MAX_NAME_CHARS = 200;
// The longest name in UTF-16 units: Windows allows 255 per name, and the temporary suffix
// ".{8 hex digits}.part" (14) and a collision suffix " (recovered N)" up to N = 999,999 (19) must fit.
inline constexpr std::size_t MAX_NAME_UNITS = 255 - (14 + 19);
// The longest extension that a cut keeps, dot included, in code points.
inline constexpr std::size_t MAX_EXTENSION_CHARS = 20;

inline constexpr std::string_view CONTIGUOUS_MARK = "assumes contiguous";
inline constexpr std::string_view ERASED_PHRASE =
    "the drive or a free-space wipe had already erased this file";

// The room that the temporary suffix and a collision suffix take after a name, in UTF-16 units and in
// bytes alike (their characters are ASCII).
inline constexpr std::size_t NAME_SUFFIX_ROOM = 14 + 19;

// A safe plain file name for a name read from a possibly damaged directory entry: no separators, no
// control or illegal characters, no device name, no trailing dots or blanks, within the length limits.
// `max_bytes` also limits the UTF-8 length, for file systems that count bytes.
std::string sanitize_name(std::string_view name, std::size_t max_bytes = SIZE_MAX);

// A path in `dest_dir` (absolute, Windows syntax) at which nothing exists yet: `name` itself, else
// "{stem} (recovered N){extension}" for the first free N.
std::string unique_path(const std::string& dest_dir, const std::string& name,
                        platform::OutputFiles& files = platform::system_output_files());

// ---------------------------------------------------------------------------------------------------------
// Folders.

// The entries to recover for `picked`, taken from the scan `listed`: each picked file, and in place of a
// picked folder every deleted file listed below it at any depth (Zone.Identifier streams aside, as
// --all-intact leaves them), each entry once, in the order picked and then listed. A picked folder with no
// deleted file below it stays as itself, so that its recovery says there was nothing to copy.
std::vector<DeletedEntry> with_folder_contents(const std::vector<DeletedEntry>& picked,
                                               const std::vector<DeletedEntry>& listed);

// Where a file of the folder `entry_folder` ("\docs\old") goes when recovery keeps folders: the same
// folders below `dest_dir`, each name made safe as a file name; a name that a file holds there becomes
// "{name} (recovered N)", and an existing folder is used as it is (nothing in it is ever replaced).
std::string kept_folder(const std::string& dest_dir, std::string_view entry_folder,
                        platform::OutputFiles& files = platform::system_output_files());

// ---------------------------------------------------------------------------------------------------------
// Writer.

inline constexpr std::string_view FOLDER_SENTENCE =
    "no deleted file is listed below this folder, so there is nothing to recover from it (a folder has no "
    "bytes of its own)";

struct RecoverOptions {
    // The scanned device path; a block device adds the disk check of `same_disk_message`.
    std::string source_device;
    // Each file goes into its folder path from the volume root, rebuilt below the destination.
    bool keep_folders = false;
    // The system's implementations when left empty.
    platform::PathFacts* paths = nullptr;
    platform::OutputFiles* files = nullptr;
};

// Copies the entry's bytes from `chunks` into a new file in `dest_dir` (made when missing) through a
// temporary ".part" file, gives it the entry's modified and creation times, and grades the copy. Expected
// problems become a "failed" result with its sentence; nothing half-written is ever left behind under any
// name.
RecoverResult recover(const DeletedEntry& entry, std::optional<std::string_view> source_letter,
                      ByteChunks& chunks, std::optional<std::string_view> dest_dir,
                      const ProgressFn& progress = no_progress, const CancelFn& cancel = never_cancel,
                      const RecoverOptions& options = {});

} // namespace quillmere
