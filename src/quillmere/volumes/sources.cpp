/*
 * Serves byte ranges from memory or from a file under one rule: a read that returns has filled the
 * whole output, with zeros for what lies past the end of the data. FileSource takes the file's
 * length once, on opening, and bounds its later reads by it.
 */
#include <algorithm>
#include <cstring>

#include "quillmere/volumes.hpp"

namespace quillmere {

namespace {

// Copies what `data` holds at `offset` into `out` and zero-fills the rest.
void copy_padded(std::span<const std::byte> data, std::uint64_t offset, std::span<std::byte> out) {
    if (out.empty()) {
        return;
    }
    std::size_t available = 0;
    if (offset < data.size()) {
        // With 10 bytes of data, a read of 5 at offset 8 copies 2 and leaves 3 to be zeroed.
        available = std::min(out.size(), static_cast<std::size_t>(data.size() - offset));
        std::memcpy(out.data(), data.data() + offset, available);
    }
    std::memset(out.data() + available, 0, out.size() - available);
}

} // namespace

void BytesSource::read_into(std::uint64_t offset, std::span<std::byte> out) {
    check_not_negative(offset, out.size());
    copy_padded(data_, offset, out);
}

// size_ is read through file_, so file_ must stay declared before it in the class.
FileSource::FileSource(const std::string& path)
    : file_(platform::open_read_only(path)), size_(file_->length()) {}

void FileSource::read_into(std::uint64_t offset, std::span<std::byte> out) {
    check_not_negative(offset, out.size());
    if (out.empty()) {
        return;
    }
    std::size_t got = 0;
    if (offset < size_) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        got = file_->read(offset, out.first(wanted));
    }
    std::memset(out.data() + got, 0, out.size() - got);
}

// The limit is cut to what remains of the file. Past the end the answer is 0, although read_into
// gives zeros there.
std::uint64_t FileSource::known_zeros(std::uint64_t offset, std::uint64_t limit) {
    return offset < size_ ? file_->known_zeros(offset, std::min(limit, size_ - offset)) : 0;
}

} // namespace quillmere
