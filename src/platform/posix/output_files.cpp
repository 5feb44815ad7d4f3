// POSIX stand-in for the file operations of the recovery writer, over the paths of drive Z:.
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.hpp"
#include "platform/posix/native_paths.hpp"
#include "platform/random.hpp"

namespace quillmere::platform {

namespace {

[[noreturn]] void throw_errno(int code, const std::string& what) {
    throw std::system_error(code, std::generic_category(), what);
}

// Only paths of drive Z: exist here; any other letter is a folder that cannot be found.
std::string native_of(const std::string& path) {
    auto native = to_native(path);
    if (!native) {
        throw_errno(ENOENT, path);
    }
    return *native;
}

class PosixOutputFile final : public OutputFile {
public:
    PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    PosixOutputFile(const PosixOutputFile&) = delete;
    PosixOutputFile& operator=(const PosixOutputFile&) = delete;
    ~PosixOutputFile() override {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void preallocate(std::uint64_t bytes) noexcept override {
#if defined(__linux__)
        // Only where the file system does it natively: posix_fallocate would write every block once more.
        if (bytes > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) {
            reserved_ = bytes;
        }
#else
        (void)bytes;
#endif
    }

    void write(std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_errno(errno, path_);
            }
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
        }
        start_writeback();
    }

    void flush_to_disk() override {
        if (::fsync(fd_) != 0) {
            throw_errno(errno, path_);
        }
    }

    void set_times(const FileTimes& times) override {
        if (!times.modified) {
            return;
        }
        const auto since_epoch = times.modified->time_since_epoch();
        const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
        // The access time stays as it is: only the write time belongs to the file's history.
        const std::array<timespec, 2> stamps{timespec{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                             timespec{.tv_sec = static_cast<time_t>(seconds.count()),
                                                      .tv_nsec = static_cast<long>(nanoseconds.count())}};
        if (::futimens(fd_, stamps.data()) != 0) {
            throw_errno(errno, path_);
        }
    }

    void close() override {
        release_unwritten();
        const int fd = fd_;
        fd_ = -1;
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
            throw_errno(errno, path_);
        }
    }

private:
    // Hands the written bytes to the disk in the background every few MiB, so that the disk works while
    // the next bytes are read and the final flush has little left to wait for. Only a hint: the flush
    // reports what went wrong.
    void start_writeback() noexcept {
#if defined(__linux__)
        if (written_ - queued_ >= WRITEBACK_STEP) {
            ::sync_file_range(fd_, static_cast<off_t>(queued_), static_cast<off_t>(written_ - queued_),
                              SYNC_FILE_RANGE_WRITE);
            queued_ = written_;
        }
#endif
    }

    // Gives back the room set aside past what was written (a copy that ended short).
    void release_unwritten() noexcept {
#if defined(__linux__)
        if (fd_ >= 0 && reserved_ > written_) {
            ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(written_),
                        static_cast<off_t>(reserved_ - written_));
        }
#endif
        reserved_ = 0;
    }

    static constexpr std::uint64_t WRITEBACK_STEP = std::uint64_t{8} << 20U;

    int fd_;
    std::string path_;
    std::uint64_t written_ = 0;
    std::uint64_t queued_ = 0;
    std::uint64_t reserved_ = 0;
};

class PosixOutputFiles final : public OutputFiles {
public:
    bool exists(const std::string& path) override {
        const auto native = to_native(path);
        struct stat facts {};
        return native && ::lstat(native->c_str(), &facts) == 0;
    }

    bool is_directory(const std::string& path) override {
        const auto native = to_native(path);
        struct stat facts {};
        return native && ::stat(native->c_str(), &facts) == 0 && S_ISDIR(facts.st_mode);
    }

    void create_folders(const std::string& path) override {
        std::error_code error;
        std::filesystem::create_directories(native_of(path), error);
        if (error) {
            throw std::system_error(error, path);
        }
        if (!is_directory(path)) {
            throw_errno(ENOTDIR, path);
        }
    }

    std::unique_ptr<OutputFile> create_new(const std::string& path) override {
        const std::string native = native_of(path);
        const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            throw_errno(errno, path);
        }
        return std::make_unique<PosixOutputFile>(fd, path);
    }

    void rename_no_replace(const std::string& from, const std::string& to) override {
        const std::string source = native_of(from);
        const std::string target = native_of(to);
#if defined(RENAME_NOREPLACE)
        if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
            throw_errno(errno, to);
        }
#endif
        // A file system without an atomic no-replace rename (FUSE file systems, for one): a hard link
        // cannot replace either, and the temporary name is then dropped.
        if (::link(source.c_str(), target.c_str()) == 0) {
            ::unlink(source.c_str());
            return;
        }
        if (errno == EEXIST) {
            throw_errno(EEXIST, to);
        }
        // No hard links either (FAT, exFAT): rename only while nothing is there. The window between
        // the check and the rename is the best such a file system allows.
        struct stat facts {};
        if (::lstat(target.c_str(), &facts) == 0) {
            throw_errno(EEXIST, to);
        }
        if (::rename(source.c_str(), target.c_str()) != 0) {
            throw_errno(errno, to);
        }
    }

    bool remove_file(const std::string& path) noexcept override {
        const auto native = to_native(path);
        return native && ::unlink(native->c_str()) == 0;
    }

    void random_bytes(std::span<std::byte> out) override {
        secure_random_bytes(out);
    }

    // NAME_MAX of the common Linux file systems (ext4, XFS, btrfs, tmpfs).
    [[nodiscard]] std::size_t max_name_bytes() const override {
        return 255;
    }
};

} // namespace

OutputFiles& system_output_files() {
    static PosixOutputFiles files;
    return files;
}

} // namespace quillmere::platform
