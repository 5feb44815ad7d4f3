#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <vector>

#include "platform/random.hpp"

namespace quillmere::platform {
namespace {

// Which of the 256 byte values occur in `bytes`.
std::bitset<256> values_in(std::span<const std::byte> bytes) {
    std::bitset<256> seen;
    for (std::byte b : bytes) {
        seen.set(static_cast<std::size_t>(b));
    }
    return seen;
}

TEST(SecureRandom, FillsTheWholeBufferUpToItsLastByte) {
    // An odd size, so that a source that fills whole words only or stops early leaves its mark. In 16 KiB
    // of random bytes every value occurs (the chance that one is missing is about e^-64), while a tail left
    // as it was (zeros) shows only one.
    std::vector<std::byte> bytes((1 << 20) + 3, std::byte{0});
    secure_random_bytes(bytes);
    const auto head = std::span<const std::byte>(bytes).first(16 * 1024);
    const auto tail = std::span<const std::byte>(bytes).last(16 * 1024);
    EXPECT_EQ(values_in(head).count(), 256u);
    EXPECT_EQ(values_in(tail).count(), 256u);
    EXPECT_NE(std::count(bytes.end() - 3, bytes.end(), std::byte{0}), 3);
}

TEST(SecureRandom, TwoDrawsDiffer) {
    std::array<std::byte, 32> first{};
    std::array<std::byte, 32> second{};
    secure_random_bytes(first);
    secure_random_bytes(second);
    EXPECT_NE(first, second);
}

TEST(SecureRandom, AnEmptyBufferIsFine) {
    EXPECT_NO_THROW(secure_random_bytes({}));
}

} // namespace
} // namespace quillmere::platform
