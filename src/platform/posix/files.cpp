// POSIX stand-in for files and paths. The whole POSIX tree is drive Z: ("Z:\" is "/"), as under Wine.
#include "platform/files.hpp"
#include "platform/posix/data_ranges.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

namespace quillmere::platform {

namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

std::uint64_t length_of(int fd, const std::string& path) {
    struct stat facts {};
    if (::fstat(fd, &facts) != 0) {
        throw_errno(path);
    }
#if defined(__linux__)
    // For a block device st_size does not give the capacity, so the kernel is asked for it in
    // bytes.
    if (S_ISBLK(facts.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            throw_errno(path);
        }
        return bytes;
    }
#endif
    // Opening a folder with O_RDONLY succeeds on Linux, so it has to be turned away here rather
    // than at the open.
    if (S_ISDIR(facts.st_mode)) {
        throw std::system_error(EISDIR, std::generic_category(), path);
    }
    return static_cast<std::uint64_t>(facts.st_size);
}

class PosixReadOnlyFile final : public ReadOnlyFile {
public:
    explicit PosixReadOnlyFile(const std::string& path) : path_(path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            throw_errno(path);
        }
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here; the exception already carries the error code, so close cannot disturb it.
        try {
            length_ = length_of(fd_, path);
        } catch (...) {
            ::close(fd_);
            throw;
        }
        struct stat facts {};
        // Only a regular file gets a hole map; for a device holes_ stays empty, reads go straight
        // to pread and known_zeros returns 0.
        if (::fstat(fd_, &facts) == 0 && S_ISREG(facts.st_mode)) {
            holes_.emplace(fd_, length_);
        }
    }
    PosixReadOnlyFile(const PosixReadOnlyFile&) = delete;
    PosixReadOnlyFile& operator=(const PosixReadOnlyFile&) = delete;
    ~PosixReadOnlyFile() override { ::close(fd_); }

    std::size_t read(std::uint64_t offset, std::span<std::byte> out) override {
        if (holes_ && offset < length_) {
            // Clipped to the end of the file: at offset 900 of 1000, a 512-byte buffer asks about
            // 100 bytes and, if they are a hole, gets 100 zeros. An empty buffer is never a hole
            // and falls through to the loop, which returns 0.
            const auto inside =
                static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
            if (holes_->is_hole(offset, inside)) {
                std::memset(out.data(), 0, inside);
                return inside;
            }
        }
        std::size_t got = 0;
        // pread may deliver less than asked, so it repeats until the buffer is full or a 0 marks
        // the end. It takes its own offset, so the lseek calls of DataRanges do not affect where
        // it reads.
        while (got < out.size()) {
            const ssize_t n =
                ::pread(fd_, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_errno(path_);
            }
            if (n == 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

    [[nodiscard]] std::uint64_t length() const noexcept override { return length_; }

    [[nodiscard]] std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override {
        return holes_ ? holes_->hole_length(offset, limit) : 0; // the holes end where the file does
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t length_ = 0;
    std::optional<DataRanges> holes_; // a regular file's holes, read as zeros without a system call
};

} // namespace

std::unique_ptr<ReadOnlyFile> open_read_only(const std::string& path) {
    return std::make_unique<PosixReadOnlyFile>(path);
}

std::string absolute_path(const std::string& path) {
    std::error_code ignored;
    auto absolute = std::filesystem::absolute(path, ignored);
    // Normalising is purely textual: "/a/link/../b" becomes "/a/b" without looking where the link
    // leads.
    return ignored ? path : absolute.lexically_normal().string();
}

bool drive_root_exists(char letter) {
    return letter == 'Z' || letter == 'z';
}

} // namespace quillmere::platform
