// Bounds-checked little-endian field readers and overflow-checked arithmetic for values read from disk.
// Every on-disk structure is decoded through these at named offsets; no buffer is ever cast to a struct.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillmere {

using ByteView = std::span<const std::byte>;

// True when `width` bytes starting at `offset` lie inside `data` (without overflowing the addition).
constexpr bool fits(ByteView data, std::size_t offset, std::size_t width) noexcept {
    return offset <= data.size() && width <= data.size() - offset;
}

namespace detail {
[[noreturn]] inline void out_of_bounds(std::size_t offset, std::size_t width, std::size_t size) {
    throw std::out_of_range("field of " + std::to_string(width) + " bytes at offset " +
                            std::to_string(offset) + " lies outside a buffer of " + std::to_string(size) +
                            " bytes");
}
} // namespace detail

// The unsigned little-endian value of `width` bytes (0 to 8) at `offset`.
inline std::uint64_t read_uint_le(ByteView data, std::size_t offset, std::size_t width) {
    if (width > 8 || !fits(data, offset, width)) {
        detail::out_of_bounds(offset, width, data.size());
    }
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;) {
        value = (value << 8) | std::to_integer<std::uint64_t>(data[offset + i]);
    }
    return value;
}

// The two's-complement little-endian value of `width` bytes (1 to 8) at `offset`, sign-extended.
inline std::int64_t read_int_le(ByteView data, std::size_t offset, std::size_t width) {
    if (width == 0) {
        detail::out_of_bounds(offset, width, data.size());
    }
    const std::uint64_t raw = read_uint_le(data, offset, width);
    if (width == 8) {
        return static_cast<std::int64_t>(raw);
    }
    const std::uint64_t sign_bit = std::uint64_t{1} << (8 * width - 1);
    const std::uint64_t extended = (raw ^ sign_bit) - sign_bit;
    return static_cast<std::int64_t>(extended);
}

inline std::uint8_t u8(ByteView data, std::size_t offset) {
    return static_cast<std::uint8_t>(read_uint_le(data, offset, 1));
}
inline std::uint16_t u16(ByteView data, std::size_t offset) {
    return static_cast<std::uint16_t>(read_uint_le(data, offset, 2));
}
inline std::uint32_t u32(ByteView data, std::size_t offset) {
    return static_cast<std::uint32_t>(read_uint_le(data, offset, 4));
}
inline std::uint64_t u64(ByteView data, std::size_t offset) {
    return read_uint_le(data, offset, 8);
}
inline std::int8_t i8(ByteView data, std::size_t offset) {
    return static_cast<std::int8_t>(read_int_le(data, offset, 1));
}

// True when the bytes at `offset` equal `expected` byte for byte (false when they would lie outside).
inline bool bytes_equal(ByteView data, std::size_t offset, std::string_view expected) noexcept {
    if (!fits(data, offset, expected.size())) {
        return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (data[offset + i] != static_cast<std::byte>(expected[i])) {
            return false;
        }
    }
    return true;
}

// Overflow-checked arithmetic: absent when the exact result does not fit in 64 bits.
constexpr std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) noexcept {
    if (a > std::numeric_limits<std::uint64_t>::max() - b) {
        return std::nullopt;
    }
    return a + b;
}

constexpr std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return std::nullopt;
    }
    return a * b;
}

} // namespace quillmere
