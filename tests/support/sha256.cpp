/*
 * Computes SHA-256 over bytes that may arrive in pieces. `update` gathers them in a 64-byte buffer
 * and hands each full block to `compress`, which mixes it into the eight state words; less than a
 * block stays in the buffer between calls. `hex_digest` sends the padding through `update` as well
 * and then prints the state, so afterwards the object no longer stands at the end of the message
 * and cannot be fed more of it.
 */
#include "support/sha256.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quillmere::test {

namespace {

constexpr std::array<std::uint32_t, 64> ROUND_CONSTANTS = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> INITIAL_STATE = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr std::size_t BLOCK_BYTES = 64;
constexpr std::size_t LENGTH_FIELD_BYTES = 8;
constexpr std::uint8_t FIRST_PADDING_BYTE = 0x80;

// The bytes are widened before the shift, because a plain `std::uint8_t` would become a signed int
// and a first byte of 0x80 or more would reach its sign bit. The bytes 61 62 63 80 give
// 0x61626380.
std::uint32_t big_endian_word(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

} // namespace

Sha256::Sha256() : state_(INITIAL_STATE) {}

void Sha256::compress(const std::uint8_t* block) {
    std::array<std::uint32_t, 64> schedule{};
    for (std::size_t i = 0; i < 16; ++i) {
        schedule[i] = big_endian_word(block + 4 * i);
    }
    // Each further word draws on those 2, 7, 15 and 16 places back, so the first 16 must be in
    // place. The sums wrap at 2^32, as the algorithm requires.
    for (std::size_t i = 16; i < 64; ++i) {
        const std::uint32_t s0 =
            std::rotr(schedule[i - 15], 7) ^ std::rotr(schedule[i - 15], 18) ^ (schedule[i - 15] >> 3);
        const std::uint32_t s1 =
            std::rotr(schedule[i - 2], 17) ^ std::rotr(schedule[i - 2], 19) ^ (schedule[i - 2] >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    // The binding names a copy, so `state_` still holds the value from before this block when the
    // worked words are added to it at the end.
    auto [a, b, c, d, e, f, g, h] = state_;
    for (std::size_t i = 0; i < 64; ++i) {
        const std::uint32_t sum1 = std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25);
        const std::uint32_t choice = (e & f) ^ (~e & g);
        const std::uint32_t t1 = h + sum1 + choice + ROUND_CONSTANTS[i] + schedule[i];
        const std::uint32_t sum0 = std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22);
        const std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const std::uint32_t t2 = sum0 + majority;
        // The letters move from the last to the first, so each takes its neighbour's old value;
        // `t1` and `t2` are worked out before anything moves.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const std::array<std::uint32_t, 8> worked = {a, b, c, d, e, f, g, h};
    for (std::size_t i = 0; i < 8; ++i) {
        state_[i] += worked[i];
    }
}

void Sha256::update(std::span<const std::byte> bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t remaining = bytes.size();
    total_bytes_ += remaining;
    while (remaining > 0) {
        // `pending_size_` is below 64 here, so each turn takes at least one byte. 100 bytes into
        // an empty buffer make one block and leave 36 waiting.
        const std::size_t taken = std::min(remaining, BLOCK_BYTES - pending_size_);
        std::memcpy(pending_.data() + pending_size_, data, taken);
        pending_size_ += taken;
        data += taken;
        remaining -= taken;
        if (pending_size_ == BLOCK_BYTES) {
            compress(pending_.data());
            pending_size_ = 0;
        }
    }
}

void Sha256::update(std::string_view text) {
    update(std::as_bytes(std::span(text.data(), text.size())));
}

std::string Sha256::hex_digest() {
    // Taken before the padding goes through `update`, which adds the padding's own bytes to
    // `total_bytes_`.
    const std::uint64_t length_bits = total_bytes_ * 8;
    std::array<std::uint8_t, BLOCK_BYTES + LENGTH_FIELD_BYTES> padding{};
    padding[0] = FIRST_PADDING_BYTE;
    // Pad to 56 bytes past a block boundary, then the message length in bits, big-endian.
    const std::size_t used = pending_size_ + 1;
    // With 3 bytes waiting, 1 + 52 + 8 = 61 padding bytes complete the block. With 60 waiting the
    // length no longer fits, so 68 bytes complete that block and one more. The longest padding, 72
    // bytes for 56 waiting, just fills the array.
    const std::size_t zeros =
        (used <= BLOCK_BYTES - LENGTH_FIELD_BYTES ? BLOCK_BYTES - LENGTH_FIELD_BYTES - used
                                                  : 2 * BLOCK_BYTES - LENGTH_FIELD_BYTES - used);
    const std::size_t padding_size = 1 + zeros + LENGTH_FIELD_BYTES;
    for (std::size_t i = 0; i < LENGTH_FIELD_BYTES; ++i) {
        padding[padding_size - 1 - i] = static_cast<std::uint8_t>(length_bits >> (8 * i));
    }
    const std::uint64_t message_bytes = total_bytes_;
    update(std::as_bytes(std::span(padding.data(), padding_size)));
    total_bytes_ = message_bytes;

    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::uint32_t word : state_) {
        // Starts with the highest four bits, so a word gives eight digits, leading zeros included.
        for (int shift = 28; shift >= 0; shift -= 4) {
            out += HEX[(word >> shift) & 0xF];
        }
    }
    return out;
}

std::string sha256_hex(std::span<const std::byte> bytes) {
    Sha256 hash;
    hash.update(bytes);
    return hash.hex_digest();
}

} // namespace quillmere::test
