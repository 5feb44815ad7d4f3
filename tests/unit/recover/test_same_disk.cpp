// Where drive letters cannot tell drives apart (the POSIX command line reading a block device), a
// destination on the scanned disk, or on any partition of it, is refused by device numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quillmere/recover.hpp"
#include "support/fake_paths.hpp"
#include "unit/recover/recover_test_support.hpp"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace quillmere {
namespace {

TEST(SameDisk, RefusesTheScannedDiskAndItsOtherPartitions) {
    testing::FakePathFacts paths;
    paths.current = "Z:\\home\\me";
    // sdb1 is a partition of sdb; dm-0 an encrypted volume on sdc2 and sdd (one volume over two disks).
    paths.devices = {{"/dev/sdb1", {0x0810}}, {"/dev/sdb", {0x0810}}, {"/dev/dm-0", {0x0820, 0x0830}}};
    paths.holders = {{"Z:\\media\\usb", {0x0810}},
                     {"Z:\\home", {0x0800}},
                     {"Z:\\", {0x0800}},
                     {"Z:\\media\\crypt", {0x0830, 0x0820}},
                     {"Z:\\dev\\shm", {}}};
    EXPECT_EQ(
        same_disk_message("/dev/sdb1", "/media/usb/out", paths),
        "refused: /media/usb/out is on the disk of /dev/sdb1, the device being recovered from (the device "
        "itself or another partition of the same disk). Writing there could overwrite the very bytes being "
        "recovered. Pick a folder on a different disk.");
    EXPECT_NE(same_disk_message("/dev/sdb", "Z:\\media\\usb\\a\\b", paths), "");
    // Judged by the nearest folder that exists.
    EXPECT_EQ(same_disk_message("/dev/sdb1", "/home/me/not/yet", paths), "");
    EXPECT_EQ(same_disk_message("/dev/sdb1", "/tmp/x", paths), "");
    EXPECT_EQ(same_disk_message("/dev/sdb1", "/dev/shm/x", paths), "") << "memory is on no disk";
    // Mapped devices count by the disks below them, on either side.
    EXPECT_NE(same_disk_message("/dev/dm-0", "/media/crypt/x", paths), "");
    EXPECT_EQ(same_disk_message("/dev/dm-0", "/media/usb/x", paths), "");
    // An image file, or a device whose letter the same-drive rule judges, adds no refusal.
    EXPECT_EQ(same_disk_message("/home/me/disk.img", "/home/me", paths), "");
    EXPECT_TRUE(same_disk_message("/dev/sdb1", "  ", paths)
                    .starts_with("refused: the destination drive could not "
                                 "be determined"));
    paths.holders.clear();
    EXPECT_EQ(
        same_disk_message("/dev/sdb1", "/home/me", paths),
        "refused: the destination drive could not be determined, so it cannot be proven to be a different "
        "drive from /dev/sdb1 (/home/me). If it is the same disk, writing there could overwrite the very "
        "bytes being recovered. Pick a folder on another disk, such as a USB stick.");
}

#if !defined(_WIN32)
// The block device behind the file system that holds `path`, found among /dev's devices.
std::string block_device_holding(const std::filesystem::path& path) {
    struct stat facts {};
    if (::stat(path.c_str(), &facts) != 0) {
        return {};
    }
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator("/dev", error)) {
        struct stat device {};
        if (::stat(item.path().c_str(), &device) == 0 && S_ISBLK(device.st_mode) &&
            device.st_rdev == facts.st_dev) {
            return item.path().string();
        }
    }
    return {};
}

TEST(SameDisk, RefusesTheDiskThatHoldsTheDestinationOnThisSystem) {
    testing::TempFolder folder;
    EXPECT_EQ(same_disk_message(folder.text(), folder.text()), "")
        << "a regular file is an image, not a device";
    const std::string device = block_device_holding(folder.path());
    if (device.empty()) {
        GTEST_SKIP() << "no block device in /dev holds " << folder.text()
                     << " (an overlay, tmpfs or container)";
    }
    EXPECT_NE(same_disk_message(device, folder.text()), "") << device;
    EXPECT_NE(same_disk_message(device, (folder.path() / "not" / "yet").string()), "") << device;
}
#endif

} // namespace
} // namespace quillmere
