// POSIX stand-in for the file operations of shredding. The whole POSIX tree is drive Z: ("Z:\" is "/"),
// as under Wine; no other drive letter exists. A file without any write permission bit counts as
// read-only, and a symbolic link as a reparse point.
#include "platform/shred_files.hpp"
#include "platform/paths.hpp"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

// The write bits of owner, group and others, 0222 together; a file counts as read-only when none
// of them is set.
constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// Takes the code as an argument, so that callers can save errno before a cleanup call changes it.
[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Looks only at the first two characters, so a relative POSIX name such as "a:b" also counts as
// having a drive.
bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' &&
           ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// "Z:\tmp\x" as "/tmp/x"; a path without a drive is taken as a POSIX path. Another drive does not exist.
std::string to_posix(const std::string& path) {
    if (!has_drive(path)) {
        // Returned untouched, backslashes included, because a backslash is an ordinary character
        // in a POSIX name.
        return path;
    }
    if (path[0] != 'Z' && path[0] != 'z') {
        throw_errno(ENOENT, path);
    }
    std::string rest = path.substr(2);
    for (char& c : rest) {
        if (c == '\\') {
            c = '/';
        }
    }
    // The result after a drive always starts at the root: "Z:" becomes "/" and "Z:tmp" becomes
    // "/tmp".
    return rest.empty() || rest.front() != '/' ? "/" + rest : rest;
}

// Expects an absolute POSIX path, as only its leading "/" puts the backslash after the colon:
// "/tmp/x" becomes "Z:\tmp\x". An empty path becomes the root "Z:\".
std::string to_windows(const std::string& posix) {
    std::string out = "Z:" + posix;
    for (char& c : out) {
        if (c == '/') {
            c = '\\';
        }
    }
    if (out == "Z:") {
        out = "Z:\\";
    }
    return out;
}

// Shared by the lookups by path and by descriptor, so both describe a file in the same terms. A
// socket, pipe or device matches no branch and keeps the default kind.
FileFacts facts_of(const struct stat& info) {
    FileFacts facts;
    if (S_ISREG(info.st_mode)) {
        facts.kind = FileKind::regular;
    } else if (S_ISDIR(info.st_mode)) {
        facts.kind = FileKind::folder;
        facts.attributes |= ATTRIBUTE_DIRECTORY;
    } else if (S_ISLNK(info.st_mode)) {
        facts.kind = FileKind::symlink;
        facts.attributes |= ATTRIBUTE_REPARSE_POINT;
    }
    // The mode bits of a symbolic link say nothing about its target, so a link is not marked
    // read-only.
    if (!S_ISLNK(info.st_mode) && (info.st_mode & WRITE_BITS) == 0) {
        facts.attributes |= ATTRIBUTE_READONLY;
    }
    facts.size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
    facts.link_count = static_cast<std::uint32_t>(info.st_nlink);
    // Device and inode number together identify a file, so two hard links to it yield the same
    // pair.
    facts.volume_serial = static_cast<std::uint64_t>(info.st_dev);
    facts.file_id = static_cast<std::uint64_t>(info.st_ino);
    return facts;
}

// Owns the descriptor and works through it alone, so its calls keep reaching the same file even
// after the path is renamed. The stored path serves only for error messages.
class PosixOpenFile final : public OpenFile {
public:
    PosixOpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    PosixOpenFile(const PosixOpenFile&) = delete;
    PosixOpenFile& operator=(const PosixOpenFile&) = delete;
    ~PosixOpenFile() override { ::close(fd_); }

    FileFacts facts() override { return facts_of(stat_()); }

    std::string final_path() override {
        char target[PATH_MAX];
        // The kernel keeps this link pointing at the open file's present path, with symbolic links
        // in its folders resolved.
        const std::string link = "/proc/self/fd/" + std::to_string(fd_);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            return "";
        }
        // readlink adds no closing zero, so the length has to come from n.
        return to_windows(std::string(target, static_cast<std::size_t>(n)));
    }

    void set_attributes(std::uint32_t attributes) override {
        // Drops the file type bits, which fchmod does not take, and keeps the permission, setuid,
        // setgid and sticky bits.
        const mode_t mode = stat_().st_mode & 07777;
        // Only the read-only attribute has a counterpart here; the others are ignored. Setting it
        // turns 0664 into 0444, and clearing it then gives 0644, since only the owner's write bit
        // is added.
        const mode_t wanted =
            (attributes & ATTRIBUTE_READONLY) != 0 ? (mode & ~WRITE_BITS) : (mode | S_IWUSR);
        if (wanted != mode && ::fchmod(fd_, wanted) != 0) {
            throw_errno(errno, path_);
        }
    }

    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            // pwrite takes its own offset and leaves the file position alone, so passes over the
            // file may write in any order. A partial write moves offset and span on together.
            const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_errno(errno, path_);
            }
            offset += static_cast<std::uint64_t>(n);
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
    }

    void flush() override {
        if (::fsync(fd_) != 0) {
            throw_errno(errno, path_);
        }
    }

    void truncate_to_zero() override {
        // Works through the open descriptor and drops the length to 0; the name stays until it is
        // deleted separately.
        if (::ftruncate(fd_, 0) != 0) {
            throw_errno(errno, path_);
        }
    }

private:
    struct stat stat_() {
        struct stat info {};
        if (::fstat(fd_, &info) != 0) {
            throw_errno(errno, path_);
        }
        return info;
    }

    int fd_;
    std::string path_;
};

// A new file that is written from start to end to take up free space. It owns its descriptor, and
// its destructor closes the file but does not delete it.
class PosixFillFile final : public FillFile {
public:
    PosixFillFile(int fd, std::string path) : fd_(fd), path_(std::move(path)), unit_(block_size(fd)) {}
    PosixFillFile(const PosixFillFile&) = delete;
    PosixFillFile& operator=(const PosixFillFile&) = delete;
    ~PosixFillFile() override { ::close(fd_); }

    // The file system's block: free space comes in whole blocks, so a smaller write cannot find room
    // that a whole block did not.
    [[nodiscard]] std::size_t alignment() const override { return unit_; }

    std::size_t write(std::span<const std::byte> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                if (done > 0) {
                    // If 300 of 1000 blocks fit, the caller gets the size of those 300, and its
                    // next call, with nothing written, throws the error. A short count is
                    // therefore no failure in itself.
                    return done; // the error comes again with the next write
                }
                throw_errno(errno, path_);
            }
            done += static_cast<std::size_t>(n);
        }
        written_ += done;
        start_writeback();
        return done;
    }

    void flush() override {
        if (::fsync(fd_) != 0) {
            throw_errno(errno, path_);
        }
    }

private:
    // The fragment size of the file system, when it is a power of two no larger than a page; else 1.
    static std::size_t block_size(int fd) {
        constexpr unsigned long PAGE = 4096;
        struct statvfs info {};
        // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 3072 &
        // 3071 is 2048 and falls back to 1.
        if (::fstatvfs(fd, &info) != 0 || info.f_frsize == 0 || info.f_frsize > PAGE ||
            (info.f_frsize & (info.f_frsize - 1)) != 0) {
            return 1;
        }
        return static_cast<std::size_t>(info.f_frsize);
    }

    // Hands the written zeros to the disk in the background every few MiB, so that the disk is busy
    // while the next ones are written and the memory of dirty pages stays small. Only a hint: the flush
    // reports what went wrong.
    void start_writeback() noexcept {
#if defined(__linux__)
        // With writes of 3 MiB the third reaches 9 MiB, past the step of 8, and all 9 are queued
        // at once. The call starts the transfer without waiting for it, and makes nothing durable.
        if (written_ - queued_ >= WRITEBACK_STEP) {
            ::sync_file_range(fd_, static_cast<off_t>(queued_), static_cast<off_t>(written_ - queued_),
                              SYNC_FILE_RANGE_WRITE);
            queued_ = written_;
        }
#endif
    }

    static constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20U;

    int fd_;
    std::string path_;
    std::size_t unit_;
    std::uint64_t written_ = 0;
    std::uint64_t queued_ = 0;
};

class PosixShredFiles final : public ShredFileSystem {
public:
    std::string absolute_path(const std::string& path) override {
        std::filesystem::path posix;
        try {
            posix = to_posix(path);
        } catch (const std::system_error&) {
            // A path on another drive has no POSIX form, so it goes back unchanged instead of
            // raising an error.
            return path;
        }
        std::error_code ignored;
        std::filesystem::path absolute = std::filesystem::absolute(posix, ignored);
        if (ignored) {
            return path;
        }
        std::string text = absolute.lexically_normal().string();
        // Normalising keeps a trailing slash: "/tmp/../x/" becomes "/x/" and then "/x". The size
        // check keeps the root "/" from becoming empty.
        while (text.size() > 1 && text.back() == '/') {
            text.pop_back();
        }
        return to_windows(text);
    }

    // Real paths are resolved in one place for recovery and shredding alike.
    std::optional<std::string> real_path(const std::string& path) override {
        try {
            // The round trip turns every accepted spelling into one with drive Z:, and to_posix
            // throws for other drives, which the handler turns into no value.
            return system_path_facts().real_path(to_windows(to_posix(path)));
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }

    FileFacts path_facts(const std::string& path) override {
        struct stat info {};
        // lstat does not follow a symbolic link, so the caller sees the link itself and not the
        // file behind it.
        if (::lstat(to_posix(path).c_str(), &info) != 0) {
            throw_errno(errno, path);
        }
        return facts_of(info);
    }

    bool is_folder(const std::string& path) override {
        struct stat info {};
        try {
            // Unlike path_facts this follows symbolic links, so a link to a folder counts as a
            // folder.
            return ::stat(to_posix(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        } catch (const std::system_error&) {
            return false;
        }
    }

    unsigned drive_type(const std::string& root) override {
        // Only the first letter is compared; the rest of the root is not checked.
        return !root.empty() && (root[0] == 'Z' || root[0] == 'z') ? DRIVE_TYPE_FIXED : DRIVE_TYPE_NO_ROOT;
    }

    std::optional<std::string> environment(const std::string& name) override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    }

    std::vector<std::string> program_folders() override {
        std::error_code error;
        // The link names the running executable; its folder is the one entry in the list. When it
        // cannot be read, the list is empty.
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return {};
        }
        return {to_windows(executable.parent_path().string())};
    }

    // POSIX file systems keep no named data streams (extended attributes are not file data).
    std::vector<StreamFacts> list_streams(const std::string& /*path*/) override { return {}; }

    std::vector<std::string> list_folder(const std::string& folder) override {
        const std::string posix = to_posix(folder);
        DIR* dir = ::opendir(posix.c_str());
        if (dir == nullptr) {
            throw_errno(errno, folder);
        }
        std::vector<std::string> entries;
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is therefore cleared before every call, here and at the end of the loop.
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") {
                // Entries keep the folder as the caller spelled it: "Z:\tmp" gives "Z:\tmp\a", and
                // the root "Z:\" gives "Z:\a" without a second backslash.
                entries.push_back(folder + (folder.ends_with('\\') ? "" : "\\") + std::string(name));
            }
            errno = 0;
        }
        // Saved first, since closedir may change errno.
        const int error = errno;
        ::closedir(dir);
        if (error != 0) {
            throw_errno(error, folder);
        }
        return entries;
    }

    std::unique_ptr<OpenFile> open_existing(const std::string& path, Access access) override {
        // O_NOFOLLOW makes a symbolic link at the end of the path an error, so its target is not
        // opened by mistake. O_NONBLOCK keeps the open from waiting on a named pipe that has no
        // writer.
        const int flags =
            (access == Access::overwrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
        const int fd = ::open(to_posix(path).c_str(), flags);
        if (fd < 0) {
            throw_errno(errno, path);
        }
        struct stat info {};
        // Asked of the descriptor, so the answer is about the file really opened. Overwriting is
        // limited to regular files; reading also accepts folders.
        if (::fstat(fd, &info) != 0 || (access == Access::overwrite && !S_ISREG(info.st_mode))) {
            const int error = S_ISDIR(info.st_mode) ? EISDIR : errno == 0 ? EINVAL : errno;
            ::close(fd);
            throw_errno(error, path);
        }
        return std::make_unique<PosixOpenFile>(fd, path);
    }

    void rename_no_replace(const std::string& from, const std::string& to) override {
        const std::string source = to_posix(from);
        const std::string target = to_posix(to);
        // The kernel checks the target and renames in one step, so a file that appears at the last
        // moment is not replaced.
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        // These two codes mean that the flag or the call is not supported; anything else, such as
        // an existing target, is a real failure and must not reach the fallback.
        if (errno != EINVAL && errno != ENOSYS) {
            throw_errno(errno, from);
        }
        // A file system without the no-replace flag (FUSE ones among them): look first, then rename.
        struct stat info {};
        // lstat also finds a symbolic link whose target is missing, which rename would otherwise
        // replace.
        if (::lstat(target.c_str(), &info) == 0) {
            throw_errno(EEXIST, to);
        }
        if (::rename(source.c_str(), target.c_str()) != 0) {
            throw_errno(errno, from);
        }
    }

    void delete_file(const std::string& path) override {
        // Removes one name, and for a symbolic link the link itself. The data stays while another
        // hard link or an open descriptor holds it.
        if (::unlink(to_posix(path).c_str()) != 0) {
            throw_errno(errno, path);
        }
    }

    void remove_folder(const std::string& path) override {
        // rmdir removes only an empty folder; is_not_empty recognises the error for one that still
        // has entries.
        if (::rmdir(to_posix(path).c_str()) != 0) {
            throw_errno(errno, path);
        }
    }

    void create_folder(const std::string& path) override {
        // Makes one level only: a missing parent or an existing name is an error.
        if (::mkdir(to_posix(path).c_str(), 0777) != 0) {
            throw_errno(errno, path);
        }
    }

    std::unique_ptr<FillFile> create_fill_file(const std::string& path) override {
        // O_EXCL means that an existing file is never opened and filled. Mode 0600 keeps other
        // users out.
        const int fd =
            ::open(to_posix(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw_errno(errno, path);
        }
        return std::make_unique<PosixFillFile>(fd, path);
    }

    void create_small_file(const std::string& path, std::span<const std::byte> bytes) override {
        const std::string posix = to_posix(path);
        const int fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            throw_errno(errno, path);
        }
        // A single write is expected to take everything, with no loop for the rest.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        const bool short_write = n >= 0 && static_cast<std::size_t>(n) != bytes.size();
        const bool failed = n < 0 || (!short_write && ::fsync(fd) != 0);
        // If 60 of 100 bytes are taken, the flush is skipped and the result is reported as a full
        // disk. Otherwise errno still belongs to the write or the fsync, as the close comes later.
        const int error = short_write ? ENOSPC : failed ? errno : 0;
        ::close(fd);
        // Removes the file after any failure, so that no half-written one is left under the name.
        if (error != 0) {
            ::unlink(posix.c_str());
            throw_errno(error, path);
        }
    }

    // POSIX volumes keep no NTFS file table that ordinary calls could reach.
    std::optional<FileTableFacts> file_table(const std::string& /*root*/) override { return std::nullopt; }

    std::optional<std::uint64_t> free_bytes(const std::string& root) override {
        struct statvfs info {};
        try {
            if (::statvfs(to_posix(root).c_str(), &info) != 0) {
                return std::nullopt;
            }
        } catch (const std::system_error&) {
            return std::nullopt;
        }
        // Root may write into the blocks kept for it; others stop where the system stops them.
        const auto blocks = ::geteuid() == 0 ? info.f_bfree : info.f_bavail;
        // statvfs counts blocks in units of f_frsize: 1000 blocks of 4096 bytes are 4096000 bytes.
        // The cast comes first so that the product is computed in 64 bits.
        return static_cast<std::uint64_t>(blocks) * info.f_frsize;
    }
};

} // namespace

ShredFileSystem& system_shred_files() {
    // Built on the first call and shared by all callers; the object has no fields, so no state
    // passes between them.
    static PosixShredFiles files;
    return files;
}

// Besides missing rights this takes in files that are busy or cannot be locked, so callers treat a
// file in use like a refused one.
bool is_access_denied_kind(const std::error_code& error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::no_lock_available || error == std::errc::text_file_busy ||
           error == std::errc::device_or_resource_busy;
}

bool is_disk_full(const std::error_code& error) {
    return error == std::errc::no_space_on_device;
}

bool is_not_empty(const std::error_code& error) {
    // POSIX lets rmdir report a folder with entries by either code, so both are accepted.
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

} // namespace quillmere::platform
