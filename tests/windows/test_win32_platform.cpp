// The Win32 platform layer against the system it runs on: under Wine, C: is the prefix's drive_c and
// Z: the Linux root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/console.hpp"
#include "platform/drives.hpp"
#include "platform/files.hpp"
#include "platform/raw_device.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/sector_reads.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::platform {
namespace {

// Checks the platform layer's answers about drives, error codes, device access and program
// arguments, mostly against the running system. The drive tests share a fixture that takes the
// mask of present letters once per test, and they compare each later answer with that snapshot.
// The error tests compare codes across categories, and the device tests then expect such codes and
// texts from a failed open. Sector reads run against a device held in memory, which records each
// request a real one might refuse.
constexpr int ERROR_FILE_NOT_FOUND_CODE = 2;
constexpr int ERROR_ACCESS_DENIED_CODE = 5;
constexpr int ERROR_NOT_READY_CODE = 21;
constexpr int ERROR_SHARING_VIOLATION_CODE = 32;
constexpr int ERROR_PRIVILEGE_NOT_HELD_CODE = 1314;

// The mask has A in bit 0, so 'C' gives 4 and 'Z' gives 1 << 25. The letter must be a capital: a
// lower-case one would shift by 32 or more.
std::uint32_t bit(char letter) {
    return std::uint32_t{1} << (letter - 'A');
}

// A letter that names no drive, searched from the end of the alphabet.
char absent_letter(std::uint32_t mask) {
    // Tries Y down to G, and the caller must check for the 0 that means each of these is taken.
    // With only C and Z present the answer is 'Y'.
    for (char letter = 'Y'; letter > 'F'; --letter) {
        if ((mask & bit(letter)) == 0) {
            return letter;
        }
    }
    return 0;
}

// Holds the system's drive interface, which it does not own, and the letter mask. A failed
// assertion in SetUp keeps the test body from running, so tests may use both without checking them
// again.
class Win32Drives : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(drives_, nullptr);
        const auto mask = drives_->logical_drives();
        ASSERT_TRUE(mask.has_value());
        mask_ = *mask;
    }

    DriveInterface* drives_ = system_drives();
    std::uint32_t mask_ = 0;
};

TEST_F(Win32Drives, CAndZAreFixedVolumesWithAFileSystemAndSizes) {
    for (const std::string root : {"C:\\", "Z:\\"}) {
        SCOPED_TRACE(root);
        EXPECT_NE(mask_ & bit(root.front()), 0u);
        EXPECT_EQ(drives_->drive_type(root), DRIVE_FIXED);
        const auto information = drives_->volume_information(root);
        ASSERT_TRUE(information.has_value());
        EXPECT_EQ(fs_name_to_contract(information->file_system_name), FileSystem::ntfs)
            << information->file_system_name;
        const auto space = drives_->disk_free_space(root);
        ASSERT_TRUE(space.has_value());
        EXPECT_GT(space->total_bytes, 0u);
        // Free space is compared with the total rather than a fixed number, since the host's disk
        // can be of any size.
        EXPECT_LE(space->total_free_bytes, space->total_bytes);
    }
}

TEST_F(Win32Drives, AnAbsentLetterHasNoRootAndNoAnswers) {
    const char letter = absent_letter(mask_);
    ASSERT_NE(letter, 0);
    // The drive functions take a root such as "Y:\", with its backslash, not the bare letter.
    const std::string root = std::string(1, letter) + ":\\";
    EXPECT_EQ(drives_->drive_type(root), DRIVE_NO_ROOT_DIR);
    EXPECT_FALSE(drives_->volume_information(root).has_value());
    EXPECT_FALSE(drives_->disk_free_space(root).has_value());
    EXPECT_FALSE(drive_root_exists(letter));
    // A lower-case letter must be understood as well, though the mask helper here takes capitals
    // only.
    EXPECT_TRUE(drive_root_exists('c'));
    EXPECT_NE(unused_letter(), "C");
    // The suggested letter is checked against the mask, so it must be free on this system and not
    // merely differ from C.
    EXPECT_EQ(mask_ & bit(unused_letter().front()), 0u);
}

TEST_F(Win32Drives, TheErrorModeSwitchGivesBackThePreviousMode) {
    const auto original = drives_->set_thread_error_mode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    ASSERT_TRUE(original.has_value());
    // Each call returns the mode it replaces. This one puts the original back and, by what it
    // returns, proves that the first call took effect; later tests on this thread find the mode
    // unchanged.
    EXPECT_EQ(drives_->set_thread_error_mode(*original), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

TEST_F(Win32Drives, TheDriveListHoldsCAndZInLetterOrder) {
    const auto volumes = list_volumes();
    // Collects the letters in list order, so C, W and Z give "CWZ" and one is_sorted call checks
    // the order.
    std::string letters;
    for (const auto& volume : volumes) {
        letters += volume.letter;
        if (volume.letter == "C") {
            EXPECT_EQ(volume.file_system, FileSystem::ntfs);
            EXPECT_TRUE(volume.supported);
            EXPECT_EQ(volume.device_path, "\\\\.\\C:");
            EXPECT_GT(volume.size_bytes, 0u);
            EXPECT_FALSE(volume.removable);
        }
    }
    // Only presence is required, because the system may have further drives.
    EXPECT_NE(letters.find('C'), std::string::npos) << letters;
    EXPECT_NE(letters.find('Z'), std::string::npos) << letters;
    EXPECT_TRUE(std::is_sorted(letters.begin(), letters.end())) << letters;
}

TEST(WindowsErrors, TextIsTheSystemsDescriptionAsAClause) {
    for (int code : {ERROR_FILE_NOT_FOUND_CODE, ERROR_ACCESS_DENIED_CODE, ERROR_NOT_READY_CODE,
                     ERROR_SHARING_VIOLATION_CODE}) {
        const std::string text = std::error_code(code, win32::windows_category()).message();
        SCOPED_TRACE(text);
        EXPECT_FALSE(text.empty());
        // "Windows error" opens the fallback for codes without a text, so finding it here would
        // mean the system's description was not used.
        EXPECT_EQ(text.find("Windows error"), std::string::npos);
        // System messages usually end with a period and a line break. These must be gone, as the
        // text is placed after a colon in longer messages such as "Could not open ...: ".
        EXPECT_NE(text.back(), '.');
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), ' ');
    }
    // A code the system has no text for is still named.
    EXPECT_EQ(std::error_code(0x20000123, win32::windows_category()).message(), "Windows error 536871203");
}

TEST(WindowsErrors, PortableMeaningsAndAccessDenied) {
    // Comparing such a code with std::errc asks the category for its portable meaning, so these
    // checks cover the mapping and not just the number.
    const auto code = [](int value) { return std::error_code(value, win32::windows_category()); };
    EXPECT_EQ(code(ERROR_ACCESS_DENIED_CODE), std::errc::permission_denied);
    EXPECT_EQ(code(ERROR_FILE_NOT_FOUND_CODE), std::errc::no_such_file_or_directory);
    // A file in use by another program must not be taken for missing rights.
    EXPECT_NE(code(ERROR_SHARING_VIOLATION_CODE), std::errc::permission_denied);

    EXPECT_TRUE(is_access_denied(code(ERROR_ACCESS_DENIED_CODE)));
    EXPECT_TRUE(is_access_denied(code(win32::ELEVATION_REQUIRED_ERROR)));
    EXPECT_TRUE(is_access_denied(code(ERROR_PRIVILEGE_NOT_HELD_CODE)));
    // The same refusal has to be recognised when it arrives through the standard library's
    // categories, not only through the Windows one.
    EXPECT_TRUE(is_access_denied(std::error_code(ERROR_ACCESS_DENIED_CODE, std::system_category())));
    EXPECT_TRUE(is_access_denied(std::make_error_code(std::errc::permission_denied)));
    for (int other : {ERROR_FILE_NOT_FOUND_CODE, ERROR_NOT_READY_CODE, ERROR_SHARING_VIOLATION_CODE}) {
        EXPECT_FALSE(is_access_denied(code(other))) << other;
    }
}

// Opens an unused letter at two levels: the raw device must throw the system's own code, and the
// volume must turn the failure into a ScanError with a readable sentence. An exception of another
// type would escape the handlers and fail the test.
TEST(RawDevice, AMissingDriveFailsWithTheSystemsCodeAndText) {
    const std::string letter = unused_letter();
    const std::string device = "\\\\.\\" + letter + ":";
    try {
        open_raw_device(device);
        FAIL() << device << " opened";
    } catch (const std::system_error& error) {
        // Error categories are compared by identity, hence the addresses.
        EXPECT_EQ(&error.code().category(), &win32::windows_category());
        // A missing drive must not look like one that lacks permission.
        EXPECT_FALSE(is_access_denied(error.code()));
    }
    try {
        open_volume(device);
        FAIL() << device << " opened";
    } catch (const ScanError& error) {
        const std::string text = error.what();
        EXPECT_TRUE(text.starts_with("Could not open " + device + ": ")) << text;
        EXPECT_EQ(text.find("Windows error"), std::string::npos) << text;
    }
}

TEST(DevicePathReads, AnyRangeIsServedFromWholeAlignedSectors) {
    // A device of 2 MiB and 512 bytes: past the bounce buffer's 1 MiB, and ending off the 4096 grid.
    const std::uint64_t length = (2u << 20) + 512;
    std::vector<std::byte> device(length);
    for (std::size_t i = 0; i < device.size(); ++i) {
        // 251 divides neither 512 nor 4096, so data taken from a neighbouring sector shows
        // different bytes: offset 0 holds 0, offset 512 holds 10 and offset 4096 holds 80.
        device[i] = static_cast<std::byte>(i % 251);
    }
    // Requests that break the alignment rules are noted as "offset+size" and judged once at the
    // end, so the reads themselves still complete.
    std::vector<std::string> misaligned;
    const win32::PositionedRead read = [&](std::uint64_t offset, std::span<std::byte> out) {
        // A request may have an uneven size only when it ends exactly at the device's end. Its
        // offset and its memory address must be aligned in either case.
        const bool whole = out.size() % win32::DEVICE_SECTOR == 0 || offset + out.size() == length;
        if (offset % win32::DEVICE_SECTOR != 0 || !whole ||
            reinterpret_cast<std::uintptr_t>(out.data()) % win32::DEVICE_SECTOR != 0) {
            misaligned.push_back(std::to_string(offset) + "+" + std::to_string(out.size()));
        }
        // The test against length comes first because the subtraction is unsigned and would wrap
        // for an offset past the end.
        const std::size_t n = offset < length ? std::min<std::uint64_t>(out.size(), length - offset) : 0;
        std::memcpy(out.data(), device.data() + offset, n);
        return n;
    };
    struct Case {
        std::uint64_t offset;
        std::size_t size;
        std::size_t arrives;
    };
    // In order: inside one sector; across the 4096 boundary (4090 to 4109); across 1 MiB; longer
    // than the bounce buffer from an odd start; past the end, where 100 are asked and 10 arrive;
    // and exactly at the end, where nothing arrives.
    for (const Case c : {Case{100, 10, 10}, Case{4090, 20, 20}, Case{(1u << 20) - 10, 30, 30},
                         Case{7, (2u << 20), 2u << 20}, Case{length - 10, 100, 10}, Case{length, 5, 0}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.size));
        std::vector<std::byte> out(c.size);
        // Must stop on a wrong count, since the comparison below relies on that many bytes being
        // there.
        ASSERT_EQ(win32::read_in_whole_sectors(read, c.offset, out, length), c.arrives);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.arrives),
                               device.begin() + static_cast<std::ptrdiff_t>(c.offset)));
    }
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(misaligned.empty()) << misaligned.front();
}

TEST(CommandLine, ArgumentsArriveAsUtf8) {
    // CTest passes this argument after the GoogleTest flags; through the ANSI argv it would arrive as
    // question marks.
    const auto arguments = utf8_arguments(0, nullptr);
    // Zero and null were passed in, so these arguments can only come from the system's own command
    // line: at least the program and the one CTest adds.
    ASSERT_GE(arguments.size(), 2u);
    EXPECT_TRUE(arguments.front().ends_with(".exe")) << arguments.front();
    // A u8 literal consists of char8_t, which std::string does not accept directly, so its bytes
    // are copied over for the comparison.
    const std::u8string expected = u8"Zürich-日本";
    EXPECT_EQ(arguments.back(), std::string(expected.begin(), expected.end()));
}

} // namespace
} // namespace quillmere::platform
