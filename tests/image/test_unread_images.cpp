// A scan of an image that 'image' copied from a failing drive: the rescue map beside it (IMAGE.map) says
// which areas were never read and hold zeros. The NTFS fixture basic.img is copied and given a map whose
// only bad sector lies inside the data of the deleted letter.txt (found through its record's first run);
// so is the disk image mbr.img, whose fifth partition holds the same volume.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "quillmere/imaging.hpp"
#include "quillmere/ntfs.hpp"
#include "quillmere/partitions.hpp"
#include "quillmere/recover.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

const DeletedEntry& named(const ScanResult& result, std::string_view name) {
    for (const DeletedEntry& entry : result.entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::runtime_error("no entry " + std::string(name));
}

ScanResult scan_image(const std::string& path) {
    const ImageVolume image = fixture_volume(path);
    return scan_volume(image.volume, no_progress, never_cancel, image.source, false);
}

// Where the data of the deleted file `name` begins on the volume.
std::uint64_t data_start(const std::string& path, const std::string& name) {
    const ImageVolume image = fixture_volume(path);
    const ScanResult listed = scan_volume(image.volume, no_progress, never_cancel, image.source, false);
    const auto record_number = parse_decimal(parse_ref(named(listed, name).ref).fields.front());
    const ntfs::NtfsGeometry geometry = ntfs::parse_boot(*image.source);
    const ntfs::MftRecord record = ntfs::read_record(*image.source, geometry, record_number.value());
    return record.data().value().runs.front().lcn.value() * geometry.cluster_size;
}

void write_map(const std::string& path, const RescueMap& map) {
    std::ofstream(path, std::ios::binary) << map.to_text();
}

TEST(UnreadAreas, AFileWithBytesInAnAreaTheRescueNeverReadIsNotIntactAndSaysHowManyBytes) {
    const fs::path folder = fs::temp_directory_path() / "quillmere-test-unread-areas";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string image = (folder / "basic.img").string();
    fs::copy_file(std::string(QUILLMERE_FIXTURE_IMAGES) + "/ntfs/basic.img", image);
    const std::uint64_t size = fs::file_size(image);

    const ScanResult before = scan_image(image);
    ASSERT_EQ(named(before, "letter.txt").status, EntryStatus::intact);

    RescueMap map(size);
    map.mark(0, size, BlockStatus::finished);
    write_map(image + ".map", map); // a rescue that read everything changes nothing
    const ScanResult complete = scan_image(image);
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        EXPECT_EQ(complete.entries[i].status, before.entries[i].status) << before.entries[i].name;
        EXPECT_EQ(complete.entries[i].notes, before.entries[i].notes) << before.entries[i].name;
    }

    map.mark(data_start(image, "letter.txt") + 1024, 512, BlockStatus::bad);
    write_map(image + ".map", map);
    const ScanResult rescued = scan_image(image);
    EXPECT_EQ(named(rescued, "letter.txt").status, EntryStatus::partly_overwritten);
    EXPECT_EQ(named(rescued, "letter.txt").notes, "512 bytes could not be read");
    for (std::size_t i = 0; i < before.entries.size(); ++i) {
        if (before.entries[i].name != "letter.txt") {
            EXPECT_EQ(rescued.entries[i].status, before.entries[i].status) << before.entries[i].name;
        }
    }
    {
        // A lookup by reference (recover and cat without a scan) grades it the same way.
        const ImageVolume opened = fixture_volume(image);
        const auto located = locate_entry(opened.volume, named(rescued, "letter.txt").ref, opened.source);
        ASSERT_TRUE(located && located->entry);
        EXPECT_EQ(located->entry->status, EntryStatus::partly_overwritten);
        EXPECT_EQ(located->entry->notes, "512 bytes could not be read");
    }
    EXPECT_EQ(rescued.stats.intact + 1, before.stats.intact);
    EXPECT_EQ(rescued.stats.partly, before.stats.partly + 1);
    EXPECT_NE(std::find(rescued.stats.warnings.begin(), rescued.stats.warnings.end(),
                        "the rescue map beside the image marks 512 bytes that could not be read: files with "
                        "bytes there are graded \"partly overwritten\""),
              rescued.stats.warnings.end());

    std::ofstream(image + ".map") << "0 ?\n0 0x1000 ?\n"; // the map of another source
    const ScanResult other = scan_image(image);
    EXPECT_EQ(named(other, "letter.txt").status, EntryStatus::intact);
    ASSERT_FALSE(other.stats.warnings.empty());
    EXPECT_TRUE(
        other.stats.warnings.back().starts_with("the rescue map " + image + ".map does not fit this image"));
    fs::remove_all(folder);
}

// The map of a whole disk covers every partition: a partition's scan finds its unread bytes at the
// partition's place in the disk, and does not count those of the other partitions.
// Writes beside the disk image a map with one bad sector in its first partition and one `offset` bytes
// into its fifth, and scans the fifth. The image is closed on return, so that it can be removed (Windows
// refuses to remove a file that is open).
ScanResult scan_fifth_partition_with_map(const std::string& disk_path, std::uint64_t offset) {
    const ImageVolume disk = fixture_volume(disk_path);
    const PartitionTable table = read_partition_table(*disk.source);
    const auto fifth = std::find_if(table.partitions.begin(), table.partitions.end(),
                                    [](const Partition& partition) { return partition.number == 5; });
    if (fifth == table.partitions.end()) {
        throw std::runtime_error("no fifth partition in " + disk_path);
    }
    RescueMap map(fs::file_size(disk_path));
    map.mark(0, map.size(), BlockStatus::finished);
    map.mark(table.partitions.front().start_bytes + 4096, 4096, BlockStatus::bad); // in the first partition
    map.mark(fifth->start_bytes + offset, 512, BlockStatus::bad);
    write_map(disk_path + ".map", map);
    const ImageVolume basic = partition_volume(disk, *fifth);
    return scan_volume(basic.volume, no_progress, never_cancel, basic.source, false);
}

TEST(UnreadAreas, APartitionOfADiskImageIsGradedByTheDisksMapAtItsOwnPlace) {
    const fs::path folder = fs::temp_directory_path() / "quillmere-test-unread-partition";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string disk_path = (folder / "mbr.img").string();
    fs::copy_file(std::string(QUILLMERE_FIXTURE_IMAGES) + "/disks/mbr.img", disk_path);
    const std::uint64_t letter =
        data_start(std::string(QUILLMERE_FIXTURE_IMAGES) + "/ntfs/basic.img", "letter.txt");

    const ScanResult scanned = scan_fifth_partition_with_map(disk_path, letter + 1024);
    EXPECT_EQ(named(scanned, "letter.txt").status, EntryStatus::partly_overwritten);
    EXPECT_EQ(named(scanned, "letter.txt").notes, "512 bytes could not be read");
    EXPECT_NE(std::find(scanned.stats.warnings.begin(), scanned.stats.warnings.end(),
                        "the rescue map beside the image marks 512 bytes that could not be read: files with "
                        "bytes there are graded \"partly overwritten\""),
              scanned.stats.warnings.end());
    fs::remove_all(folder);
}

// A drive that fails to read some sectors, as a failing disk does (the scan itself reads only tables).
class FailingSectors final : public BlockSource {
public:
    FailingSectors(std::shared_ptr<BlockSource> inner, std::uint64_t bad_from, std::uint64_t bad_bytes)
        : inner_(std::move(inner)), bad_from_(bad_from), bad_end_(bad_from + bad_bytes) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        if (offset < bad_end_ && offset + out.size() > bad_from_) {
            throw std::system_error(std::make_error_code(std::errc::io_error));
        }
        inner_->read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }

private:
    std::shared_ptr<BlockSource> inner_;
    std::uint64_t bad_from_;
    std::uint64_t bad_end_;
};

// A bad sector in a file's data costs the file that sector, with a sentence, not the whole file: cat and
// recovery write it as zeros and say so.
TEST(BadSectors, AFileWithABadSectorIsRecoveredWithZerosThereAndSaysHowManyBytes) {
    const std::string path = std::string(QUILLMERE_FIXTURE_IMAGES) + "/ntfs/basic.img";
    const ImageVolume image = fixture_volume(path);
    const ScanResult listed = scan_volume(image.volume, no_progress, never_cancel, image.source, false);
    const DeletedEntry& letter = named(listed, "letter.txt");
    const std::uint64_t bad = data_start(path, "letter.txt") + 1024;
    const auto failing = std::make_shared<FailingSectors>(image.source, bad, 512);

    auto whole = read_entry(image.volume, letter, no_progress, never_cancel, image.source);
    std::vector<std::byte> expected;
    while (auto chunk = whole->next()) {
        expected.insert(expected.end(), chunk->begin(), chunk->end());
    }
    expected.resize(letter.size_bytes);
    std::fill_n(expected.begin() + 1024, 512, std::byte{0});

    auto chunks = read_entry(image.volume, letter, no_progress, never_cancel, failing);
    std::vector<std::byte> salvaged;
    while (auto chunk = chunks->next()) {
        salvaged.insert(salvaged.end(), chunk->begin(), chunk->end());
    }
    salvaged.resize(letter.size_bytes);
    EXPECT_EQ(salvaged, expected);
    EXPECT_EQ(chunks->unread_bytes(), 512u);

    const fs::path folder = fs::temp_directory_path() / "quillmere-test-bad-sectors";
    fs::remove_all(folder);
    auto again = read_entry(image.volume, letter, no_progress, never_cancel, failing);
    const RecoverResult result = recover(letter, image.volume.letter, *again, folder.string());
    EXPECT_EQ(result.outcome, RecoverOutcome::best_effort);
    EXPECT_EQ(result.message,
              "best effort: 512 of 7,000 bytes could not be read from the drive (bad sectors) "
              "and are zeros in the file");
    EXPECT_EQ(result.bytes_written, letter.size_bytes);
    fs::remove_all(folder);

    // The boot sector is not read as zeros: a drive that cannot read it fails the read with its error.
    const auto bad_boot = std::make_shared<FailingSectors>(image.source, 0, 512);
    auto refused = read_entry(image.volume, letter, no_progress, never_cancel, bad_boot);
    EXPECT_ANY_THROW((void)refused->next());
}

} // namespace
} // namespace quillmere
