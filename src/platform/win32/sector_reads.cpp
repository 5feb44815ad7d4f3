/*
 * Serves reads at any offset and size through a reader that needs sector-aligned positions and
 * memory. Each round fills an aligned buffer from a sector start and copies out the wanted part,
 * until the span is full, `length` is reached or the reader runs short.
 */
#include "platform/win32/sector_reads.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace quillmere::platform::win32 {

namespace {

// The bounce buffer's size: a multiple of the sector.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;
constexpr std::align_val_t CHUNK_ALIGNMENT{static_cast<std::size_t>(DEVICE_SECTOR)};

class AlignedChunk {
public:
    AlignedChunk() : data_(static_cast<std::byte*>(::operator new[](CHUNK_BYTES, CHUNK_ALIGNMENT))) {}
    AlignedChunk(const AlignedChunk&) = delete;
    AlignedChunk& operator=(const AlignedChunk&) = delete;
    // Memory from the aligned new must be freed with the same alignment.
    ~AlignedChunk() { ::operator delete[](data_, CHUNK_ALIGNMENT); }

    [[nodiscard]] std::span<std::byte> first(std::size_t size) const { return {data_, size}; }

private:
    std::byte* data_;
};

} // namespace

std::size_t read_in_whole_sectors(const PositionedRead& read, std::uint64_t offset, std::span<std::byte> out,
                                  std::uint64_t length) {
    if (offset >= length || out.empty()) {
        return 0;
    }
    const AlignedChunk chunk;
    std::size_t got = 0;
    while (got < out.size() && offset + got < length) {
        const std::uint64_t position = offset + got;
        // With 4096-byte sectors, position 5000 gives start 4096 and skip 904.
        const std::uint64_t start = position / DEVICE_SECTOR * DEVICE_SECTOR;
        const auto skip = static_cast<std::size_t>(position - start);
        // Requests stay whole sectors at the end only if `length` is a sector multiple.
        const std::uint64_t end = std::min<std::uint64_t>(start + CHUNK_BYTES, length);
        const std::size_t arrived = read(start, chunk.first(static_cast<std::size_t>(end - start)));
        // Nothing arrived past the skipped bytes; going on would underflow the subtraction below.
        if (arrived <= skip) {
            break;
        }
        const std::size_t take = std::min(arrived - skip, out.size() - got);
        std::memcpy(out.data() + got, chunk.first(arrived).data() + skip, take);
        got += take;
    }
    return got;
}

} // namespace quillmere::platform::win32
