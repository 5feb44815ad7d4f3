// Deflate (RFC 1951) decoded only to check it: where the compressed data ends, and the CRC-32 and length of
// what it decodes to (and their Adler-32, for zlib streams), with the first bytes kept for reading names
// from.
#pragma once

#include <string>

#include "quillmere/deep/carve.hpp"

namespace quillmere::deep {

struct Inflated {
    std::uint64_t end = 0;  // the first byte after the compressed data
    std::uint64_t size = 0; // bytes it decodes to
    std::uint32_t crc = 0;
    std::uint32_t adler = 0; // Adler-32 of what it decodes to, as zlib streams carry it
    std::string head;        // the first `keep` bytes it decodes to
};

// Decodes the deflate data at `at`; absent when it breaks, runs past the reader's limit or would decode to
// more than `max_size` bytes.
std::optional<Inflated> inflate_check(CarveReader& reader, std::uint64_t at, std::uint64_t max_size,
                                      std::size_t keep);

} // namespace quillmere::deep
