/*
 * Presents a stretch of another block source as a source of its own that starts at offset 0, is
 * cut to what the base holds and reads as zeros past its end.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "quillmere/partitions.hpp"

namespace quillmere {

RegionSource::RegionSource(std::shared_ptr<BlockSource> base, std::uint64_t offset, std::uint64_t length)
    : base_(std::move(base)), offset_(offset) {
    if (!base_) {
        throw std::invalid_argument("a region needs a source to look into");
    }
    check_not_negative(offset, length);
    // With a base of 1000 bytes, offset 900 and length 300 leave 100; an offset at or past the
    // base's end leaves an empty region.
    const std::uint64_t available = offset < base_->size() ? base_->size() - offset : 0;
    length_ = std::min(length, available);
}

void RegionSource::read_into(std::uint64_t offset, std::span<std::byte> out) {
    check_not_negative(offset, out.size());
    if (out.empty()) {
        return;
    }
    std::size_t inside = 0;
    if (offset < length_) {
        inside = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
        base_->read_into(offset_ + offset, out.first(inside));
    }
    // With length_ 100, a read of 50 bytes at 80 gets 20 from the base and 30 zeros.
    std::memset(out.data() + inside, 0, out.size() - inside);
}

std::uint64_t RegionSource::known_zeros(std::uint64_t offset, std::uint64_t limit) {
    return offset < length_ ? base_->known_zeros(offset_ + offset, std::min(limit, length_ - offset)) : 0;
}

} // namespace quillmere
