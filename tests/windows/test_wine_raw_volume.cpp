// A real volume device under Wine: the tests' Wine prefix has a drive whose device is an NTFS image file
// (see wine-drive.sh), so "\\.\X:" goes through CreateFileW, ReadFile and the size query for real.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/raw_device.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {
namespace {

constexpr char DRIVE[] = QUILLMERE_WINE_DRIVE_LETTER;
constexpr char IMAGE[] = QUILLMERE_WINE_DRIVE_IMAGE;

class WineVolume : public ::testing::Test {
protected:
    FileSource image_{IMAGE};
};

TEST_F(WineVolume, ReadsTheSameBytesAsTheImageFile) {
    RawVolume volume(DRIVE);
    const std::uint64_t end = image_.size();
    ASSERT_GT(end, 8192u);

    const auto boot = volume.read_at(0, 512);
    EXPECT_EQ(boot, image_.read_at(0, 512));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(boot.data()) + 3, 8), "NTFS    ");

    struct Span {
        std::uint64_t offset;
        std::uint64_t size;
    };
    // Unaligned at either end, several sectors, a megabyte in one read, and the backup boot sector in
    // the image's last sector.
    for (const Span span : {Span{4090, 20}, Span{100, 10}, Span{12'345, 3 * 4096 + 17}, Span{4096, 1 << 20},
                            Span{end - 512, 512}}) {
        SCOPED_TRACE(std::to_string(span.offset) + "+" + std::to_string(span.size));
        EXPECT_EQ(volume.read_at(span.offset, span.size), image_.read_at(span.offset, span.size));
    }
}

TEST_F(WineVolume, PastTheImagesEndReadsZeros) {
    RawVolume volume(DRIVE);
    const std::uint64_t end = image_.size();
    auto bytes = volume.read_at(end - 10, 20);
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(std::vector<std::byte>(bytes.begin(), bytes.begin() + 10), image_.read_at(end - 10, 10));
    EXPECT_EQ(std::vector<std::byte>(bytes.begin() + 10, bytes.end()), std::vector<std::byte>(10));
}

// Wine answers IOCTL_DISK_GET_LENGTH_INFO on such a drive with an error, so the size is the free-space
// total of the drive's root. Wine takes that from the file system of the folder behind "X:\", not from
// the image: it is at least as large as the image, which is all a scan needs.
TEST_F(WineVolume, TheSizeComesFromTheFreeSpaceFallback) {
    const auto device = platform::open_raw_device(device_path_of(DRIVE));
    const std::uint64_t length = device->length();
    EXPECT_TRUE(length == 0 || length == image_.size()) << length;
    device->close();
    device->close();

    RawVolume volume(DRIVE);
    const std::uint64_t fallback = free_space_total(DRIVE);
    RecordProperty("device_length", std::to_string(length));
    RecordProperty("free_space_total", std::to_string(fallback));
    EXPECT_EQ(volume.size(), std::max(length, fallback));
    EXPECT_GE(volume.size(), image_.size());
}

TEST_F(WineVolume, EverySpellingOpensTheSameDevice) {
    const std::string letter = DRIVE;
    const std::string lower(1, static_cast<char>(letter.front() - 'A' + 'a'));
    for (const std::string& spelling :
         {lower, letter + ":", letter + ":\\", "\\\\.\\" + letter + ":", "\\\\?\\" + lower + ":"}) {
        SCOPED_TRACE(spelling);
        RawVolume volume(spelling);
        EXPECT_EQ(volume.device_path(), "\\\\.\\" + letter + ":");
        EXPECT_EQ(volume.read_at(0, 512), image_.read_at(0, 512));
    }
}

TEST_F(WineVolume, TheDriveListDescribesTheDrive) {
    const auto volumes = list_volumes();
    const auto found = std::find_if(volumes.begin(), volumes.end(),
                                    [](const VolumeInfo& volume) { return volume.letter == DRIVE; });
    ASSERT_NE(found, volumes.end());
    EXPECT_EQ(found->device_path, device_path_of(DRIVE));
    EXPECT_EQ(found->size_bytes, free_space_total(DRIVE));
}

} // namespace
} // namespace quillmere
