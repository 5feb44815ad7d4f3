// The FLAC carver's metadata blocks: what they say of the stream, and which of their bytes nothing checks.
#pragma once

#include <string>
#include <vector>

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep::flac {

struct StreamInfo {
    std::uint32_t max_block = 0;
    std::uint32_t sample_rate = 0;
    unsigned channels = 0;
    unsigned bits_per_sample = 0;
    std::uint64_t total_samples = 0; // 0: not stated
};

// A run of bytes of the file, [begin, end).
struct Run {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// A SEEKTABLE point: the frame that begins `offset` bytes after the first frame starts at `sample`.
struct SeekPoint {
    std::uint64_t sample = 0;
    std::uint64_t offset = 0;
};

struct Metadata {
    std::uint64_t end = 0; // where the first frame starts, or where a block broke
    bool broke = false;    // a block does not hold together: the walk ends at `end`
    StreamInfo info;
    std::string title;
    std::vector<Run> unchecked;         // bytes no check covers: tag values, a picture, unknown blocks
    std::vector<SeekPoint> seek_points; // to be matched against the frames
    Run seek_table;                     // the SEEKTABLE's bytes, unchecked unless its points match
};

// The metadata blocks after "fLaC"; absent when the first is not a STREAMINFO that checks.
std::optional<Metadata> read_metadata(CarveReader& reader);

// True when a whole sector past the first lies inside one of `runs`: a foreign cluster could lie there
// without any check seeing it. The first sector is always the file's own (its start was recognised there).
bool leaves_a_sector_unchecked(const std::vector<Run>& runs);

} // namespace quillmere::deep::flac
