/*
 * Produces ChaCha20 keystream up to four blocks at a time and hands it out in pieces of whatever
 * size is asked for. The constructor lays out the constant, key and nonce words once; keystream()
 * drains a buffer and has next_blocks() refill it, so leftover bytes carry over to the next call.
 * SeededKeystream sits on top and swaps in a newly seeded cipher when the current one's allowance
 * is spent. Neither class locks its state, so threads must not use one object at the same time.
 */
#include "quillmere/chacha20.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace quillmere {

namespace {

// "expand 32-byte k", the constant words of every block.
constexpr std::array<std::uint32_t, 4> SIGMA = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
constexpr std::size_t KEY_WORD = 4;
constexpr std::size_t COUNTER_WORD = 12;
constexpr std::size_t NONCE_WORD = 13;
constexpr int DOUBLE_ROUNDS = 10;
constexpr std::size_t WORD_BYTES = 4;

// Four 32-bit words, one per block made at once; the compiler keeps them in one vector register.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

std::uint32_t load_le(const std::byte* bytes) {
    return std::to_integer<std::uint32_t>(bytes[0]) | (std::to_integer<std::uint32_t>(bytes[1]) << 8U) |
           (std::to_integer<std::uint32_t>(bytes[2]) << 16U) |
           (std::to_integer<std::uint32_t>(bytes[3]) << 24U);
}

void store_le(std::uint32_t word, std::byte* bytes) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes, &word, WORD_BYTES);
    } else {
        for (std::size_t i = 0; i < WORD_BYTES; ++i) {
            bytes[i] = static_cast<std::byte>(word >> (8 * i));
        }
    }
}

// Bits must be 1 to 31, since shifting a 32-bit lane by 32 is undefined.
template <unsigned Bits> Lanes rotl(Lanes value) {
    return (value << Bits) | (value >> (32 - Bits));
}

// Each step uses the word the step before it changed, so their order is fixed. Additions wrap
// modulo 2^32 within a lane.
void quarter_round(std::array<Lanes, 16>& x, std::size_t a, std::size_t b, std::size_t c, std::size_t d) {
    x[a] += x[b];
    x[d] = rotl<16>(x[d] ^ x[a]);
    x[c] += x[d];
    x[b] = rotl<12>(x[b] ^ x[c]);
    x[a] += x[b];
    x[d] = rotl<8>(x[d] ^ x[a]);
    x[c] += x[d];
    x[b] = rotl<7>(x[b] ^ x[c]);
}

} // namespace

ChaCha20::ChaCha20(std::span<const std::byte, KEY_BYTES> key, std::span<const std::byte, NONCE_BYTES> nonce,
                   std::uint32_t counter)
    : next_counter_(counter) {
    std::copy(SIGMA.begin(), SIGMA.end(), state_.begin());
    for (std::size_t i = 0; i < KEY_BYTES / WORD_BYTES; ++i) {
        state_[KEY_WORD + i] = load_le(key.data() + i * WORD_BYTES);
    }
    for (std::size_t i = 0; i < NONCE_BYTES / WORD_BYTES; ++i) {
        state_[NONCE_WORD + i] = load_le(nonce.data() + i * WORD_BYTES);
    }
}

void ChaCha20::next_blocks() {
    if (next_counter_ == COUNTER_END) {
        throw std::length_error("the ChaCha20 block counter is spent; a new key is needed");
    }
    std::array<Lanes, 16> input{};
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Adding a scalar to a zero vector copies the word into all four lanes.
        input[i] = Lanes{} + state_[i];
    }
    // Lanes past the counter's end wrap around and are left unused.
    const auto counter = static_cast<std::uint32_t>(next_counter_);
    input[COUNTER_WORD] = Lanes{counter, counter + 1, counter + 2, counter + 3};
    std::array<Lanes, 16> x = input;
    for (int round = 0; round < DOUBLE_ROUNDS; ++round) {
        quarter_round(x, 0, 4, 8, 12); // columns
        quarter_round(x, 1, 5, 9, 13);
        quarter_round(x, 2, 6, 10, 14);
        quarter_round(x, 3, 7, 11, 15);
        quarter_round(x, 0, 5, 10, 15); // diagonals
        quarter_round(x, 1, 6, 11, 12);
        quarter_round(x, 2, 7, 8, 13);
        quarter_round(x, 3, 4, 9, 14);
    }
    // With next_counter_ at 2^32 - 2 the lanes count 4294967294, 4294967295, 0, 1; blocks is then
    // 2 and the wrapped lanes are not stored.
    const std::size_t blocks =
        static_cast<std::size_t>(std::min<std::uint64_t>(LANES, COUNTER_END - next_counter_));
    for (std::size_t i = 0; i < x.size(); ++i) {
        // Without adding the input back, the rounds could be run in reverse to reveal the key.
        const Lanes word = x[i] + input[i];
        for (std::size_t lane = 0; lane < blocks; ++lane) {
            // Lanes are untangled into consecutive blocks: word 3 of lane 2 goes to byte 2 * 64 +
            // 3 * 4 = 140.
            store_le(word[lane], blocks_.data() + lane * BLOCK_BYTES + i * WORD_BYTES);
        }
    }
    next_counter_ += blocks;
    made_ = blocks * BLOCK_BYTES;
    used_ = 0;
}

void ChaCha20::keystream(std::span<std::byte> out) {
    while (!out.empty()) {
        // Also true on a new object, where both are 0, so the first request makes the first
        // blocks.
        if (used_ == made_) {
            next_blocks();
        }
        const std::size_t n = std::min(out.size(), made_ - used_);
        std::memcpy(out.data(), blocks_.data() + used_, n);
        used_ += n;
        out = out.subspan(n);
    }
}

// The minimum of 1 keeps fill() moving: with 0, rekey() would leave left_ at 0 and the loop would
// never end.
SeededKeystream::SeededKeystream(SeedFn seed, std::uint64_t rekey_bytes)
    : seed_(std::move(seed)), rekey_bytes_(std::max<std::uint64_t>(rekey_bytes, 1)) {}

void SeededKeystream::rekey() {
    std::array<std::byte, ChaCha20::KEY_BYTES + ChaCha20::NONCE_BYTES> material{};
    seed_(material);
    stream_.emplace(std::span(material).first<ChaCha20::KEY_BYTES>(),
                    std::span(material).subspan<ChaCha20::KEY_BYTES, ChaCha20::NONCE_BYTES>());
    std::fill(material.begin(), material.end(), std::byte{0});
    // Set last, so if the seed function throws, left_ is still 0 and the next fill() seeds again.
    left_ = rekey_bytes_;
}

void SeededKeystream::fill(std::span<std::byte> out) {
    while (!out.empty()) {
        // left_ starts at 0, so stream_ holds a cipher before its first use below. With
        // rekey_bytes_ at 100, a first request for 250 bytes is served as 100, 100 and 50, leaving
        // 50.
        if (left_ == 0) {
            rekey();
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), left_));
        stream_->keystream(out.first(n));
        left_ -= n;
        out = out.subspan(n);
    }
}

} // namespace quillmere
