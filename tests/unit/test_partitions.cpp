/*
 * Reads partition tables from small disks built in memory, and checks the partitions listed, the
 * file systems found in them and the wording of the warnings. Disk writes the on-disk fields into
 * a byte vector, table_of hands them to read_partition_table as a source, and the tests look at
 * the PartitionTable that comes back. Damage has to be written after the helpers have run, since
 * they would put marks and checksums right again. The last tests cover what comes next: a
 * RegionSource that shows a window of a source, and partition_volume, which makes a volume of one
 * partition.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "quillmere/partitions.hpp"
#include "quillmere/partitions/internal.hpp"

namespace quillmere {
namespace {

// 2048 sectors of 512 bytes, which is why sector 2048 appears as 1 MiB throughout.
constexpr std::uint64_t MiB = 1 << 20;

// A small disk image written byte by byte: MBR entries, extended boot records, GPT headers and arrays,
// and file-system boot sectors at the partitions' starts.
class Disk {
public:
    // The bytes start as zeros, so whatever a test does not write reads as an empty slot or a
    // sector without a boot mark.
    explicit Disk(std::uint64_t size) : bytes_(size) {}

    // Writes the low byte first, in up to 8 bytes. at() throws when a test writes past the end of
    // its image.
    void put(std::uint64_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            bytes_.at(at + i) = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
        }
    }
    // Copies the characters without a closing zero, so the blanks that pad a signature must be
    // part of the text.
    void put_text(std::uint64_t at, std::string_view text) {
        std::memcpy(bytes_.data() + at, text.data(), text.size());
    }
    // Stored as 55 AA, the last two bytes of a 512-byte sector.
    void boot_mark(std::uint64_t sector_at) { put(sector_at + 510, 0xAA55, 2); }

    // One 16-byte partition entry in the table of the record at `record_at`.
    void mbr_entry(std::uint64_t record_at, int slot, std::uint8_t type, std::uint32_t first,
                   std::uint32_t sectors) {
        // The table starts at 446 and has room for slots 0 to 3: slot 3 covers 494 to 509, right
        // before the boot mark.
        const std::uint64_t at = record_at + 446 + 16 * static_cast<std::uint64_t>(slot);
        put(at + 4, type, 1);
        // Written as given. What it counts from depends on the entry: the start of the disk for a
        // primary partition, the record itself for a logical one, the start of the extended
        // partition for a link to the next record.
        put(at + 8, first, 4);
        put(at + 12, sectors, 4);
        boot_mark(record_at);
    }
    void ntfs_boot(std::uint64_t at) {
        put_text(at + 3, "NTFS    ");
        boot_mark(at);
    }
    // The label must be 11 characters, padded with blanks, to fill bytes 71 to 81 up to the type
    // text at 82.
    void fat32_boot(std::uint64_t at, std::string_view label) {
        put_text(at + 71, label);
        put_text(at + 82, "FAT32   ");
        put(at + 11, 512, 2); // the parameter block that makes it a FAT32 boot sector
        put(at + 13, 8, 1);
        put(at + 14, 32, 2);
        put(at + 16, 2, 1);
        put(at + 36, 1000, 4);
        boot_mark(at);
    }

    // A GPT with the given entries (type GUID bytes, first and last LBA), header at `header_lba` and
    // array at `array_lba`.
    struct GptEntry {
        std::array<std::uint8_t, 16> type;
        std::uint64_t first;
        // The last sector belongs to the partition, so its length is last - first + 1 sectors.
        std::uint64_t last;
    };
    // Writes the array first and the header after it, because the header holds a checksum of the
    // array and then one of itself. Any later change to either leaves a checksum that no longer
    // matches, which the damage tests use.
    void gpt(std::uint32_t sector, std::uint64_t header_lba, std::uint64_t array_lba,
             const std::vector<GptEntry>& entries, std::uint32_t count = 128) {
        const std::uint64_t array = array_lba * sector;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            for (std::size_t b = 0; b < 16; ++b) {
                put(array + i * 128 + b, entries[i].type[b], 1);
            }
            put(array + i * 128 + 32, entries[i].first, 8);
            put(array + i * 128 + 40, entries[i].last, 8);
        }
        const std::uint64_t header = header_lba * sector;
        put_text(header, "EFI PART");
        put(header + 8, 0x00010000, 4);
        put(header + 12, 92, 4);
        put(header + 24, header_lba, 8);
        put(header + 72, array_lba, 8);
        put(header + 80, count, 4);
        put(header + 84, 128, 4);
        // The checksum covers all count entries, the unused ones too. 128 entries of 128 bytes are
        // 16,384 bytes, or 32 sectors of 512, and must fit in the image.
        const auto array_bytes = std::span(bytes_).subspan(array, std::uint64_t{count} * 128);
        put(header + 88, partitions::crc32(array_bytes), 4);
        // The header's checksum is taken with its own field set to zero. It comes last, as the 92
        // bytes it covers include the array checksum at 88.
        put(header + 16, 0, 4);
        put(header + 16, partitions::crc32(std::span(bytes_).subspan(header, 92)), 4);
    }
    // A single entry of type 0xEE from sector 1 on, which marks the disk as one described by a
    // GPT.
    void protective_mbr() { mbr_entry(0, 0, 0xEE, 1, 0xFFFFFFFF); }

    std::shared_ptr<BlockSource> source() const { return bytes_source(bytes_); }
    std::vector<std::byte>& bytes() { return bytes_; }

private:
    std::vector<std::byte> bytes_;
};

constexpr std::array<std::uint8_t, 16> BASIC_DATA = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                                     0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
constexpr std::array<std::uint8_t, 16> ODD_TYPE = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

PartitionTable table_of(const Disk& disk) {
    // The source is a temporary that lives until the call returns, which is long enough for the
    // table to be read.
    return read_partition_table(*disk.source());
}

std::vector<unsigned> numbers(const PartitionTable& table) {
    std::vector<unsigned> result;
    for (const auto& partition : table.partitions) {
        result.push_back(partition.number);
    }
    return result;
}

TEST(Partitions, MbrListsPrimariesAndTheLogicalChainWithTheirFileSystems) {
    Disk disk(8 * MiB);
    disk.mbr_entry(0, 0, 0x07, 2048, 2048);  // 1: NTFS at 1 MiB
    disk.mbr_entry(0, 1, 0x0C, 4096, 2048);  // 2: FAT32 at 2 MiB
    disk.mbr_entry(0, 2, 0x0F, 6144, 10240); // extended from 3 MiB
    disk.ntfs_boot(2048 * 512);
    disk.fat32_boot(4096 * 512, "CAMERA     ");
    // First logical: record at 6144, partition 63 sectors after it; link to the next record at +4096.
    disk.mbr_entry(6144 * 512, 0, 0x07, 63, 1000);
    // A link counts from the start of the extended partition: 6144 + 4096 = 10240, where the next
    // record is written below.
    disk.mbr_entry(6144 * 512, 1, 0x05, 4096, 2048);
    disk.ntfs_boot((6144 + 63) * 512);
    disk.mbr_entry((6144 + 4096) * 512, 0, 0x83, 63, 1000);

    const PartitionTable table = table_of(disk);
    EXPECT_EQ(table.scheme, PartitionScheme::mbr);
    // front() is evaluated when the check fails, and then there is a warning to show.
    EXPECT_TRUE(table.warnings.empty()) << table.warnings.front();
    // Logical partitions are numbered from 5 however few primaries there are. The extended
    // partition in slot 2 is a container and is not listed.
    ASSERT_EQ(numbers(table), (std::vector<unsigned>{1, 2, 5, 6}));
    EXPECT_EQ(table.partitions[0].start_bytes, 1 * MiB);
    EXPECT_EQ(table.partitions[0].length_bytes, 1 * MiB);
    EXPECT_EQ(table.partitions[0].type, "0x07 NTFS/exFAT");
    EXPECT_EQ(table.partitions[0].file_system, FileSystem::ntfs);
    EXPECT_EQ(table.partitions[1].file_system, FileSystem::fat32);
    EXPECT_EQ(table.partitions[1].label, "CAMERA");
    EXPECT_EQ(table.partitions[2].start_bytes, (6144 + 63) * 512U);
    EXPECT_EQ(table.partitions[2].file_system, FileSystem::ntfs);
    // This partition counts from its own record: 10240 + 63, not 6144 + 63.
    EXPECT_EQ(table.partitions[3].start_bytes, (6144 + 4096 + 63) * 512U);
    EXPECT_EQ(table.partitions[3].type, "0x83 Linux");
    EXPECT_EQ(table.partitions[3].file_system, FileSystem::unknown);
    // The Linux partition has no file system the scan knows, which leaves the two NTFS ones and
    // the FAT32 one.
    EXPECT_EQ(supported_partitions(table).size(), 3U);
}

// A partition whose boot sector was wiped is still named by the backup copy its formatter left: FAT32's at
// sector 6 (its label too), exFAT's boot region at sector 12. A copy whose own sector size would put it
// elsewhere is not taken.
TEST(Partitions, DamagedBootSectorsAreNamedByTheirBackupCopies) {
    Disk disk(8 * MiB);
    disk.mbr_entry(0, 0, 0x0C, 2048, 2048); // 1: FAT32, boot sector wiped, backup at sector 6
    disk.mbr_entry(0, 1, 0x07, 4096, 2048); // 2: exFAT, boot sector wiped, backup region at sector 12
    disk.mbr_entry(0, 2, 0x0C, 6144, 2048); // 3: a FAT32 copy at sector 6 that says its sectors are 4096
    disk.fat32_boot((2048 + 6) * 512, "CAMERA     ");
    disk.put_text((4096 + 12) * 512 + 3, "EXFAT   ");
    // The exFAT sector size is stored as a power of two: 9 means 512 bytes, which agrees with a
    // backup at sector 12 of 512.
    disk.put((4096 + 12) * 512 + 108, 9, 1);
    disk.boot_mark((4096 + 12) * 512);
    disk.fat32_boot((6144 + 6) * 512, "ELSEWHERE  ");
    // Must follow fat32_boot, which writes 512 here. With sectors of 4096 the backup would lie at
    // 6 * 4096 = 24576 bytes, but this copy lies at 3072.
    disk.put((6144 + 6) * 512 + 11, 4096, 2);

    const PartitionTable table = table_of(disk);
    ASSERT_EQ(numbers(table), (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(table.partitions[0].file_system, FileSystem::fat32);
    EXPECT_EQ(table.partitions[0].label, "CAMERA");
    EXPECT_EQ(table.partitions[1].file_system, FileSystem::exfat);
    EXPECT_EQ(table.partitions[2].file_system, FileSystem::unknown);
}

TEST(Partitions, VolumeImagesAndSectorsWithoutATableHaveNone) {
    Disk volume(MiB);
    volume.ntfs_boot(0);
    volume.mbr_entry(0, 0, 0x07, 2048, 2048); // bytes of the boot code that look like an entry
    volume.ntfs_boot(0);
    EXPECT_EQ(table_of(volume).scheme, PartitionScheme::none);

    Disk unmarked(MiB);
    EXPECT_EQ(table_of(unmarked).scheme, PartitionScheme::none);

    Disk boot_code(MiB);
    boot_code.boot_mark(0);
    boot_code.put(446, 0x33, 1); // a status byte no table has
    boot_code.put(446 + 4, 0x07, 1);
    // With a type and a length set, the entry looks used, and the odd status byte is what speaks
    // against a table.
    boot_code.put(446 + 12, 100, 4);
    EXPECT_EQ(table_of(boot_code).scheme, PartitionScheme::none);

    // Less than one sector gives no table, and no exception.
    EXPECT_EQ(read_partition_table(*bytes_source(std::vector<std::byte>(100))).scheme, PartitionScheme::none);
}

TEST(Partitions, DamagedMbrChainsEndWithAWarning) {
    struct Case {
        const char* name;
        std::function<void(Disk&)> damage;
        std::vector<unsigned> listed;
        std::string warning;
    };
    // Links count from sector 2048, where the extended partition starts. A link of 0 therefore
    // leads back to the first record, and 100000 leads to sector 102048 of an image with 8192. The
    // torn record loses its mark, so partition 6 inside it is not listed either.
    const std::vector<Case> cases = {
        {"loop",
         [](Disk& d) { d.mbr_entry(4096 * 512, 1, 0x05, 0, 1); },
         {5, 6},
         "The chain of logical partitions loops back to sector 2048: the partitions after it are not "
         "listed."},
        {"record past the end",
         [](Disk& d) { d.mbr_entry(4096 * 512, 1, 0x05, 100000, 1); },
         {5, 6},
         "The extended boot record at sector 102048 lies past the end of the image: the partitions after it "
         "are "
         "not listed."},
        {"torn record",
         [](Disk& d) { d.put(4096 * 512 + 510, 0, 2); },
         {5},
         "The extended boot record at sector 4096 is damaged (it lacks the boot signature): the partitions "
         "after "
         "it are not listed."},
    };
    for (const Case& c : cases) {
        Disk disk(4 * MiB);
        // The chain before the damage: the record at 2048 holds partition 5 and a link to 2048 +
        // 2048 = 4096, and the record there holds partition 6 and no link.
        disk.mbr_entry(0, 0, 0x05, 2048, 4096);
        disk.mbr_entry(2048 * 512, 0, 0x07, 1, 100);
        disk.mbr_entry(2048 * 512, 1, 0x05, 2048, 100);
        disk.mbr_entry(4096 * 512, 0, 0x07, 1, 100);
        // Comes last, because mbr_entry would restore the boot mark that one of the cases clears.
        c.damage(disk);
        const PartitionTable table = table_of(disk);
        EXPECT_EQ(numbers(table), c.listed) << c.name;
        ASSERT_EQ(table.warnings.size(), 1U) << c.name;
        EXPECT_EQ(table.warnings[0], c.warning) << c.name;
    }
}

TEST(Partitions, OverlapsAndPartitionsPastTheEndAreWarnedAbout) {
    Disk disk(4 * MiB);
    disk.mbr_entry(0, 0, 0x07, 2048, 4096); // 1 MiB .. 3 MiB
    disk.mbr_entry(0, 1, 0x07, 4096, 4096); // 2 MiB .. 4 MiB: overlaps 1
    disk.mbr_entry(0, 2, 0x07, 6144, 4096); // 3 MiB .. 5 MiB: past the end, overlaps 2
    disk.mbr_entry(0, 3, 0x07, 20000, 100); // beyond the image
    const PartitionTable table = table_of(disk);
    // Warnings about the end of the image come before those about overlaps. Partition 1 ends at
    // sector 6144, where partition 3 begins, and partitions that merely touch do not overlap.
    EXPECT_EQ(table.warnings,
              (std::vector<std::string>{
                  "Partition 3 ends past the end of the image (4,194,304 bytes): what lies beyond "
                  "it cannot be read.",
                  "Partition 4 begins past the end of the image: none of it can be read.",
                  "Partitions 1 and 2 overlap: a scan of either may show the other's files.",
                  "Partitions 2 and 3 overlap: a scan of either may show the other's files.",
              }));
}

TEST(Partitions, GptIsReadWithEitherSectorSize) {
    for (const std::uint32_t sector : {512U, 4096U}) {
        Disk disk(8 * MiB);
        disk.protective_mbr();
        // The sector numbers change with the sector size and the bytes stay put: the first
        // partition is 2048 to 6143 with 512-byte sectors and 256 to 767 with 4096-byte ones.
        disk.gpt(sector, 1, 2,
                 {{BASIC_DATA, MiB / sector, 3 * MiB / sector - 1},
                  {},
                  {ODD_TYPE, 3 * MiB / sector, 4 * MiB / sector - 1}});
        disk.ntfs_boot(MiB);
        const PartitionTable table = table_of(disk);
        EXPECT_EQ(table.scheme, PartitionScheme::gpt);
        EXPECT_EQ(table.sector_bytes, sector);
        // No backup header was written at the end of this disk, and that draws no warning while
        // the primary one is good.
        EXPECT_TRUE(table.warnings.empty());
        // The empty second entry keeps its number, so the third one is partition 3 and not 2.
        ASSERT_EQ(numbers(table), (std::vector<unsigned>{1, 3})) << sector;
        EXPECT_EQ(table.partitions[0].type, "Microsoft basic data");
        EXPECT_EQ(table.partitions[0].start_bytes, MiB);
        EXPECT_EQ(table.partitions[0].length_bytes, 2 * MiB);
        EXPECT_EQ(table.partitions[0].file_system, FileSystem::ntfs);
        // A type without a name is shown as its GUID. The first three groups come out with their
        // bytes reversed and the last two as stored: 1, 2, 3, 4 gives 04030201, while 9, 10 gives
        // 090A.
        EXPECT_EQ(table.partitions[1].type, "04030201-0605-0807-090A-0B0C0D0E0F10");
    }
}

TEST(Partitions, DamagedGptHeadersFallBackToTheBackupOrSaySo) {
    const std::uint64_t size = 4 * MiB;
    const std::uint64_t last_lba = size / 512 - 1;
    auto make = [&] {
        Disk disk(size);
        disk.protective_mbr();
        disk.gpt(512, 1, 2, {{BASIC_DATA, 2048, 4095}});
        // The backup header sits in the last sector, 8191, and its array takes the 32 sectors
        // before it, 8159 to 8190.
        disk.gpt(512, last_lba, last_lba - 32, {{BASIC_DATA, 2048, 4095}});
        return disk;
    };
    Disk healthy = make();
    EXPECT_TRUE(table_of(healthy).warnings.empty());

    Disk torn_header = make();
    torn_header.put(512 + 40, 7, 1); // the header's checksum no longer matches
    Disk torn_array = make();
    // Byte 60 lies after the first entry's type and sector numbers, so the entry still reads the
    // same and the checksum is what shows the damage.
    torn_array.put(2 * 512 + 60, 7, 1); // the array's checksum no longer matches
    for (Disk* disk : {&torn_header, &torn_array}) {
        const PartitionTable table = table_of(*disk);
        EXPECT_EQ(numbers(table), std::vector<unsigned>{1});
        EXPECT_EQ(table.warnings,
                  std::vector<std::string>{
                      "The primary GPT header is damaged: the backup copy at the end of the disk was used."});
    }

    Disk both = make();
    both.put(512 + 40, 7, 1);
    both.put(last_lba * 512 + 40, 7, 1);
    const PartitionTable none = table_of(both);
    // The disk is still reported as GPT, so the caller can tell a damaged table from a disk
    // without one.
    EXPECT_EQ(none.scheme, PartitionScheme::gpt);
    EXPECT_TRUE(none.partitions.empty());
    EXPECT_EQ(none.warnings,
              std::vector<std::string>{"Both copies of the GPT header are damaged (they fail their "
                                       "checksums or lie outside the image): the partitions cannot be "
                                       "listed."});

    Disk huge_count(size);
    huge_count.protective_mbr();
    huge_count.gpt(512, 1, 2, {{BASIC_DATA, 2048, 4095}}, 4);
    // The new count also breaks the header's checksum, and there is no backup to turn to. The
    // array it claims would be about 550 GB, so it must be refused and not read.
    huge_count.put(512 + 80, 0xFFFFFFFF, 4); // claims four billion entries
    EXPECT_TRUE(table_of(huge_count).partitions.empty());
}

TEST(Partitions, ARegionReadsItsWindowAndEndsWhereTheSourceEnds) {
    std::vector<std::byte> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each byte holds its own position, so a value read back tells where it came from.
        data[i] = static_cast<std::byte>(i);
    }
    const auto base = bytes_source(data);
    RegionSource region(base, 10, 20);
    EXPECT_EQ(region.size(), 20U);
    // Byte 15 of the region is byte 25 of the base. Five bytes are left in the window, up to 29,
    // and the other five come back as zeros.
    const auto bytes = region.read_at(15, 10);
    EXPECT_EQ(std::to_integer<int>(bytes[0]), 25);
    EXPECT_EQ(std::to_integer<int>(bytes[4]), 29);
    EXPECT_EQ(std::to_integer<int>(bytes[5]), 0); // past the region, not the base's next byte

    // A window is cut to what the source has: 10 bytes are left from 90 on, and none from 200 on.
    EXPECT_EQ(RegionSource(base, 90, 50).size(), 10U);
    EXPECT_EQ(RegionSource(base, 200, 50).size(), 0U);
    EXPECT_THROW(region.read_at(std::uint64_t{1} << 63, 1), std::invalid_argument);
}

TEST(Partitions, ARegionPassesOnWhatItsSourceKnowsToBeZerosWithinTheWindow) {
    // 100 bytes whose last 60 are a hole the source knows of.
    class Sparse final : public BlockSource {
    public:
        void read_into(std::uint64_t /*offset*/, std::span<std::byte> out) override {
            std::fill(out.begin(), out.end(), std::byte{0});
        }
        [[nodiscard]] std::uint64_t size() const override { return 100; }
        // Returns how many bytes from the offset on are known to be zeros, at most limit. Zero
        // means there is data there or nothing is known.
        [[nodiscard]] std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override {
            return offset >= 40 && offset < 100 ? std::min(limit, 100 - offset) : 0;
        }
    };
    RegionSource region(std::make_shared<Sparse>(), 30, 50); // bytes 30 to 80 of the source
    EXPECT_EQ(region.known_zeros(5, 100), 0U);               // byte 35: data
    // Byte 15 of the region is byte 45 of the source, which knows of 55 zeros there. The window
    // has 50 - 15 = 35 bytes left, so the answer is cut to that.
    EXPECT_EQ(region.known_zeros(15, 100), 35U);             // byte 45 to the window's end, not the source's
    EXPECT_EQ(region.known_zeros(15, 10), 10U);
    // Byte 80 of the source is in the hole, but the region ends before it and must not speak for
    // it.
    EXPECT_EQ(region.known_zeros(50, 100), 0U); // past the window
}

TEST(Partitions, APartitionVolumeSaysWhichPartitionItIs) {
    Disk disk(4 * MiB);
    // Slot 0 stays empty, so the one partition listed is number 2, though it is at index 0 in the
    // list.
    disk.mbr_entry(0, 1, 0x07, 2048, 2048);
    disk.ntfs_boot(MiB);
    const ImageVolume image{
        VolumeInfo{.letter = "Q", .label = "disk.img", .size_bytes = 4 * MiB, .device_path = "/x/disk.img"},
        disk.source()};
    const PartitionTable table = read_partition_table(*image.source);
    const ImageVolume inside = partition_volume(image, table.partitions.at(0));
    EXPECT_EQ(inside.volume.label, "disk.img, partition 2");
    EXPECT_EQ(inside.volume.file_system, FileSystem::ntfs);
    EXPECT_TRUE(inside.volume.supported);
    // The size is that of the partition, 2048 * 512 bytes, and not the 4 MiB of the image.
    EXPECT_EQ(inside.volume.size_bytes, MiB);
    // The path stays that of the image file, as the partition has none of its own.
    EXPECT_EQ(inside.volume.device_path, "/x/disk.img");
    // Byte 0 of the new source is the partition's first byte, so the signature is found at 3 as on
    // a whole volume.
    EXPECT_TRUE(bytes_equal(inside.source->read_at(0, 16), 3, "NTFS    "));
}

} // namespace
} // namespace quillmere
