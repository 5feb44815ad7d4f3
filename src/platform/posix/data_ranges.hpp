// Where a sparse file holds data. A volume image is often a sparse file: the clusters that were never
// written are holes that read as zeros. Knowing them, a read that lies wholly in a hole is answered with
// zeros without asking the system, which matters when a scan looks at the first bytes of many clusters
// spread over a mostly empty volume. Real devices and files without holes are read as before.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmere::platform {

class DataRanges {
public:
    // The stretches [begin, end) of the open file `fd` of `length` bytes that hold data, found with
    // SEEK_DATA and SEEK_HOLE. Absent when the file system cannot tell, or when the file is split into so
    // many stretches that keeping them would cost more than the reads they spare.
    static std::optional<DataRanges> of(int fd, std::uint64_t length);

    // True when [offset, offset + size) lies wholly in a hole.
    [[nodiscard]] bool is_hole(std::uint64_t offset, std::uint64_t size) const;

    struct Range {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
    };

    explicit DataRanges(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}

private:
    std::vector<Range> ranges_; // ascending, not overlapping
};

} // namespace quillmere::platform
