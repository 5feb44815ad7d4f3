// Where a sparse file holds data. A volume image is often a sparse file: the clusters that were never
// written are holes that read as zeros. Knowing them, a read that lies wholly in a hole is answered with
// zeros without asking the system, which matters when a scan looks at the first bytes of many clusters
// spread over a mostly empty volume. Real devices and files without holes are read as before.
//
// The map is learned as reads arrive rather than walked at open: a fragmented image can have hundreds of
// thousands of stretches, and walking them all would cost every open (a `cat` of one file) far more than
// the reads it spares. One question to the system answers for the whole hole or stretch around an offset.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

namespace quillmere::platform {

class DataRanges {
public:
    // Where the next data (SEEK_DATA) or the next hole (SEEK_HOLE) at or after `offset` begins: the
    // system's answer, `length` for "no data from here to the end", or nothing when it cannot tell.
    enum class Seek { data, hole };
    using SeekFn = std::function<std::optional<std::uint64_t>(Seek what, std::uint64_t offset)>;

    DataRanges(SeekFn seek, std::uint64_t length) : seek_(std::move(seek)), length_(length) {}

    // The same over the open file `fd` of `length` bytes, through lseek.
    DataRanges(int fd, std::uint64_t length);

    // True when [offset, offset + size) lies wholly in a hole. Safe to call from several threads.
    [[nodiscard]] bool is_hole(std::uint64_t offset, std::uint64_t size);

    // How many bytes from `offset`, up to `limit`, lie in a hole: 0 at data or where the system cannot
    // tell. Safe to call from several threads.
    [[nodiscard]] std::uint64_t hole_length(std::uint64_t offset, std::uint64_t limit);

private:
    struct Stretch {
        std::uint64_t end = 0;
        bool data = false;
    };

    // The learned stretch around `offset`, asking the system when none is known yet.
    std::optional<std::map<std::uint64_t, Stretch>::const_iterator> stretch_at(std::uint64_t offset);

    SeekFn seek_;
    std::uint64_t length_ = 0;
    std::mutex mutex_;
    std::map<std::uint64_t, Stretch> known_; // begin -> stretch; never overlapping
    bool unknowable_ = false;                // the file system cannot tell: read everything
};

} // namespace quillmere::platform
