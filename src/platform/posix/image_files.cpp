// POSIX stand-in for the files of an imaging run.
#include "platform/image_files.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmere::platform {

namespace {

// Reads errno at the throw, so it must come straight after the failed call, before anything else
// can change errno.
[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// A file descriptor closed when it leaves its scope.
class Descriptor {
public:
    // Takes ownership of fd. A negative number from a failed open is allowed, and the destructor
    // then leaves it alone.
    explicit Descriptor(int fd) : fd_(fd) {}
    // A copy would close the same number twice, and by then the number may belong to another file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    [[nodiscard]] int get() const { return fd_; }
    // Closes now and reports a failed close, which may be the first word of a lost write.
    void close(const std::string& what) {
        const int fd = fd_;
        // Cleared before the close, so that the destructor does not close the number again when
        // this throws. After EINTR Linux has already freed the descriptor, so the close is not
        // repeated.
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) {
            throw_errno(what);
        }
    }

private:
    int fd_;
};

// pwrite may take only part of the bytes, so both the span and the offset move on by what it took:
// of 10000 bytes at offset 4096, a write of 6000 leaves 4000 for offset 10096.
void write_all_at(int fd, std::uint64_t offset, std::span<const std::byte> bytes, const std::string& what) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(what);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
}

class PosixImageFile final : public ImageFile {
public:
    PosixImageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
        write_all_at(fd_.get(), offset, bytes, path_);
    }

    void flush_to_disk() override {
        if (::fsync(fd_.get()) != 0) {
            throw_errno(path_);
        }
    }

private:
    Descriptor fd_;
    std::string path_;
};

// Makes a rename inside the folder of `path` last across a crash.
void flush_folder_of(const std::string& path) {
    // A rename changes the folder's entries, not the file, so the folder needs its own fsync. A
    // bare name such as "a" has an empty parent path and means the current folder.
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) {
        ::fsync(fd.get()); // only a hint where the file system cannot flush a folder
    }
}

} // namespace

std::unique_ptr<ImageFile> open_image_file(const std::string& path, std::uint64_t length, bool create) {
    // With create, O_EXCL makes an existing name an error; without it the file must already be
    // there. O_NOFOLLOW refuses a symbolic link as the last part of the path.
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) {
        throw_errno(path);
    }
    // From here the object owns fd, so the throws below close it too.
    auto file = std::make_unique<PosixImageFile>(fd, path);
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        throw_errno(path);
    }
    // Growing a regular file leaves a hole; a device as output is already as long as it is.
    if (S_ISREG(facts.st_mode) && static_cast<std::uint64_t>(facts.st_size) < length &&
        ::ftruncate(fd, static_cast<off_t>(length)) != 0) {
        throw_errno(path);
    }
    return file;
}

bool path_exists(const std::string& path) {
    // lstat looks at the name itself, so a symbolic link whose target is gone still counts as
    // existing.
    struct stat facts {};
    return ::lstat(path.c_str(), &facts) == 0;
}

std::string read_small_file(const std::string& path, std::size_t max_bytes) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw_errno(path);
    }
    std::string text;
    char chunk[4096];
    while (true) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(path);
        }
        if (n == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so the text outgrows the limit by at most one chunk. With a
        // limit of 5000, a first read of 4096 passes and a second full one makes 8192 and throws;
        // exactly 5000 bytes are accepted.
        if (text.size() > max_bytes) {
            throw std::system_error(EFBIG, std::generic_category(), path);
        }
    }
}

void replace_file(const std::string& path, std::string_view contents) {
    // The new contents grow beside the old file, in the same folder, so that the rename stays
    // within one file system and swaps them in one step.
    const std::string fresh = path + ".new";
    Descriptor fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        throw_errno(fresh);
    }
    try {
        write_all_at(fd.get(), 0, std::as_bytes(std::span(contents.data(), contents.size())), fresh);
        // Must come before the rename: otherwise a crash could leave the final name on a file
        // whose bytes never reached the disk.
        if (::fsync(fd.get()) != 0) {
            throw_errno(fresh);
        }
        fd.close(fresh);
        if (::rename(fresh.c_str(), path.c_str()) != 0) {
            throw_errno(path);
        }
    } catch (...) {
        ::unlink(fresh.c_str());
        throw;
    }
    flush_folder_of(path);
}

} // namespace quillmere::platform
