// The preview's picture decoder (the Windows Imaging Component) on real JPEG, PNG, GIF and BMP files made
// by cjpeg, zlib and their generator (tests/fixtures/carve): each 160 x 120, as `file` reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/images.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {
namespace {

constexpr unsigned SAMPLE_WIDTH = 160;
constexpr unsigned SAMPLE_HEIGHT = 120;

std::vector<std::byte> sample(const std::string& name) {
    std::ifstream in(win32::widen(std::string(QUILLMERE_CARVE_SAMPLES) + "\\" + name).c_str(),
                     std::ios::binary);
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

TEST(WinePictures, EachFormatDecodesAtItsSizeOrScaledDownToFit) {
    for (const std::string name : {"photo.jpg", "progressive.jpg", "plain.png", "photo.gif", "photo.bmp"}) {
        SCOPED_TRACE(name);
        const std::vector<std::byte> bytes = sample(name);
        ASSERT_FALSE(bytes.empty());
        std::string problem;
        const auto whole = decode_image(bytes, 1280, 960, problem);
        ASSERT_TRUE(whole) << problem;
        EXPECT_EQ(whole->width, SAMPLE_WIDTH);
        EXPECT_EQ(whole->height, SAMPLE_HEIGHT);
        EXPECT_EQ(whole->pixels.size(), std::size_t{SAMPLE_WIDTH} * SAMPLE_HEIGHT * 4);
        // Not a flat picture: the samples are photographs and maps.
        EXPECT_NE(std::count(whole->pixels.begin(), whole->pixels.end(), whole->pixels[0]),
                  static_cast<long>(whole->pixels.size()));
        const auto small = decode_image(bytes, 80, 80, problem);
        ASSERT_TRUE(small) << problem;
        EXPECT_EQ(small->width, 80u);
        EXPECT_EQ(small->height, 60u);
    }
}

TEST(WinePictures, BytesThatAreNoPictureAreRefusedWithASentence) {
    const std::vector<std::byte> text(64, std::byte{'a'});
    std::string problem;
    EXPECT_FALSE(decode_image(text, 100, 100, problem));
    EXPECT_EQ(problem, "the picture could not be decoded");
    EXPECT_FALSE(decode_image({}, 100, 100, problem));
}

} // namespace
} // namespace quillmere::platform
