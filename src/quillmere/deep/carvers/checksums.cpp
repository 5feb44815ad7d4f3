// Checksums of a stretch of a carved file, read a piece at a time.
#include <algorithm>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

// Feeds a range through the running CRC in pieces of up to 64 KiB, so the buffer stays small
// however long the range is; crc32_of wraps crc32_carried with the start value and the final step.
constexpr std::size_t CRC_PIECE = std::size_t{1} << 16;

} // namespace

std::optional<std::uint32_t> crc32_carried(CarveReader& reader, std::uint64_t at, std::uint64_t length,
                                           std::uint32_t state) {
    std::vector<std::byte> piece;
    for (std::uint64_t done = 0; done < length;) {
        // The last piece is whatever remains: 100000 bytes go as 65536 and then 34464.
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(CRC_PIECE, length - done)));
        if (!reader.read(at + done, piece)) {
            return std::nullopt;
        }
        state = crc32_update(state, piece);
        done += piece.size();
    }
    return state;
}

std::optional<std::uint32_t> crc32_of(CarveReader& reader, std::uint64_t at, std::uint64_t length) {
    const auto state = crc32_carried(reader, at, length, CRC32_START);
    return state ? std::optional(crc32_final(*state)) : std::nullopt;
}

} // namespace quillmere::deep
