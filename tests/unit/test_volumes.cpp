/*
 * Tests reading from volumes and files, opening a volume and listing the drives, with in-memory
 * devices and a fake drive interface in place of the real ones. The device tests check the
 * returned bytes and also the log of reads, which shows how a request was widened to whole
 * sectors. The opening tests pass in an opener that records the paths it is asked for and shares
 * one log among its devices, so that closing can be checked after the volume is gone. The listing
 * tests fill in a drive mask and a record per letter, then check both the resulting volumes and
 * the calls made.
 */
#include <gtest/gtest.h>

#include "quillmere/volumes.hpp"
#include "support/fake_platform.hpp"
#include "support/temp_files.hpp"

namespace quillmere {
namespace {

using testing::counting_bytes;
using testing::FakeDrives;
using testing::MemoryDevice;
using Span = std::pair<std::uint64_t, std::size_t>;

// `from + count` must not exceed the size; nothing here checks it.
std::vector<std::byte> slice(const std::vector<std::byte>& bytes, std::size_t from, std::size_t count) {
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

struct AlignedCase {
    std::uint64_t offset;
    std::uint64_t size;
    // Offset and length of each read the device should see.
    std::vector<Span> reads;
    std::size_t real_bytes; // how many leading bytes come from the device; the rest are zeros
};

class AlignedRead : public ::testing::TestWithParam<AlignedCase> {};

TEST_P(AlignedRead, ReadsTheAlignedSpanAndReturnsExactlyTheBytesAsked) {
    const AlignedCase& c = GetParam();
    const auto volume = counting_bytes(10'000);
    auto log = std::make_shared<MemoryDevice::Log>();
    MemoryDevice device(volume, log, 10'000);

    // The last two arguments are the volume's size, at which reads are cut off, and the sector
    // size to which they are widened.
    const auto bytes = aligned_read(device, c.offset, c.size, 10'000, 4096);

    EXPECT_EQ(log->reads, c.reads);
    // Fatal, because the slices below would run past a result that is too short.
    ASSERT_EQ(bytes.size(), c.size);
    if (c.real_bytes > 0) {
        EXPECT_EQ(slice(bytes, 0, c.real_bytes), slice(volume, c.offset, c.real_bytes));
    }
    EXPECT_EQ(slice(bytes, c.real_bytes, c.size - c.real_bytes),
              std::vector<std::byte>(c.size - c.real_bytes));
}

// For 9990 and 100 the start goes down to 8192 and the end, 10090, up to 12288, which is cut to
// 10000: one read of 1808 bytes. Of the 100 bytes returned, 10 are real and 90 are zeros.
INSTANTIATE_TEST_SUITE_P(Total10000, AlignedRead,
                         ::testing::Values(AlignedCase{0, 0, {}, 0},               // nothing asked: no read
                                           AlignedCase{100, 10, {{0, 4096}}, 10},  // inside one sector
                                           AlignedCase{4090, 20, {{0, 8192}}, 20}, // across a boundary
                                           AlignedCase{9990, 100, {{8192, 1808}}, 10}, // straddles the end
                                           AlignedCase{10'000, 5, {}, 0},              // wholly past the end
                                           AlignedCase{8192, 4096, {{8192, 1808}}, 1808}));

TEST(AlignedReadDevice, ShortReadsAreRepeatedAndAnEarlyEndIsZeroPadded) {
    const auto volume = counting_bytes(6000); // the device ends before the size it claims
    auto log = std::make_shared<MemoryDevice::Log>();
    MemoryDevice device(volume, log, 10'000, 1000);

    // Bytes 4000 to 7999 are asked for, which widens to 0 to 8191. The device holds 6000 bytes, so
    // the first 2000 of the result are real and the other 2000 are padding.
    const auto bytes = aligned_read(device, 4000, 4000, 10'000, 4096);

    EXPECT_EQ(log->reads.front(), (Span{0, 8192}));
    EXPECT_EQ(log->reads.back().first, 6000u); // asked again until the device returned nothing
    EXPECT_EQ(slice(bytes, 0, 2000), slice(volume, 4000, 2000));
    EXPECT_EQ(slice(bytes, 2000, 2000), std::vector<std::byte>(2000));
}

TEST(AlignedReadDevice, NegativeArgumentsAreRefused) {
    auto log = std::make_shared<MemoryDevice::Log>();
    MemoryDevice device(counting_bytes(10), log, 10);
    // The parameters are unsigned, so -5 arrives as 2^64 - 5. It must be refused as an argument
    // before the device is touched, which the empty log confirms.
    EXPECT_THROW((void)aligned_read(device, static_cast<std::uint64_t>(-5), 1, 10), std::invalid_argument);
    EXPECT_THROW((void)aligned_read(device, 0, static_cast<std::uint64_t>(-5), 10), std::invalid_argument);
    EXPECT_TRUE(log->reads.empty());
}

TEST(CleanLetter, AcceptsEveryDriveSpellingAndNothingElse) {
    for (const char* spelling : {"c", "C:", "C:\\", "C:/", "\\\\.\\C:", "\\\\?\\c:", "  c:  "}) {
        EXPECT_EQ(clean_letter(spelling), "C") << spelling;
    }
    // A bare letter is accepted, but after a device prefix the colon is required: "\\.\C" gives an
    // empty result. So does a path that goes on after the root.
    for (const char* other :
         {"", "CD", "1:", "\\\\.\\PhysicalDrive0", "C:\\Windows", ":", "\\\\.\\C", "\\\\?\\C\\"}) {
        EXPECT_EQ(clean_letter(other), "") << other;
    }
}

// Opens MemoryDevices and remembers the device paths it was asked for.
struct RecordingOpener {
    std::vector<std::string> paths;
    // Shared with each device opened here, so it outlives them and can still be read once a volume
    // has been destroyed.
    std::shared_ptr<MemoryDevice::Log> log = std::make_shared<MemoryDevice::Log>();
    std::uint64_t reported_length = 8192;

    DeviceOpener opener() {
        // The function keeps a pointer to this object, so the object must stay alive while the
        // function may be called. The reported length is read at the time of the call, so a test
        // can change it between two opens.
        return [this](const std::string& path) {
            paths.push_back(path);
            return std::make_unique<MemoryDevice>(counting_bytes(8192), log, reported_length);
        };
    }
};

TEST(RawVolumeOpen, TheDevicePathAndTheBareLetterOpenTheSameDevice) {
    RecordingOpener open;
    RawVolume by_path("\\\\.\\D:", open.opener(), nullptr);
    RawVolume by_letter("d", open.opener(), nullptr);
    // Both spellings come down to the same device path, with the letter in upper case.
    EXPECT_EQ(open.paths, (std::vector<std::string>{"\\\\.\\D:", "\\\\.\\D:"}));
    EXPECT_EQ(by_letter.letter(), "D");
    EXPECT_EQ(by_letter.size(), 8192u);
    // 4100 is 4 past a multiple of 256, so bytes that count up and wrap around hold 4 and 5 here.
    // The read is unaligned, and the caller gets just the two bytes asked for.
    EXPECT_EQ(by_letter.read_at(4100, 2), (std::vector<std::byte>{std::byte{4}, std::byte{5}}));
}

TEST(RawVolumeOpen, SizeIsTheLargerOfTheLengthQueryAndTheFreeSpaceTotal) {
    FakeDrives drives;
    // The total stays at 12'288 for both opens while the reported length goes from 0 to 16'384, so
    // each source is once the larger one.
    drives.drives['E'].space = platform::DiskSpace{.total_bytes = 12'288, .total_free_bytes = 100};
    RecordingOpener open;
    open.reported_length = 0; // the length query is not available, as under Wine
    RawVolume volume("E:", open.opener(), &drives);
    EXPECT_EQ(volume.size(), 12'288u);

    open.reported_length = 16'384; // FAT32's free-space total leaves out the tables: the exact length wins
    RawVolume exact("E:", open.opener(), &drives);
    EXPECT_EQ(exact.size(), 16'384u);
}

TEST(RawVolumeOpen, AnUnknownSizeClosesTheDeviceAndSaysSo) {
    RecordingOpener open;
    open.reported_length = 0;
    try {
        // With a length of 0 and no drive interface there is no second source for the size, so the
        // constructor must throw.
        RawVolume volume("f", open.opener(), nullptr);
        FAIL() << "opened a volume of unknown size";
    } catch (const std::system_error& error) {
        EXPECT_STREQ(error.what(), "cannot determine the size of volume F:");
    }
    // The destructor does not run for an object whose constructor threw, so the device has to be
    // released on the way out of the constructor.
    EXPECT_TRUE(open.log->closed);
}

TEST(RawVolumeOpen, NotADriveLetterIsRefusedBeforeAnythingOpens) {
    RecordingOpener open;
    try {
        RawVolume volume("\\\\.\\PhysicalDrive0", open.opener(), nullptr);
        FAIL();
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "not a drive letter: '\\\\.\\PhysicalDrive0'");
    }
    // No path was recorded, so the refusal came before the opener was called.
    EXPECT_TRUE(open.paths.empty());
}

TEST(RawVolumeOpen, LeavingTheScopeClosesTheDevice) {
    RecordingOpener open;
    {
        RawVolume volume("C", open.opener(), nullptr);
        volume.close();
        // The destructor follows at the end of the block and must cope with a closed volume as
        // well.
        volume.close(); // twice is harmless
    }
    EXPECT_TRUE(open.log->closed);
}

TEST(FsNames, WindowsNamesMapToTheirWords) {
    // Case and surrounding blanks do not matter. FAT, FAT12 and FAT16 share one word, while FAT32
    // has its own.
    const std::pair<const char*, FileSystem> cases[] = {
        {"NTFS", FileSystem::ntfs}, {"FAT32", FileSystem::fat32}, {" exfat ", FileSystem::exfat},
        {"ReFS", FileSystem::refs}, {"FAT", FileSystem::fat},     {"fat12", FileSystem::fat},
        {"FAT16", FileSystem::fat}, {"UDF", FileSystem::unknown}, {"", FileSystem::unknown}};
    for (const auto& [name, word] : cases) {
        EXPECT_EQ(fs_name_to_contract(name), word) << name;
    }
}

FakeDrives::Drive local(const char* label, const char* file_system, std::uint64_t total, std::uint64_t free) {
    return {.type = DRIVE_FIXED,
            .information = platform::VolumeInformation{label, file_system},
            .space = platform::DiskSpace{total, free}};
}

TEST(DriveList, AnEmptyCardReaderIsLeftOutAndTheOrderIsByLetter) {
    FakeDrives drives;
    // Bit 0 is A, so bits 2, 3 and 25 are C, D and Z.
    drives.mask = (1u << 2) | (1u << 3) | (1u << 25);
    drives.drives['C'] = local("System", "NTFS", 1000, 400);
    drives.drives['D'] = {.type = DRIVE_REMOVABLE}; // no medium: the volume query fails
    drives.drives['Z'] = local("", "exFAT", 64, 32);
    drives.drives['Z'].type = DRIVE_REMOVABLE;

    const auto volumes = list_volumes(&drives);

    // D is missing because its volume query gave nothing, not because it is removable: Z is
    // removable too and stays.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[0].letter, "C");
    EXPECT_EQ(volumes[0].label, "System");
    EXPECT_EQ(volumes[0].file_system, FileSystem::ntfs);
    EXPECT_EQ(volumes[0].size_bytes, 1000u);
    EXPECT_EQ(volumes[0].free_bytes, 400u);
    EXPECT_TRUE(volumes[0].supported);
    EXPECT_EQ(volumes[0].device_path, "\\\\.\\C:");
    EXPECT_FALSE(volumes[0].removable);
    EXPECT_EQ(volumes[1].letter, "Z");
    EXPECT_TRUE(volumes[1].removable);
    EXPECT_EQ(volumes[1].label, "");
    // The quiet error mode was switched on around the queries and put back afterwards.
    EXPECT_EQ(drives.calls.front(), "mode 32769");
    // As the first and last calls are the two mode switches, every drive query lies between them.
    EXPECT_EQ(drives.calls.back(), "mode 0");
}

TEST(DriveList, ANetworkLetterIsDescribedWithoutAskingTheNetwork) {
    FakeDrives drives;
    drives.mask = 1u << ('N' - 'A');
    drives.drives['N'] = {.type = DRIVE_REMOTE};

    const auto volumes = list_volumes(&drives);

    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "network drive");
    EXPECT_EQ(volumes[0].file_system, FileSystem::unknown);
    EXPECT_EQ(volumes[0].size_bytes, 0u);
    EXPECT_FALSE(volumes[0].supported);
    // A query to a network drive can block for long when its server does not answer, so neither
    // the volume information nor the space may be asked for.
    for (const auto& call : drives.calls) {
        EXPECT_FALSE(call.starts_with("info") || call.starts_with("space")) << call;
    }
}

TEST(DriveList, UnsupportedFileSystemsAndFailedSpaceQueriesAreStillListed) {
    FakeDrives drives;
    // F, G and H.
    drives.mask = (1u << 5) | (1u << 6) | (1u << 7);
    drives.drives['F'] = local("stick", "FAT", 10, 5);
    drives.drives['G'] = local("pool", "ReFS", 10, 5);
    drives.drives['H'] = local("disc", "NTFS", 10, 5);
    // The space query for H fails. Its sizes become 0, yet it stays supported, since that depends
    // on the file system and not on the space.
    drives.drives['H'].space.reset();

    const auto volumes = list_volumes(&drives);

    ASSERT_EQ(volumes.size(), 3u);
    EXPECT_FALSE(volumes[0].supported);
    EXPECT_EQ(volumes[1].file_system, FileSystem::refs);
    EXPECT_FALSE(volumes[1].supported);
    EXPECT_EQ(volumes[2].size_bytes, 0u);
    EXPECT_EQ(volumes[2].free_bytes, 0u);
    EXPECT_TRUE(volumes[2].supported);
}

TEST(DriveList, NoDriveInterfaceOrAFailedMaskGivesAnEmptyList) {
    EXPECT_TRUE(list_volumes(nullptr).empty());
    FakeDrives drives; // mask absent: GetLogicalDrives failed
    EXPECT_TRUE(list_volumes(&drives).empty());
}

TEST(DriveList, AFailedErrorModeSwitchIsNotUndone) {
    FakeDrives drives;
    drives.mask = 1u << 2;
    drives.drives['C'] = local("System", "NTFS", 1, 1);
    drives.error_mode_switch_works = false;
    EXPECT_EQ(list_volumes(&drives).size(), 1u);
    // One call is the attempt to switch; a second would be an undo of something that never took
    // effect. The drives are listed regardless.
    EXPECT_EQ(std::count_if(drives.calls.begin(), drives.calls.end(),
                            [](const std::string& call) { return call.starts_with("mode"); }),
              1);
}

TEST(FileSourceReads, PositionedReadsArePaddedPastTheEnd) {
    const std::string_view digits = "0123456789";
    const testing::TempFile file(
        "file-source.bin",
        std::vector<std::byte>(reinterpret_cast<const std::byte*>(digits.data()),
                               reinterpret_cast<const std::byte*>(digits.data()) + digits.size()));
    FileSource source(file.path());
    EXPECT_EQ(source.size(), 10u);
    // The file has 10 bytes, so a read of 4 at offset 8 finds two and fills up with two zeros. A
    // read that starts past the end gives zeros too, not an error.
    const auto bytes = source.read_at(8, 4);
    EXPECT_EQ(bytes, (std::vector<std::byte>{std::byte{'8'}, std::byte{'9'}, std::byte{0}, std::byte{0}}));
    EXPECT_EQ(source.read_at(50, 3), std::vector<std::byte>(3));
    EXPECT_THROW(FileSource("/nonexistent/quillmere.img"), std::system_error);
}

} // namespace
} // namespace quillmere
