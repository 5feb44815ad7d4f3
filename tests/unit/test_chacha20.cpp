// The overwrite keystream: ChaCha20 as RFC 8439 gives it (its test vectors, cross-checked with OpenSSL's
// chacha20), handed out in any piece sizes, and a seeded stream that takes a fresh key on schedule.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quillmere/chacha20.hpp"

namespace quillmere {
namespace {

std::vector<std::byte> from_hex(const std::string& hex) {
    std::vector<std::byte> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::byte>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<std::byte> keystream_of(const std::string& key, const std::string& nonce, std::uint32_t counter,
                                    std::size_t skip, std::size_t size) {
    const auto key_bytes = from_hex(key);
    const auto nonce_bytes = from_hex(nonce);
    ChaCha20 cipher(
        std::span<const std::byte, ChaCha20::KEY_BYTES>(key_bytes.data(), ChaCha20::KEY_BYTES),
        std::span<const std::byte, ChaCha20::NONCE_BYTES>(nonce_bytes.data(), ChaCha20::NONCE_BYTES),
        counter);
    std::vector<std::byte> skipped(skip);
    cipher.keystream(skipped);
    std::vector<std::byte> out(size);
    cipher.keystream(out);
    return out;
}

const std::string COUNTING_KEY = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(ChaCha20, GivesTheKeystreamsOfTheTestVectors) {
    struct Case {
        std::string key;
        std::string nonce;
        std::uint32_t counter;
        std::size_t skip;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // the block function's example: one whole block
        {COUNTING_KEY, "000000090000004a00000000", 1, 0,
         "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
         "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
        // an all-zero key, nonce and counter
        {std::string(64, '0'), std::string(24, '0'), 0, 0,
         "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
         "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
        // the encryption example's keystream, read from the middle of its first block into its second
        {COUNTING_KEY, "000000000000004a00000000", 1, 48,
         "794cba40c63e34cdea212c4cf07d41b7" // the end of block 1
         "69a6749f3f630f4122cafe28ec4dc47e26d4346d70b98c73f3e9c53ac40c5945"},
    };
    for (const Case& c : cases) {
        const auto expected = from_hex(c.expected);
        EXPECT_EQ(keystream_of(c.key, c.nonce, c.counter, c.skip, expected.size()), expected) << c.expected;
    }
}

TEST(ChaCha20, PiecesOfAnySizeMakeTheSameStream) {
    const auto whole = keystream_of(COUNTING_KEY, "000000000000004a00000000", 0, 0, 1000);
    const auto key = from_hex(COUNTING_KEY);
    const auto nonce = from_hex("000000000000004a00000000");
    ChaCha20 cipher(std::span<const std::byte, 32>(key.data(), 32),
                    std::span<const std::byte, 12>(nonce.data(), 12));
    std::vector<std::byte> pieces(whole.size());
    std::size_t at = 0;
    for (std::size_t size = 1; at < pieces.size(); size = size * 3 % 97 + 1) {
        const std::size_t n = std::min(size, pieces.size() - at);
        cipher.keystream(std::span(pieces).subspan(at, n));
        at += n;
    }
    EXPECT_EQ(pieces, whole);
}

TEST(ChaCha20, RefusesToWrapItsBlockCounter) {
    const std::array<std::byte, 32> key{};
    const std::array<std::byte, 12> nonce{};
    ChaCha20 cipher(key, nonce, 0xFFFFFFFF);
    std::array<std::byte, 64> block{};
    cipher.keystream(block); // the last block of the counter
    EXPECT_THROW(cipher.keystream(std::span(block).first(1)), std::length_error);
}

// Each key and nonce comes from the seed, and a new one is taken exactly when the last has given its share.
TEST(SeededKeystream, TakesAFreshKeyAfterEachShare) {
    int seeds = 0;
    SeededKeystream stream(
        [&seeds](std::span<std::byte> out) {
            ++seeds;
            std::fill(out.begin(), out.end(), static_cast<std::byte>(seeds));
        },
        100);
    std::vector<std::byte> out(250);
    stream.fill(std::span(out).first(30));
    EXPECT_EQ(seeds, 1);
    stream.fill(std::span(out).subspan(30));
    EXPECT_EQ(seeds, 3);

    const auto under_key = [](int seed, std::size_t size) {
        const std::array<std::byte, 32> key = [seed] {
            std::array<std::byte, 32> k{};
            k.fill(static_cast<std::byte>(seed));
            return k;
        }();
        std::array<std::byte, 12> nonce{};
        nonce.fill(static_cast<std::byte>(seed));
        ChaCha20 cipher(key, nonce);
        std::vector<std::byte> bytes(size);
        cipher.keystream(bytes);
        return bytes;
    };
    std::vector<std::byte> expected = under_key(1, 100);
    const auto second = under_key(2, 100);
    const auto third = under_key(3, 50);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(out, expected);
}

} // namespace
} // namespace quillmere
