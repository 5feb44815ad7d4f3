/*
 * Names file systems from boot sectors, turns image files into volumes, picks a free drive letter
 * and tells image files from drives, checking the answer of each step. The detection tests build
 * sectors in memory with boot_sector_with, which puts a signature at an offset, and pass them
 * straight to detect_file_system. The volume tests first write such bytes to a TempFile and give
 * its path to fixture_volume, so they cover reading from disk as well. No test relies on state
 * left by another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

#include "quillmere/scan.hpp"
#include "support/temp_files.hpp"

namespace quillmere {
namespace {

using testing::boot_sector_with;
using testing::TempFile;

TEST(DetectFileSystem, OnlyTheSignatureFieldsDecide) {
    struct Case {
        std::size_t offset;
        std::string signature;
        FileSystem word;
    };
    // FAT12 and FAT16 are taken from the text at 54, but the FAT32 text at 82 gives unknown when
    // it stands alone. The signature at 3 counts as eight bytes, blanks included.
    const Case cases[] = {
        {3, "NTFS    ", FileSystem::ntfs},     {3, "EXFAT   ", FileSystem::exfat},
        {82, "FAT32   ", FileSystem::unknown}, {54, "FAT16   ", FileSystem::fat},
        {54, "FAT12   ", FileSystem::fat},     {3, "NTFS", FileSystem::unknown}, // blanks missing
        {3, "MSDOS5.0", FileSystem::unknown}};
    for (const Case& c : cases) {
        EXPECT_EQ(detect_file_system(boot_sector_with(c.offset, c.signature)), c.word) << c.signature;
    }
    // NTFS wins whatever else the sector holds, even a FAT32 type field.
    auto both = boot_sector_with(82, "FAT32   ");
    const auto ntfs = boot_sector_with(3, "NTFS    ");
    // Copies bytes 3 to 10 alone, so the FAT32 text at 82 stays in the sector and the two
    // signatures really compete.
    std::copy(ntfs.begin() + 3, ntfs.begin() + 11, both.begin() + 3);
    EXPECT_EQ(detect_file_system(both), FileSystem::ntfs);
}

// A FAT32 boot sector's parameter block: 512-byte sectors, 8 per cluster, 32 reserved, 2 FATs of 1,000
// sectors, no 16-bit root count or FAT size, and the end mark.
std::vector<std::byte> fat32_parameter_block() {
    // The name at offset 3 is neither the NTFS nor the exFAT signature, so the answer has to come
    // from the fields below.
    auto sector = boot_sector_with(3, "mkfs.fat");
    // Writes the low byte first, as boot sectors store numbers: put(11, 512, 2) stores 00 02. The
    // width must not exceed 4, the size of the value.
    const auto put = [&](std::size_t at, std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            sector[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
        }
    };
    put(11, 512, 2);
    put(13, 8, 1);
    put(14, 32, 2);
    put(16, 2, 1);
    put(32, 4'000'000, 4);
    put(36, 1000, 4);
    put(510, 0xAA55, 2);
    return sector;
}

TEST(DetectFileSystem, Fat32ByItsParameterBlockNotItsTypeText) {
    // A formatter that leaves the type text blank still makes a FAT32 volume.
    EXPECT_EQ(detect_file_system(fat32_parameter_block()), FileSystem::fat32);
    // The text alone, in a sector whose fields are not a FAT32 parameter block, is not enough.
    auto text_only = boot_sector_with(82, "FAT32   ");
    // With the end mark in place, a missing mark cannot be what makes this sector unknown.
    text_only[510] = std::byte{0x55};
    text_only[511] = std::byte{0xAA};
    EXPECT_EQ(detect_file_system(text_only), FileSystem::unknown);
    struct Broken {
        std::size_t offset;
        std::uint8_t value;
        const char* what;
    };
    // Each row spoils one byte of a good block. Byte 12 is the high half of the sector size, so
    // 0x03 there gives 0x0300, or 768, and 0x20 gives 8192.
    const Broken broken[] = {{12, 0x03, "768-byte sectors"},
                             {12, 0x20, "8192-byte sectors"},
                             {13, 6, "six sectors per cluster"},
                             {14, 0, "no reserved sector"},
                             {16, 0, "no FAT"},
                             {17, 1, "a 16-bit root entry count"},
                             {22, 9, "a 16-bit FAT size"},
                             {510, 0, "no end mark"}};
    for (const Broken& b : broken) {
        auto sector = fat32_parameter_block();
        sector[b.offset] = static_cast<std::byte>(b.value);
        // The type text goes in as well, to show that it does not make up for a bad field.
        std::memcpy(sector.data() + 82, "FAT32   ", 8);
        EXPECT_EQ(detect_file_system(sector), FileSystem::unknown) << b.what;
    }
    // The FAT size needs all four bytes cleared, which a one-byte row above cannot do: 1000 is
    // 0x03E8 and fills two of them.
    auto no_fat_size = fat32_parameter_block();
    std::fill(no_fat_size.begin() + 36, no_fat_size.begin() + 40, std::byte{0});
    EXPECT_EQ(detect_file_system(no_fat_size), FileSystem::unknown);
}

TEST(FixtureVolume, DescribesTheImageAsAVolumeOfItsOwn) {
    const TempFile image("ntfs-head.img", boot_sector_with(3, "NTFS    ", 4096));
    const ImageVolume loaded = fixture_volume(image.path());
    EXPECT_EQ(loaded.volume.label, "quillmere-test-ntfs-head.img");
    EXPECT_EQ(loaded.volume.file_system, FileSystem::ntfs);
    EXPECT_TRUE(loaded.volume.supported);
    EXPECT_EQ(loaded.volume.size_bytes, 4096u);
    EXPECT_EQ(loaded.volume.free_bytes, 0u);
    EXPECT_FALSE(loaded.volume.removable);
    EXPECT_EQ(loaded.volume.letter.size(), 1u);
    EXPECT_TRUE(is_fixture(loaded.volume));
    EXPECT_EQ(loaded.source->size(), 4096u);
    EXPECT_EQ(loaded.source->read_at(3, 4), boot_sector_with(0, "NTFS", 4));
    EXPECT_EQ(loaded.source->read_at(4090, 10), std::vector<std::byte>(10)); // zero past the end
}

TEST(FixtureVolume, SizeAndReadabilityAreCheckedFirst) {
    // 512 bytes is the smallest size shown to be accepted; one byte less is refused below.
    const TempFile exact("exact.img", boot_sector_with(54, "FAT16   ", 512));
    const ImageVolume fat16 = fixture_volume(exact.path());
    EXPECT_EQ(fat16.volume.file_system, FileSystem::fat);
    EXPECT_FALSE(fat16.volume.supported);

    const TempFile short_image("short.img", std::vector<std::byte>(511));
    try {
        (void)fixture_volume(short_image.path());
        FAIL();
    } catch (const ScanError& error) {
        EXPECT_EQ(std::string(error.what()),
                  short_image.path() + " is too small to be a file system image (511 bytes).");
    }
    try {
        (void)fixture_volume("missing-image.img");
        FAIL();
    } catch (const ScanError& error) {
        // The text after the colon is left out of the comparison, so the reason given there may
        // vary.
        EXPECT_TRUE(
            std::string(error.what()).starts_with("Could not read the image file missing-image.img: "))
            << error.what();
    }
}

TEST(FixtureVolume, RandomBytesAreAnUnknownUnsupportedVolume) {
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 generator(7);
    std::vector<std::byte> noise(8192);
    for (auto& b : noise) {
        b = static_cast<std::byte>(generator() & 0xFF);
    }
    noise[3] = std::byte{'x'}; // no accidental signature
    const TempFile image("noise.img", noise);
    const ImageVolume loaded = fixture_volume(image.path());
    EXPECT_EQ(loaded.volume.file_system, FileSystem::unknown);
    EXPECT_FALSE(loaded.volume.supported);
}

TEST(UnusedLetter, TakesTheFirstFreeLetterOfTheFixedOrder) {
    const std::set<char> present{'A', 'C', 'D', 'E', 'F', 'Q'};
    EXPECT_EQ(unused_letter([&](char letter) { return present.contains(letter); }), "P");
    // A is the last letter asked for, so it is found only after the rest of the order turned out
    // taken.
    EXPECT_EQ(unused_letter([](char letter) { return letter != 'A'; }), "A");
    // With every letter taken the answer falls back to Q, the first of the order, and is not
    // empty.
    EXPECT_EQ(unused_letter([](char) { return true; }), "Q");
    std::string asked;
    (void)unused_letter([&](char letter) {
        asked += letter;
        return true;
    });
    // The order runs from Q down to G, then R up to Z, then F, E, D, B and A. C is not asked for
    // at all.
    EXPECT_EQ(asked, "QPONMLKJIHGRSTUVWXYZFEDBA");
}

TEST(IsFixture, OnlyDevicePathsStandForDrives) {
    VolumeInfo drive{.letter = "C", .device_path = "\\\\.\\C:"};
    EXPECT_FALSE(is_fixture(drive));
    // The letter is still C here, so the change of answer comes from the path alone.
    drive.device_path = "C:\\images\\disk.img";
    EXPECT_TRUE(is_fixture(drive));
    drive.device_path = "/tmp/disk.img";
    EXPECT_TRUE(is_fixture(drive));
}

} // namespace
} // namespace quillmere
