// SHA-256 (FIPS 180-4) for tests: digests of recovered bytes are compared with the fixture manifests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quillmere::test {

class Sha256 {
public:
    Sha256();

    // Feeds more bytes; may be called any number of times before `hex_digest`.
    void update(std::span<const std::byte> bytes);
    void update(std::string_view text);

    // The digest as 64 lower-case hexadecimal digits. Ends the computation: call it once.
    std::string hex_digest();

private:
    void compress(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_{};
    std::array<std::uint8_t, 64> pending_{};
    std::size_t pending_size_ = 0;
    std::uint64_t total_bytes_ = 0;
};

// The digest of one byte string.
std::string sha256_hex(std::span<const std::byte> bytes);

} // namespace quillmere::test
