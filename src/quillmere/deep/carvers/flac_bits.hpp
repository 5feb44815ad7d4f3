// The FLAC carver's parts: a reader of the bits of a stretch of the volume, and the walk of one frame's
// subframes to find where the frame ends.
#pragma once

#include <cstdint>
#include <optional>

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep::flac {

// Bits from a byte offset on, most significant first, up to a byte limit: a read past the limit (or past
// the volume) fails, and every later read fails too.
class BitReader {
public:
    BitReader(CarveReader& reader, std::uint64_t at, std::uint64_t limit);

    // The next `count` bits (at most 32) as a number.
    std::optional<std::uint32_t> bits(unsigned count);
    // Passes `count` bits.
    bool skip(std::uint64_t count);
    // The number of 0 bits before the next 1 bit, which is passed too.
    std::optional<std::uint64_t> unary();
    // Passes the bits up to the next byte boundary: true when they are all 0.
    bool align_zero();
    // The byte offset of the next bit once aligned.
    [[nodiscard]] std::uint64_t byte_offset() const { return next_byte_ - count_ / 8; }

private:
    bool load(unsigned wanted);
    void drop(unsigned count);

    CarveReader& reader_;
    std::uint64_t next_byte_;
    std::uint64_t limit_;
    std::uint64_t cache_ = 0; // the loaded bits, left-aligned
    unsigned count_ = 0;
    bool failed_ = false;
};

// What a frame's header says of its subframes.
struct FrameShape {
    std::uint32_t block_size = 0;
    unsigned channels = 0;
    unsigned channel_assignment = 0; // the header's code: 8, 9 and 10 carry a side channel
    unsigned bits_per_sample = 0;
};

// Walks the subframes of a frame whose header ends at the reader's position, and its padding to the byte:
// false when they do not decode.
bool walk_subframes(BitReader& bits, const FrameShape& shape);

} // namespace quillmere::deep::flac
