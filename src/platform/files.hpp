// Ordinary files and paths: what the core needs of them so far.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillmere::platform {

// A file or block device opened for reading only. There is no operation that writes.
class ReadOnlyFile {
public:
    virtual ~ReadOnlyFile() = default;

    // Reads up to `out.size()` bytes at `offset`; returns how many arrived (fewer at the end, none past
    // it). A read error throws std::system_error.
    virtual std::size_t read(std::uint64_t offset, std::span<std::byte> out) = 0;

    // The length in bytes as it was when the file was opened (a block device's size for a device).
    [[nodiscard]] virtual std::uint64_t length() const noexcept = 0;

    // How many bytes from `offset`, up to `limit`, are known to read as zeros without a read (a hole of a
    // sparse file); 0 where that is not known.
    [[nodiscard]] virtual std::uint64_t known_zeros(std::uint64_t /*offset*/, std::uint64_t /*limit*/) {
        return 0;
    }
};

// Opens `path` for reading only. Failure throws std::system_error with the system's code.
std::unique_ptr<ReadOnlyFile> open_read_only(const std::string& path);

// The absolute form of `path`, or `path` itself when it cannot be made absolute.
std::string absolute_path(const std::string& path);

// True when the root folder of drive `letter` ("Q" for "Q:\") exists.
bool drive_root_exists(char letter);

} // namespace quillmere::platform
