// The files of an imaging run: the output image, written by position as areas of the source are rescued,
// and the map beside it, replaced whole so that a crash leaves either the old map or the new one. Paths
// are as the user typed them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::platform {

// An image file open for writing. Every failure throws std::system_error with the system's code.
class ImageFile {
public:
    virtual ~ImageFile() = default;
    virtual void write_at(std::uint64_t offset, std::span<const std::byte> bytes) = 0;
    // Forces what was written onto the disk.
    virtual void flush_to_disk() = 0;
};

// Creates the image `path` (failing when anything is there) when `create`, else opens the existing one;
// then makes it at least `length` bytes long without writing, as a sparse file where the file system
// allows, so that what is never rescued reads as zeros and takes no room.
std::unique_ptr<ImageFile> open_image_file(const std::string& path, std::uint64_t length, bool create);

// True when something exists at `path`.
bool path_exists(const std::string& path);

// The whole content of the file at `path`; std::system_error when it cannot be read or is longer than
// `max_bytes` (EFBIG).
std::string read_small_file(const std::string& path, std::size_t max_bytes);

// Replaces the file at `path` by one holding `contents`: written to "`path`.new", flushed to the disk and
// renamed over `path`. A failure leaves the old file as it was.
void replace_file(const std::string& path, std::string_view contents);

} // namespace quillmere::platform
