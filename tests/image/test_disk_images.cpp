// Whole-disk images whose partition tables were written by sfdisk and sgdisk (tests/fixtures/disks), with
// NTFS fixture volumes copied into their partitions: the table lists what the generator laid out, and a
// scan of each partition finds exactly what that volume's own manifest lists, with its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "image/image_checks.hpp"
#include "quillmere/partitions.hpp"
#include "quillmere/text.hpp"

namespace quillmere::test {
namespace {

// Text files that describe a disk (layout tables, volume manifests) are read from SOURCES and disk
// images from IMAGES, so the two roots may be different folders.
const std::filesystem::path SOURCES = QUILLMERE_FIXTURES;
const std::filesystem::path IMAGES = QUILLMERE_FIXTURE_IMAGES;

// One row of a disk's partition list. Start and length are in bytes, as they are compared directly
// with start_bytes and length_bytes.
struct LaidOut {
    unsigned number = 0;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::string file_system;
    std::string volume; // the NTFS fixture copied there, or "-"
};

// Rows keep the order of the file: the listing test compares them with the table index by index,
// and the cut-disk test takes the last one. The header row and lines without exactly five cells
// are skipped.
std::vector<LaidOut> layout_of(const std::string& disk) {
    std::vector<LaidOut> layout;
    for (const auto& line : read_lines_if_present(SOURCES / "disks" / (disk + ".partitions.tsv"))) {
        const auto cells = split_at(line, '\t');
        if (cells.size() != 5 || cells[0] == "number") {
            continue;
        }
        // The first three cells must be decimal numbers, since the parsed values are dereferenced
        // without a check.
        layout.push_back({static_cast<unsigned>(*parse_decimal(cells[0])), *parse_decimal(cells[1]),
                          *parse_decimal(cells[2]), std::string(cells[3]), std::string(cells[4])});
    }
    return layout;
}

class DiskImage : public ::testing::TestWithParam<std::string> {};

TEST_P(DiskImage, ListsThePartitionsTheGeneratorLaidOut) {
    const ImageVolume disk = fixture_volume((IMAGES / "disks" / GetParam()).string());
    // A whole disk begins with a partition table rather than a volume, so no file system is
    // recognised on it.
    EXPECT_EQ(disk.volume.file_system, FileSystem::unknown);
    const PartitionTable table = read_partition_table(*disk.source);
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(table.warnings.empty()) << table.warnings.front();
    const auto layout = layout_of(GetParam());
    // Stops the test on a different count, so the loop below cannot index past the shorter list.
    ASSERT_EQ(table.partitions.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        EXPECT_EQ(table.partitions[i].number, layout[i].number);
        EXPECT_EQ(table.partitions[i].start_bytes, layout[i].start);
        EXPECT_EQ(table.partitions[i].length_bytes, layout[i].length);
        EXPECT_EQ(to_text(table.partitions[i].file_system), layout[i].file_system);
    }
}

// Each partition scans and reads back exactly as the volume it holds does on its own.
TEST_P(DiskImage, ScansEachPartitionAsItsVolumeAlone) {
    const ImageVolume disk = fixture_volume((IMAGES / "disks" / GetParam()).string());
    const PartitionTable table = read_partition_table(*disk.source);
    for (const LaidOut& laid_out : layout_of(GetParam())) {
        // No NTFS fixture was copied into this partition, so there is no manifest to compare with.
        if (laid_out.volume == "-") {
            continue;
        }
        const auto found = std::find_if(table.partitions.begin(), table.partitions.end(),
                                        [&](const Partition& p) { return p.number == laid_out.number; });
        ASSERT_NE(found, table.partitions.end());
        // Put together by hand from the partition, so that the checks for stand-alone volume
        // images work on it unchanged.
        ScannedImage scanned;
        scanned.image = partition_volume(disk, *found);
        scanned.rows = read_manifest(SOURCES / "ntfs" / (laid_out.volume + ".manifest.tsv"));
        scanned.result =
            scan_volume(scanned.image.volume, no_progress, never_cancel, scanned.image.source, false);

        std::vector<std::string> problems;
        const auto matches = match_entries(scanned, problems);
        EXPECT_TRUE(problems.empty())
            << GetParam() << " partition " << laid_out.number << ": " << problems.front();
        const ScannedImage& alone = scanned_fixture("ntfs/" + laid_out.volume);
        // Equal counts are required before the entries are compared pairwise by index.
        ASSERT_EQ(scanned.result.entries.size(), alone.result.entries.size());
        for (std::size_t i = 0; i < alone.result.entries.size(); ++i) {
            // Equal references mean that an entry's reference does not depend on where the
            // partition lies on the disk.
            EXPECT_EQ(scanned.result.entries[i].ref, alone.result.entries[i].ref);
            EXPECT_EQ(scanned.result.entries[i].status, alone.result.entries[i].status);
        }
        for (const auto& [row, entry] : matches) {
            if (row->status == EntryStatus::intact && !row->is_dir) {
                EXPECT_EQ(read_back(scanned, *entry).sha256, row->sha256)
                    << shown_path(row->folder, row->name);
            }
        }
    }
}

// Test names may not contain a dot, so each is cut at the first one: "gpt4k.img" becomes "gpt4k".
INSTANTIATE_TEST_SUITE_P(Disks, DiskImage, ::testing::Values("mbr.img", "gpt.img", "gpt4k.img"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

// A copy of a fixture disk in the temporary folder, to damage; removed when the test ends.
class DiskCopy {
public:
    // The name decides the path, so tests that may run at the same time need different names. A
    // copy left by an earlier run is overwritten.
    DiskCopy(const std::string& disk, const std::string& name)
        : path_(std::filesystem::temp_directory_path() / ("quillmere-test-" + name)) {
        std::filesystem::copy_file(IMAGES / "disks" / disk, path_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Two objects with one path would both remove the same file.
    DiskCopy(const DiskCopy&) = delete;
    DiskCopy& operator=(const DiskCopy&) = delete;
    ~DiskCopy() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    // Turns over all eight bits, so the byte is sure to change: 0x00 becomes 0xFF. Reading moves
    // the position on by one, hence the second seek before writing. The stream closes on return,
    // which puts the change in the file before open() is called.
    void flip_byte(std::uint64_t offset) {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(offset));
        const auto value = static_cast<char>(file.get() ^ 0xFF);
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(value);
    }
    void cut_at(std::uint64_t size) { std::filesystem::resize_file(path_, size); }
    [[nodiscard]] ImageVolume open() const { return fixture_volume(path_.string()); }

private:
    std::filesystem::path path_;
};

TEST(DamagedDiskImage, ADamagedPrimaryGptHeaderFallsBackToTheBackup) {
    DiskCopy copy("gpt.img", "torn-gpt.img");
    // Byte 552 lies in sector 1, past the header's signature and checksum field, so both stay as
    // they were while the data the checksum covers changes.
    copy.flip_byte(512 + 40); // inside the primary header: its checksum fails
    const PartitionTable table = read_partition_table(*copy.open().source);
    EXPECT_EQ(table.warnings,
              std::vector<std::string>{
                  "The primary GPT header is damaged: the backup copy at the end of the disk was used."});
    EXPECT_EQ(table.partitions.size(), 2U);
}

TEST(DamagedDiskImage, ACutShortDiskScansWhatIsLeftAndSaysWhatIsMissing) {
    DiskCopy copy("mbr.img", "cut-mbr.img");
    // The last row of the layout must be partition 5. If it began at 10 MiB, the file would be cut
    // at 14 MiB.
    const std::uint64_t kept = layout_of("mbr.img").back().start + 4 * 1024 * 1024;
    copy.cut_at(kept); // partition 5 loses all but its first 4 MiB
    // Declared after the copy, so it is destroyed before the copy's file is removed.
    const ImageVolume disk = copy.open();
    const PartitionTable table = read_partition_table(*disk.source);
    EXPECT_EQ(table.warnings,
              std::vector<std::string>{"Partition 5 ends past the end of the image (" + group_digits(kept) +
                                       " bytes): what lies beyond it cannot be read."});
    // The partition stays in the table although its end is gone. Its volume and its source both
    // shrink to the 4,194,304 bytes that are left.
    const ImageVolume inside = partition_volume(disk, table.partitions.back());
    EXPECT_EQ(inside.volume.size_bytes, 4U * 1024 * 1024);
    EXPECT_EQ(inside.source->size(), 4U * 1024 * 1024);
}

} // namespace
} // namespace quillmere::test
