/*
 * Fills a buffer with random bytes from the kernel, through getrandom on Linux and through the
 * random device elsewhere or where the kernel lacks that call. Either the whole buffer is filled
 * or an exception is thrown.
 */
#include "platform/random.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

namespace quillmere::platform {

namespace {

[[noreturn]] void throw_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The fallback for systems without getrandom: the kernel's random device.
void read_urandom(std::span<std::byte> out) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw_errno("/dev/urandom");
    }
    while (!out.empty()) {
        const ssize_t n = ::read(fd, out.data(), out.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // An end of file sets no errno, so it is reported as EIO. The code is picked before
            // the close, which may change errno.
            const int error = n == 0 ? EIO : errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "/dev/urandom");
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
    ::close(fd);
}

} // namespace

void secure_random_bytes(std::span<std::byte> out) {
#if defined(__linux__)
    while (!out.empty()) {
        const ssize_t n = ::getrandom(out.data(), out.size(), 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOSYS) {
                // Only the part still unfilled is passed on, as out has shrunk with each
                // successful call.
                read_urandom(out);
                return;
            }
            throw_errno("getrandom");
        }
        out = out.subspan(static_cast<std::size_t>(n));
    }
#else
    read_urandom(out);
#endif
}

} // namespace quillmere::platform
