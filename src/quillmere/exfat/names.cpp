// Checksums of entry sets.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t CHECKSUM_FIELD = 2;

} // namespace

std::uint16_t set_checksum(ByteView bytes, bool as_in_use) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == CHECKSUM_FIELD || i == CHECKSUM_FIELD + 1) {
            continue;
        }
        auto value = std::to_integer<std::uint8_t>(bytes[i]);
        if (as_in_use && i % ENTRY_SIZE == 0) {
            value |= IN_USE;
        }
        // Rotates the 16-bit sum right by one, then adds the byte; the cast drops any carry past
        // bit 15. From sum 0x0001, byte 0x85 gives 0x8000 + 0 + 0x85 = 0x8085.
        sum = static_cast<std::uint16_t>(((sum & 1U) != 0 ? 0x8000U : 0U) + (sum >> 1U) + value);
    }
    return sum;
}

} // namespace quillmere::exfat
