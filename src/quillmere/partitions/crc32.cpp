/*
 * Computes the CRC-32 of a byte range one byte at a time, from a 256-entry table built at compile
 * time.
 */
#include <array>

#include "quillmere/partitions/internal.hpp"

namespace quillmere::partitions {

namespace {

constexpr std::uint32_t REFLECTED_POLYNOMIAL = 0xEDB88320U;

constexpr std::array<std::uint32_t, 256> make_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t index = 0; index < table.size(); ++index) {
        std::uint32_t value = index;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 1U) != 0 ? (value >> 1U) ^ REFLECTED_POLYNOMIAL : value >> 1U;
        }
        table[index] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> TABLE = make_table();

} // namespace

std::uint32_t crc32(ByteView data) {
    std::uint32_t crc = 0xFFFFFFFFU;
    for (const std::byte byte : data) {
        // The low byte of the running value, mixed with the input byte, picks the table entry.
        // Empty input gives 0, as the two inversions cancel.
        crc = TABLE[(crc ^ std::to_integer<std::uint32_t>(byte)) & 0xFFU] ^ (crc >> 8U);
    }
    return crc ^ 0xFFFFFFFFU;
}

} // namespace quillmere::partitions
