// The boot sector and the allocation table: every refusal of parse_boot, masked entries, bounded chains,
// the block cache, free counts and the free map.
#include <gtest/gtest.h>

#include "quillmere/fat32/internal.hpp"
#include "support/fat32_builder.hpp"

namespace quillmere::fat32 {
namespace {

using namespace testkit;

// Counts the reads that reach the source.
class CountingSource final : public BlockSource {
public:
    explicit CountingSource(std::shared_ptr<BlockSource> inner) : inner_(std::move(inner)) {}
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        // The count goes up before the read is passed on, so a read that throws is counted as
        // well, and a long read counts once.
        ++reads;
        inner_->read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }
    // Parsing the boot sector already adds to this, so the tests compare it with a value taken
    // just before the step they measure.
    int reads = 0;

private:
    std::shared_ptr<BlockSource> inner_;
};

// A volume that parses gives "accepted", so a missing refusal shows up as a plain text mismatch.
// Only Fat32Error is turned into text; another exception would fail the test. A size, if given,
// limits how much of the image the source offers.
std::string refusal(const Fat32Builder& builder, std::optional<std::uint64_t> size = std::nullopt) {
    try {
        (void)parse_boot(*builder.source(size));
    } catch (const Fat32Error& error) {
        return error.what();
    }
    return "accepted";
}

// One change to the boot sector: value is written at offset over width bytes. The message is only
// the middle of the sentence, as the test adds the common beginning and the full stop.
struct BootCase {
    std::string label;
    std::size_t offset;
    std::uint64_t value;
    std::size_t width;
    std::string message;
};

TEST(Fat32Boot, RefusesEachImpossibleFieldWithItsSentence) {
    // The clusters run from 2 to 1001, so 1002 is the first number outside. Sector sizes are
    // printed with a thousands comma, while cluster numbers are printed without one.
    const std::vector<BootCase> cases = {
        {"signature", 510, 0, 2, "the boot sector signature is missing"},
        {"sector size", 11, 3, 2, "3 bytes per sector is not a valid value"},
        {"sector size with commas", 11, 4095, 2, "4,095 bytes per sector is not a valid value"},
        {"cluster size 0", 13, 0, 1, "0 sectors per cluster is not a valid value"},
        {"cluster size 3", 13, 3, 1, "3 sectors per cluster is not a valid value"},
        {"no reserved sectors", 14, 0, 2, "it has no reserved sectors or no allocation table"},
        {"no FAT", 16, 0, 1, "it has no reserved sectors or no allocation table"},
        {"FAT16 root", 17, 512, 2, "it has a fixed root directory, which means FAT12 or FAT16"},
        {"FAT16 size", 22, 9, 2, "it has a fixed root directory, which means FAT12 or FAT16"},
        {"FAT size 0", 36, 0, 4, "the 32-bit allocation table size is 0"},
        {"version", 42, 1, 2, "file system version 1 is not known"},
        {"tables too big", 36, 0x00FFFFFF, 4, "the allocation tables do not fit inside the volume"},
        {"FAT too small", 36, 1, 4, "the allocation table is too small for the volume"},
        {"root outside", 44, 1002, 4, "the root directory cluster (1002) is outside the volume"},
        {"root 1", 44, 1, 4, "the root directory cluster (1) is outside the volume"},
    };
    for (const auto& item : cases) {
        // A fresh builder for each case keeps the patches from adding up, so each refusal is
        // caused by a single changed field.
        Fat32Builder builder;
        builder.patch_boot(item.offset, item.value, item.width);
        EXPECT_EQ(refusal(builder), "This is not a FAT32 volume: " + item.message + ".") << item.label;
    }
    EXPECT_EQ(refusal(Fat32Builder{}, 100), "This is not a FAT32 volume: the boot sector could not be read.");

    Fat32Builder no_data;
    const auto geometry = parse_boot(*no_data.source());
    // With 8 sectors per cluster and a total that ends 7 sectors after the data area begins, not
    // even one whole cluster fits. The start of the data area is read before the patches, while
    // the boot sector still parses.
    no_data.patch_boot(13, 8, 1);
    no_data.patch_boot(32, geometry.first_data_sector + 7, 4);
    EXPECT_EQ(refusal(no_data), "This is not a FAT32 volume: there is no room for data clusters.");
}

TEST(Fat32Boot, ReadsTheGeometryAndFallsBackToThe16BitTotal) {
    Fat32Builder builder;
    const auto geometry = parse_boot(*builder.source());
    EXPECT_EQ(geometry.total_clusters, 1000u);
    EXPECT_EQ(geometry.root_cluster, 2u);
    EXPECT_EQ(geometry.cluster_size(), 512u);
    EXPECT_EQ(geometry.cluster_offset(2), geometry.first_data_sector * 512);
    EXPECT_THROW((void)geometry.cluster_offset(1002), Fat32Error);

    const std::uint64_t total = geometry.total_sectors;
    // A zero in the 32-bit total at offset 32 sends the parser to the 16-bit one at offset 19.
    // That one is set 10 lower than the first total, so the result shows which field was used.
    builder.patch_boot(32, 0, 4);
    builder.patch_boot(19, total - 10, 2);
    EXPECT_EQ(parse_boot(*builder.source()).total_sectors, total - 10);
}

// A damaged boot sector gives way to the backup copy at sector 6, and the scan says so; a copy whose own
// sector size would put it elsewhere is not this volume's, and the first copy's reason stands.
TEST(Fat32Boot, ReadsThroughTheBackupCopyWhenTheBootSectorIsDamaged) {
    Fat32Builder builder;
    Bytes image = builder.image();
    constexpr std::size_t SECTOR = 512;
    constexpr std::size_t BACKUP = 6 * SECTOR;
    std::copy(image.begin(), image.begin() + SECTOR, image.begin() + BACKUP);
    const Fat32Geometry sound = parse_boot(*std::make_shared<BytesSource>(image));
    EXPECT_FALSE(sound.backup_used);

    // Only the first sector is wiped. The table and the data stay as they were, so the scan can go
    // on once the copy has supplied the geometry.
    std::fill(image.begin(), image.begin() + SECTOR, std::byte{0});
    BytesSource wiped(image);
    const Fat32Geometry backup = parse_boot(wiped);
    EXPECT_TRUE(backup.backup_used);
    EXPECT_EQ(backup.total_clusters, sound.total_clusters);
    EXPECT_EQ(backup.first_data_sector, sound.first_data_sector);
    EXPECT_EQ(scan(wiped, no_progress, never_cancel).stats.warnings,
              std::vector<std::string>{std::string(BACKUP_BOOT_WARNING)});

    // With sectors of 4096 bytes, sector 6 would begin at byte 24576, but this copy lies at 3072.
    put_le(image, BACKUP + 11, 4096, 2); // the copy now says its sectors are 4096 bytes: not at sector 6
    BytesSource elsewhere(image);
    try {
        (void)parse_boot(elsewhere);
        ADD_FAILURE() << "a copy at another sector size's offset was taken";
    } catch (const Fat32Error& error) {
        EXPECT_STREQ(error.what(), "This is not a FAT32 volume: the boot sector signature is missing.");
    }
}

TEST(Fat32Table, IgnoresTheTopFourBitsAndEndsChainsOnEveryKindOfDamage) {
    Fat32Builder builder;
    builder.set_fat(10, 0xF0000000); // free once masked
    builder.set_fat(20, 21);
    builder.set_fat(21, 22);
    builder.set_fat(22, 20); // a loop back to the first cluster
    builder.set_fat(30, 31);
    builder.set_fat(31, FAT_BAD);
    builder.set_fat(40, 41);
    builder.set_fat(41, 0x0FFFFFF8);
    // The link itself is dropped, so the chain from 50 holds just its first cluster.
    builder.set_fat(50, 5000); // points outside the volume
    const auto source = builder.source();
    const auto geometry = parse_boot(*source);

    EXPECT_TRUE(is_free(*source, geometry, 10));
    // The walk stops when the next link leads to a cluster it already has, so each cluster appears
    // once.
    EXPECT_EQ(cluster_chain(*source, geometry, 20), (std::vector<std::uint64_t>{20, 21, 22}));
    EXPECT_FALSE(chain_ends_cleanly(*source, geometry, cluster_chain(*source, geometry, 20)));
    EXPECT_EQ(cluster_chain(*source, geometry, 30), (std::vector<std::uint64_t>{30, 31}));
    EXPECT_FALSE(chain_ends_cleanly(*source, geometry, cluster_chain(*source, geometry, 30)));
    EXPECT_TRUE(chain_ends_cleanly(*source, geometry, cluster_chain(*source, geometry, 40)));
    EXPECT_EQ(cluster_chain(*source, geometry, 50), (std::vector<std::uint64_t>{50}));
    EXPECT_TRUE(cluster_chain(*source, geometry, 1002).empty());
    // The last argument caps the length: the chain has three clusters and only two come back.
    EXPECT_EQ(cluster_chain(*source, geometry, 20, nullptr, 2).size(), 2u);
    EXPECT_THROW((void)fat_entry(*source, geometry, 1002), Fat32Error);
    // Entries 0 and 1 exist in the table although no data cluster has those numbers, so reading
    // them is allowed.
    EXPECT_NO_THROW((void)fat_entry(*source, geometry, 1));
}

TEST(Fat32Table, CountsFreeClustersBlockWiseWithinTheVolume) {
    Fat32Builder builder({.clusters = 40000});
    builder.allocate(5, 16380); // straddles the first 64 KiB block of the table
    const auto source = builder.source();
    const auto geometry = parse_boot(*source);
    // A block holds 65536 / 4 = 16384 entries, so the range 16378 to 16387 covers the end of the
    // first block and the start of the second. Five of its ten clusters, 16380 to 16384, are in
    // use.
    EXPECT_EQ(count_free(*source, geometry, 16378, 10), 5u);
    EXPECT_EQ(count_free(*source, geometry, 5, 0), 0u);
    // 39990 + 12 - 1 = 40001 is the last cluster. One more would reach 40002, which must be
    // refused rather than cut short.
    EXPECT_EQ(count_free(*source, geometry, 39990, 12), 12u); // ends at total_clusters + 1
    try {
        (void)count_free(*source, geometry, 39990, 13);
        ADD_FAILURE() << "a range past the volume was counted";
    } catch (const Fat32Error& error) {
        EXPECT_STREQ(error.what(), "Clusters 39990 to 40002 are outside this volume.");
    }
    // A table cut short by the end of the image.
    const auto cut = builder.source(32 * 512 + 1000);
    // The geometry comes from the full image, so the functions expect a complete table. 1000 bytes
    // hold only 250 entries, while this range runs to cluster 1001.
    EXPECT_THROW((void)count_free(*cut, geometry, 2, 1000), Fat32Error);
    EXPECT_THROW((void)read_free_map(*cut, geometry), Fat32Error);
}

TEST(Fat32Table, EmptiesTheCacheAtTheSixtyFifthBlock) {
    Fat32Builder builder({.clusters = 65 * 16384});
    CountingSource source(builder.source());
    const auto geometry = parse_boot(source);
    FatCache cache;
    // Each step reads one entry from a different block of 16384, so 64 steps fill the cache
    // exactly.
    for (std::uint64_t block = 0; block < 64; ++block) {
        (void)fat_entry(source, geometry, block * 16384 + 2, &cache);
    }
    EXPECT_EQ(cache.size(), 64u);
    const int reads = source.reads;
    (void)fat_entry(source, geometry, 3, &cache); // block 0, cached
    EXPECT_EQ(source.reads, reads);
    (void)fat_entry(source, geometry, 64 * 16384 + 2, &cache);
    // The new block is the only one left: the cache is emptied as a whole instead of dropping a
    // single old block.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Fat32Table, BuildsTheFreeMapAndStopsWhenCancelledBeforeReading) {
    Fat32Builder builder({.clusters = 300000});
    builder.allocate(3, 200000);
    CountingSource source(builder.source());
    const auto geometry = parse_boot(source);
    const int before = source.reads;
    // Cancelling gives no map at all, not a partial one, and the check comes before the first
    // read.
    EXPECT_FALSE(read_free_map(source, geometry, [] { return true; }));
    EXPECT_EQ(source.reads, before);
    const auto map = read_free_map(source, geometry);
    ASSERT_TRUE(map);
    // The map has one bit per cluster number, including the unused 0 and 1, rounded up to whole
    // bytes: 300002 bits take 37501 bytes.
    EXPECT_EQ(map->size(), (300000u + 2 + 7) / 8);
    EXPECT_FALSE(map_says_free(*map, 2));
    EXPECT_TRUE(map_says_free(*map, 3));
    EXPECT_FALSE(map_says_free(*map, 200001));
    // 300001 is the last cluster, so this reads a bit in the map's final, partly used byte.
    EXPECT_TRUE(map_says_free(*map, 300001));
}

} // namespace
} // namespace quillmere::fat32
