// The window's logic over whole-disk images: the drive picker offers each readable partition by name, and
// a scan of the picked partition lists what a scan of that volume's own image lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "app/logic/image_choices.hpp"
#include "app/logic/quillmere_app.hpp"
#include "quillmere/partitions.hpp"
#include "unit/app/fake_view.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
    return std::string(QUILLMERE_FIXTURE_IMAGES) + "/" + name;
}

std::vector<std::string> labels(const ImageChoices& choices) {
    std::vector<std::string> out;
    for (const ImageVolume& image : choices.volumes) {
        out.push_back(image.volume.label + " " + std::string(to_text(image.volume.file_system)));
    }
    return out;
}

// (name, ref) of every entry, sorted, to compare two scans of the same volume.
std::vector<std::pair<std::string, std::string>> listing(const std::vector<DeletedEntry>& entries) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const DeletedEntry& e : entries) {
        rows.emplace_back(e.folder + "\\" + e.name, e.ref + " " + std::string(to_text(e.status)));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TEST(ImageChoices, AWholeDiskImageOffersEachReadablePartitionAndAVolumeImageItself) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        // The MBR's second entry is the extended partition; its logical partition is number 5.
        {"disks/mbr.img", {"mbr.img, partition 1 NTFS", "mbr.img, partition 5 NTFS"}},
        {"disks/gpt.img", {"gpt.img, partition 1 NTFS", "gpt.img, partition 2 NTFS"}},
        {"disks/gpt4k.img", {"gpt4k.img, partition 1 NTFS"}},
        {"ntfs/sample.img", {"sample.img NTFS"}},
    };
    for (const auto& [name, expected] : cases) {
        const ImageChoices choices = image_choices(fixture_volume(fixture(name)));
        EXPECT_EQ(labels(choices), expected) << name;
        EXPECT_TRUE(choices.warnings.empty()) << name;
        for (const ImageVolume& image : choices.volumes) {
            EXPECT_TRUE(image.volume.supported);
            EXPECT_EQ(image.volume.size_bytes, image.source->size());
        }
    }
}

TEST(ImageChoices, ATableWithoutAReadablePartitionOffersTheImageAsNotSupported) {
    // An MBR whose one partition (Linux, from sector 1) holds nothing this version reads.
    std::vector<std::byte> disk(64 * 1024);
    const auto put = [&disk](std::size_t at, unsigned value) { disk[at] = static_cast<std::byte>(value); };
    put(446 + 4, 0x83);
    put(446 + 8, 1);
    put(446 + 12, 100);
    put(510, 0x55);
    put(511, 0xAA);
    ImageVolume image;
    image.volume.letter = "Q";
    image.volume.label = "disk.img";
    image.volume.device_path = "/tmp/disk.img";
    image.source = bytes_source(disk);
    const ImageChoices choices = image_choices(image);
    EXPECT_EQ(labels(choices), std::vector<std::string>{"disk.img unknown"});
    EXPECT_EQ(choices.warnings, std::vector<std::string>{"disk.img holds a partition table (MBR) but no "
                                                         "partition with a file system this version reads."});
}

class NoWindow {
public:
    NoWindow() {
        services.ask_yes_no = [](const std::string&, const std::string&) { return false; };
        services.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + ": " + text);
        };
        services.drive_type = [](const std::string&) { return 3u; };
        services.force_exit = [](int) {};
    }
    testing::FakeView view;
    Services services;
    std::vector<std::string> errors;
};

TEST(WindowOverADiskImage, OffersThePartitionsAndScansThePickedOne) {
    NoWindow window;
    Operations ops = default_operations();
    ops.is_admin = [] { return false; };
    QuillmereApp app(window.view, ops, window.services, fixture("disks/mbr.img"), {"quillmere.exe"});
    EXPECT_EQ(window.view.drive_lines,
              (std::vector<std::string>{"Image file  NTFS  16 MB  (mbr.img, partition 1)",
                                        "Image file  NTFS  16 MB  (mbr.img, partition 5)"}));
    EXPECT_EQ(window.view.selected, 0);
    EXPECT_FALSE(app.needs_admin());

    app.on_drive_changed(1);
    EXPECT_EQ(window.view.info(),
              "Image file mbr.img, partition 5: media type, TRIM and BitLocker do not apply.");
    app.refresh_volumes(); // keeps the partition picked, although both share the image's letter
    EXPECT_EQ(window.view.selected, 1);
    EXPECT_EQ(app.volume()->label, "mbr.img, partition 5");

    app.start_scan();
    EXPECT_EQ(window.view.status(), "Scanning the image file mbr.img, partition 5 (NTFS), read-only...");
    const auto deadline = Clock::now() + 60s;
    while (!app.result() && window.errors.empty() && Clock::now() < deadline) {
        app.poll();
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(app.result().has_value()) << (window.errors.empty() ? "timed out" : window.errors.front());
    EXPECT_TRUE(window.view.status().starts_with("Scan of the image file mbr.img, partition 5 finished: "))
        << window.view.status();

    // Partition 5 holds a copy of the basic NTFS fixture: the same entries as a scan of that image.
    const ImageVolume basic = fixture_volume(fixture("ntfs/basic.img"));
    const ScanResult direct = scan_volume(basic.volume, no_progress, never_cancel, basic.source);
    ASSERT_FALSE(direct.entries.empty());
    EXPECT_EQ(listing(app.scan_list().entries()), listing(direct.entries));
}

} // namespace
} // namespace quillmere::app
