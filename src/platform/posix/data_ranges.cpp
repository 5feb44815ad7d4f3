#include "platform/posix/data_ranges.hpp"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace quillmere::platform {

namespace {

// More stretches than this and the file is read as if it had no holes.
constexpr std::size_t MAX_RANGES = 65536;

} // namespace

std::optional<DataRanges> DataRanges::of(int fd, std::uint64_t length) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
    std::vector<Range> ranges;
    std::uint64_t at = 0;
    while (at < length) {
        const off_t data = ::lseek(fd, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) {
                break; // no data from here to the end
            }
            return std::nullopt; // the file system cannot say: read everything
        }
        const off_t hole = ::lseek(fd, data, SEEK_HOLE);
        if (hole < 0 || hole <= data) {
            return std::nullopt;
        }
        if (ranges.size() == MAX_RANGES) {
            return std::nullopt;
        }
        ranges.push_back({static_cast<std::uint64_t>(data), static_cast<std::uint64_t>(hole)});
        at = static_cast<std::uint64_t>(hole);
    }
    return DataRanges(std::move(ranges));
#else
    (void)fd;
    (void)length;
    return std::nullopt;
#endif
}

bool DataRanges::is_hole(std::uint64_t offset, std::uint64_t size) const {
    // The first stretch that ends after `offset`: the range is a hole when it starts at or past the end.
    const auto next =
        std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                         [](std::uint64_t value, const Range& range) { return value < range.end; });
    return next == ranges_.end() || next->begin >= offset + size;
}

} // namespace quillmere::platform
