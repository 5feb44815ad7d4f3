// ChaCha20 as RFC 8439 defines it, used as a fast stream of random bytes: keyed from the system's secure
// source, its keystream serves as overwrite data where the system source is far slower than a disk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace quillmere {

class ChaCha20 {
public:
    static constexpr std::size_t KEY_BYTES = 32;
    static constexpr std::size_t NONCE_BYTES = 12;
    static constexpr std::size_t BLOCK_BYTES = 64;

    ChaCha20(std::span<const std::byte, KEY_BYTES> key, std::span<const std::byte, NONCE_BYTES> nonce,
             std::uint32_t counter = 0);

    // The next `out.size()` bytes of the keystream. Throws std::length_error once the 32-bit block counter
    // would wrap (256 GiB from a counter of 0), where the stream would repeat itself.
    void keystream(std::span<std::byte> out);

private:
    // Blocks are made this many at a time, one in each lane of the processor's vector registers.
    static constexpr std::size_t LANES = 4;
    static constexpr std::uint64_t COUNTER_END = std::uint64_t{1} << 32;

    void next_blocks();

    std::array<std::uint32_t, 16> state_{}; // the block counter lives in next_counter_
    std::uint64_t next_counter_ = 0;        // of the next block to make; COUNTER_END once all are made
    std::array<std::byte, BLOCK_BYTES * LANES> blocks_{};
    std::size_t made_ = 0; // bytes of blocks_ that hold keystream
    std::size_t used_ = 0; // of those, the ones already handed out
};

// Fills a span from the system's secure random source (or a stand-in in tests).
using SeedFn = std::function<void(std::span<std::byte>)>;

// A ChaCha20 keystream keyed from `seed`, with a fresh key and nonce after every `rekey_bytes` bytes, so
// that no key ever serves more than that much output.
class SeededKeystream {
public:
    static constexpr std::uint64_t REKEY_BYTES = std::uint64_t{1} << 30;

    explicit SeededKeystream(SeedFn seed, std::uint64_t rekey_bytes = REKEY_BYTES);

    void fill(std::span<std::byte> out);

private:
    void rekey();

    SeedFn seed_;
    std::uint64_t rekey_bytes_;
    std::uint64_t left_ = 0; // bytes the current key may still give
    std::optional<ChaCha20> stream_;
};

} // namespace quillmere
