// What shredding and the free-space wipe need of the file system: path facts without following the final
// link, real paths, open handles that can be asked who they are, renames that never replace, fill files,
// the free space of a drive. Paths use Windows syntax ("C:\a\b"); the POSIX stand-in is drive Z:, as under
// Wine. Every operation sits behind one replaceable interface so that the rules and the pass logic run
// over a double in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace quillmere::platform {

// Windows file attribute bits. The names differ from Windows' own macros on purpose: this header is
// included next to <windows.h>, whose macros would otherwise replace them.
inline constexpr std::uint32_t ATTRIBUTE_READONLY = 0x1;
inline constexpr std::uint32_t ATTRIBUTE_SYSTEM = 0x4;
inline constexpr std::uint32_t ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t ATTRIBUTE_SPARSE = 0x200;
inline constexpr std::uint32_t ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr std::uint32_t ATTRIBUTE_COMPRESSED = 0x800;
inline constexpr std::uint32_t ATTRIBUTE_ENCRYPTED = 0x4000;

// The GetDriveTypeW answers the rules look at.
inline constexpr unsigned DRIVE_TYPE_NO_ROOT = 1;
inline constexpr unsigned DRIVE_TYPE_FIXED = 3;
inline constexpr unsigned DRIVE_TYPE_REMOTE = 4;

enum class FileKind { regular, folder, symlink, other };

// What the system says about one file, folder or link (the link itself, never its target).
struct FileFacts {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::uint32_t link_count = 0; // 0 when the system gives none
    std::uint32_t attributes = 0;
    std::uint32_t reparse_tag = 0;
    std::uint64_t volume_serial = 0;
    std::uint64_t file_id = 0; // 0 when the system gives none
};

// One named data stream of a file (NTFS keeps a document's summary, a download's mark, or anything a
// program puts there, beside the file's main data).
struct StreamFacts {
    std::string name; // as in "report.doc:name:$DATA"
    std::uint64_t size = 0;
};

// An open existing file. Every failure throws std::system_error with the system's code.
class OpenFile {
public:
    virtual ~OpenFile() = default;

    // The facts of the object behind the handle.
    virtual FileFacts facts() = 0;
    // The final path of the object behind the handle (links, junctions and subst drives resolved), or ""
    // when the system gives no answer.
    virtual std::string final_path() = 0;
    // Replaces the attribute bits of the object behind the handle (only the read-only bit is ever changed).
    virtual void set_attributes(std::uint32_t attributes) = 0;
    // Writes all of `bytes` at `offset`. Only handles opened for writing.
    virtual void write_at(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
    // Forces what was written to the disk.
    virtual void flush() = 0;
    // Cuts the file to length zero.
    virtual void truncate_to_zero() = 0;
};

// A fill file of the free-space wipe, made exclusively and written unbuffered where the system allows it.
class FillFile {
public:
    virtual ~FillFile() = default;

    // Every write is a whole multiple of this many bytes, from memory aligned to it (1: any size).
    [[nodiscard]] virtual std::size_t alignment() const = 0;
    // Writes `bytes` at the end and returns how many went to the disk; a full disk throws
    // std::system_error whose code compares equal to std::errc::no_space_on_device.
    virtual std::size_t write(std::span<const std::byte> bytes) = 0;
    virtual void flush() = 0;
};

// What the free-space wipe needs to know of a volume's file table.
struct FileTableFacts {
    std::string file_system;        // as the system names it: "NTFS", "FAT32", "exFAT", ...
    std::uint32_t record_bytes = 0; // the size of one NTFS file record; 0 when the system does not say
};

class ShredFileSystem {
public:
    enum class Access {
        attributes, // read and change the attributes only; shares everything with everyone
        overwrite,  // read and write the data; nobody else may open the file meanwhile
    };

    virtual ~ShredFileSystem() = default;

    // The absolute form of `path` (the current folder applied, "." and ".." removed); `path` itself when
    // it cannot be made absolute.
    virtual std::string absolute_path(const std::string& path) = 0;
    // The final target of the absolute `path` with every link, junction, subst drive and short name along
    // it resolved; absent when the system gives no answer.
    virtual std::optional<std::string> real_path(const std::string& path) = 0;
    // The facts of `path` itself, its final link not followed. A path that (or a folder on whose way)
    // does not exist throws an error comparing equal to std::errc::no_such_file_or_directory.
    virtual FileFacts path_facts(const std::string& path) = 0;
    // True when `path` is an existing folder (links followed).
    virtual bool is_folder(const std::string& path) = 0;
    // GetDriveTypeW of a root such as "C:\".
    virtual unsigned drive_type(const std::string& root) = 0;
    // The value of an environment variable, absent when unset.
    virtual std::optional<std::string> environment(const std::string& name) = 0;
    // The folder of the running program's executable and, where it differs, the folder its code was
    // loaded from.
    virtual std::vector<std::string> program_folders() = 0;
    // The full paths of a folder's entries ("." and ".." left out).
    virtual std::vector<std::string> list_folder(const std::string& folder) = 0;

    // The named data streams of the file at `path` (its main data left out); none where the file system
    // has no such thing.
    virtual std::vector<StreamFacts> list_streams(const std::string& path) = 0;

    // Opens an existing file without following a final link, never creating or truncating it. A named
    // stream is opened as "path:name:$DATA".
    virtual std::unique_ptr<OpenFile> open_existing(const std::string& path, Access access) = 0;
    // Renames without replacing: an existing `to` throws std::errc::file_exists.
    virtual void rename_no_replace(const std::string& from, const std::string& to) = 0;
    virtual void delete_file(const std::string& path) = 0;
    virtual void remove_folder(const std::string& path) = 0;
    virtual void create_folder(const std::string& path) = 0;
    // Creates a new fill file; an existing name throws std::errc::file_exists.
    virtual std::unique_ptr<FillFile> create_fill_file(const std::string& path) = 0;
    // Creates a new small file holding `bytes` and closes it; an existing name throws
    // std::errc::file_exists, a full disk an error comparing equal to std::errc::no_space_on_device. A file
    // that was made but could not be written is deleted again before the error is thrown.
    virtual void create_small_file(const std::string& path, std::span<const std::byte> bytes) = 0;
    // The total free bytes of the volume under `root` ("X:\"), absent when the query fails.
    virtual std::optional<std::uint64_t> free_bytes(const std::string& root) = 0;
    // The file system of the volume under `root` and its record size, absent when the query fails.
    virtual std::optional<FileTableFacts> file_table(const std::string& root) = 0;
};

// The system's implementation.
ShredFileSystem& system_shred_files();

// Errors of the access-denied kind: access denied, and a file held open or locked by another program.
bool is_access_denied_kind(const std::error_code& error);
// The disk is full (a quota limit is not a full disk).
bool is_disk_full(const std::error_code& error);
// A folder that still has entries could not be removed.
bool is_not_empty(const std::error_code& error);

} // namespace quillmere::platform
