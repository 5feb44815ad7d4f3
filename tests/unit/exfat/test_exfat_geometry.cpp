// The lowest layer of the exFAT reader: the boot sector's checks, FAT chains, the allocation bitmap and
// timestamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "quillmere/exfat/internal.hpp"
#include "support/exfat_builder.hpp"

namespace quillmere::exfat {
namespace {

using namespace testkit;
using namespace std::chrono;

std::string boot_error(Bytes image) {
    BytesSource source(std::move(image));
    try {
        (void)parse_boot(source);
        return "";
    } catch (const ExfatError& error) {
        return error.what();
    }
}

TEST(ExfatBoot, ReadsTheGeometryOfAWrittenVolume) {
    VolumeBuilder builder;
    auto source = builder.source();
    const ExfatGeometry geometry = parse_boot(*source);
    EXPECT_EQ(geometry, builder.geometry());
    EXPECT_EQ(geometry.cluster_size(), 4096u);
    EXPECT_EQ(geometry.cluster_count, 256u);
    EXPECT_EQ(geometry.volume_size, source->size());
}

TEST(ExfatBoot, RefusesWhatIsNotUsableExfat) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint64_t value;
        std::size_t width;
        const char* error;
    };
    const Case cases[] = {
        {"NTFS name", 3, 0x202020205346544EULL, 8, "This is not an exFAT volume."},
        {"no end signature", 510, 0, 2,
         "The exFAT boot sector has no end signature, so the volume may be damaged."},
        {"sector shift 8", 108, 8, 1, "The exFAT boot sector gives an impossible sector or cluster size."},
        {"sector shift 13", 108, 13, 1, "The exFAT boot sector gives an impossible sector or cluster size."},
        {"clusters of 64 MiB", 109, 17, 1,
         "The exFAT boot sector gives an impossible sector or cluster size."},
        {"no clusters", 92, 0, 4, "The exFAT boot sector points at a root folder outside the volume."},
        {"root cluster 1", 96, 1, 4, "The exFAT boot sector points at a root folder outside the volume."},
        {"root past the heap", 96, 258, 4,
         "The exFAT boot sector points at a root folder outside the volume."},
        {"FAT offset 0", 80, 0, 4, "The exFAT boot sector describes a layout that cannot be right."},
        {"heap before the FAT", 88, 8, 4, "The exFAT boot sector describes a layout that cannot be right."},
        {"FAT too short", 84, 1, 4, "The exFAT boot sector describes a layout that cannot be right."},
    };
    for (const Case& c : cases) {
        VolumeBuilder builder;
        put_le(builder.image(), c.offset, c.value, c.width);
        EXPECT_EQ(boot_error(builder.image()), c.error) << c.what;
    }
    EXPECT_EQ(boot_error(Bytes(100)), "This is not an exFAT volume.");
}

constexpr std::size_t SECTOR = 512;
constexpr std::size_t REGION_SECTORS = 12;

// Writes the checksum sector (the twelfth) of the boot region that starts at sector `first`.
void seal_region(Bytes& image, std::size_t first) {
    const std::size_t start = first * SECTOR;
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 11 * SECTOR; ++i) {
        if (i != 106 && i != 107 && i != 112) {
            sum = ((sum & 1U) != 0 ? 0x80000000U : 0U) + (sum >> 1U) +
                  std::to_integer<std::uint32_t>(image[start + i]);
        }
    }
    for (std::size_t at = 0; at < SECTOR; at += 4) {
        put_le(image, start + 11 * SECTOR + at, sum, 4);
    }
}

// The main boot region failing its checks (a wiped boot sector, or a field changed under its checksum)
// gives way to the backup region from sector 12 when that passes; without a usable backup, a main region
// whose boot sector is sound is still read, and one whose boot sector is gone is refused.
TEST(ExfatBoot, FallsBackToTheBackupBootRegionWhenTheMainOneFailsItsChecks) {
    VolumeBuilder builder(Layout{.fat_sector = 2 * REGION_SECTORS});
    Bytes sealed = builder.image();
    std::copy(sealed.begin(), sealed.begin() + 11 * SECTOR, sealed.begin() + REGION_SECTORS * SECTOR);
    seal_region(sealed, 0);
    seal_region(sealed, REGION_SECTORS);
    const ExfatGeometry sound = [&] {
        BytesSource source(sealed);
        return parse_boot(source);
    }();
    EXPECT_EQ(sound, builder.geometry());

    Bytes wiped = sealed;
    std::fill(wiped.begin(), wiped.begin() + SECTOR, std::byte{0});
    Bytes altered = sealed;
    put_le(altered, 92, 200, 4); // fewer clusters than the checksum was made for
    for (const Bytes& damaged : {wiped, altered}) {
        BytesSource source(damaged);
        ExfatGeometry expected = builder.geometry();
        expected.backup_used = true;
        EXPECT_EQ(parse_boot(source), expected);
        EXPECT_EQ(scan(source, no_progress, never_cancel).stats.warnings,
                  std::vector<std::string>{std::string(BACKUP_BOOT_WARNING)});
    }

    Bytes no_backup = altered;
    put_le(no_backup, (REGION_SECTORS + 11) * SECTOR, 1, 4); // the backup's checksum no longer holds
    BytesSource main_only(no_backup);
    EXPECT_FALSE(parse_boot(main_only).backup_used);
    EXPECT_EQ(parse_boot(main_only).cluster_count, 200u);
    std::fill(no_backup.begin(), no_backup.begin() + SECTOR, std::byte{0});
    EXPECT_EQ(boot_error(no_backup), "This is not an exFAT volume.");
}

TEST(ExfatBoot, AcceptsClustersOf32MiBAndAHeapOneClusterShort) {
    VolumeBuilder builder;
    Bytes image = builder.image();
    put_le(image, 109, 16, 1); // 9 + 16: 32 MiB clusters; the heap now runs far past the image
    EXPECT_EQ(boot_error(image), "The exFAT volume is larger than what can be read here.");

    Bytes one_short = builder.image();
    one_short.resize(one_short.size() - 4096);
    EXPECT_EQ(boot_error(one_short), "");
    Bytes two_short = builder.image();
    two_short.resize(two_short.size() - 2 * 4096);
    EXPECT_EQ(boot_error(two_short), "The exFAT volume is larger than what can be read here.");

    // A volume of one 32 MiB cluster whose source ends right after the boot area is within one cluster.
    Bytes big = builder.image();
    put_le(big, 109, 16, 1);
    put_le(big, 92, 1, 4);
    put_le(big, 96, 2, 4);
    EXPECT_EQ(boot_error(big), "");
}

TEST(ExfatFat, FollowsChainsAndStopsAtEndsLoopsLimitsAndStrayValues) {
    VolumeBuilder builder;
    builder.chain({10, 11, 20, 21});
    builder.set_fat(30, 31);
    builder.set_fat(31, 30);   // a loop
    builder.set_fat(40, 5000); // outside the volume
    builder.set_fat(50, 0);
    auto source = builder.source();
    const ExfatGeometry geometry = parse_boot(*source);
    using Chain = std::vector<std::uint64_t>;
    EXPECT_EQ(cluster_chain(*source, geometry, 10, 100), (Chain{10, 11, 20, 21}));
    EXPECT_EQ(cluster_chain(*source, geometry, 10, 3), (Chain{10, 11, 20}));
    EXPECT_EQ(cluster_chain(*source, geometry, 30, 100), (Chain{30, 31}));
    EXPECT_EQ(cluster_chain(*source, geometry, 40, 100), (Chain{40}));
    EXPECT_EQ(cluster_chain(*source, geometry, 50, 100), (Chain{50}));
    EXPECT_EQ(cluster_chain(*source, geometry, 1, 100), Chain{});
    EXPECT_EQ(fat_entry(*source, geometry, 21), FAT_END);
    EXPECT_EQ(runs_of({10, 11, 20, 21, 22, 5}), (std::vector<ClusterRun>{{10, 2}, {20, 3}, {5, 1}}));
}

TEST(ExfatFat, KeepsAtMostTheAllowedNumberOfBlocks) {
    VolumeBuilder builder(Layout{.cluster_count = 256});
    auto source = builder.source();
    const ExfatGeometry geometry = parse_boot(*source);
    // Lookups far past the FAT read zeros (past the source) but each costs one cached block.
    for (std::uint64_t block = 0; block < FAT_BLOCKS_KEPT + 3; ++block) {
        (void)fat_entry(*source, geometry, block * (FAT_BLOCK / 4));
        EXPECT_LE(geometry.fat_cache.blocks.size(), FAT_BLOCKS_KEPT);
    }
    EXPECT_EQ(geometry.fat_cache.blocks.size(), 3u);
}

TEST(ExfatBitmap, ReadsTheBitmapAndTestsBits) {
    VolumeBuilder builder;
    builder.set_used(10, 3);
    auto source = builder.source();
    const ExfatGeometry geometry = parse_boot(*source);
    const auto bitmap = read_bitmap(*source, geometry);
    EXPECT_EQ(bitmap.size(), 32u);
    EXPECT_FALSE(is_free(bitmap, builder.root()));
    EXPECT_TRUE(is_free(bitmap, 9));
    EXPECT_FALSE(is_free(bitmap, 10));
    EXPECT_FALSE(is_free(bitmap, 12));
    EXPECT_TRUE(is_free(bitmap, 13));
    EXPECT_EQ(count_in_use(bitmap, 8, 20), 3u);
    EXPECT_EQ(count_in_use(bitmap, 2, 256), 5u); // bitmap, root and the three
}

TEST(ExfatBitmap, ReadsABitmapWithoutAChainAsTheRunFromItsFirstCluster) {
    // 40,000 clusters of 512 bytes: the bitmap takes ten clusters.
    VolumeBuilder builder(Layout{.sector_shift = 9, .cluster_shift = 0, .cluster_count = 40000});
    for (std::uint32_t c = 2; c < 12; ++c) {
        builder.set_fat(c, 0);
    }
    builder.set_used(39990, 1);
    auto source = builder.source();
    const auto bitmap = read_bitmap(*source, parse_boot(*source));
    EXPECT_EQ(bitmap.size(), 5000u);
    EXPECT_FALSE(is_free(bitmap, 39990));
    EXPECT_TRUE(is_free(bitmap, 39991));
}

TEST(ExfatBitmap, RefusesABitmapEntryThatDoesNotFitTheVolume) {
    struct Case {
        const char* what;
        std::size_t field;
        std::uint64_t value;
        std::size_t width;
        const char* error;
    };
    const Case cases[] = {
        {"first cluster outside", 20, 300, 4, "The exFAT allocation bitmap entry does not fit this volume."},
        {"shorter than the volume needs", 24, 31, 8,
         "The exFAT allocation bitmap entry does not fit this volume."},
        {"larger than the volume", 24, 2000000, 8,
         "The exFAT allocation bitmap runs past the end of the volume."},
        {"no bitmap entry", 0, 0x83, 1, "The exFAT allocation bitmap was not found in the root folder."},
    };
    for (const Case& c : cases) {
        VolumeBuilder builder;
        const std::uint64_t entry = builder.geometry().cluster_offset(builder.root());
        put_le(builder.image(), static_cast<std::size_t>(entry + c.field), c.value, c.width);
        builder.set_fat(2, 0); // no chain: the length alone decides how far the bitmap reaches
        auto source = builder.source();
        const ExfatGeometry geometry = parse_boot(*source);
        try {
            (void)read_bitmap(*source, geometry);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const ExfatError& error) {
            EXPECT_STREQ(error.what(), c.error) << c.what;
        }
    }
}

TEST(ExfatTime, DecodesStampsOffsetsAndHundredths) {
    const std::uint32_t two_pm = testkit::timestamp(2024, 6, 1, 14, 0, 0);
    const DateTime utc_two_pm = sys_days{year{2024} / 6 / 1} + hours{14};
    EXPECT_EQ(exfat_datetime(0), std::nullopt);
    EXPECT_EQ(exfat_datetime(two_pm, 0, 0x80), utc_two_pm);
    EXPECT_EQ(exfat_datetime(two_pm, 0, 0x88), utc_two_pm - hours{2});
    EXPECT_EQ(exfat_datetime(two_pm, 0, 0xFC), utc_two_pm + hours{1});
    EXPECT_EQ(exfat_datetime(two_pm, 250, 0x80), utc_two_pm + milliseconds{1990});
    EXPECT_EQ(exfat_datetime(two_pm | 30U, 0, 0x80), utc_two_pm + seconds{59});
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 2, 30, 1, 0, 0), 0, 0x80), std::nullopt);
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 13, 1, 1, 0, 0), 0, 0x80), std::nullopt);
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 1, 1, 24, 0, 0), 0, 0x80), std::nullopt);
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 1, 1, 1, 60, 0), 0, 0x80), std::nullopt);
    // Without an offset the local zone applies: some time on the right day, give or take the zone.
    const auto local = exfat_datetime(two_pm, 0, 0);
    ASSERT_TRUE(local.has_value());
    EXPECT_LE(std::chrono::abs(*local - utc_two_pm), hours{15});
}

// Without an offset the stamp is read under this computer's zone rules, daylight saving by the date. The
// zone is set through TZ with POSIX rules, which only the C library of the native build reads.
#ifndef _WIN32
TEST(ExfatTime, ReadsAStampWithoutOffsetInTheLocalZone) {
    const char* const before = std::getenv("TZ"); // NOLINT(concurrency-mt-unsafe): one thread
    const std::string kept = before != nullptr ? before : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); // NOLINT(concurrency-mt-unsafe)
    tzset();
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 6, 1, 14, 0, 0), 0, 0),
              DateTime{sys_days{year{2024} / 6 / 1} + hours{12}});
    EXPECT_EQ(exfat_datetime(testkit::timestamp(2024, 1, 15, 14, 0, 0), 0, 0),
              DateTime{sys_days{year{2024} / 1 / 15} + hours{13}});
    if (before != nullptr) {
        setenv("TZ", kept.c_str(), 1); // NOLINT(concurrency-mt-unsafe)
    } else {
        unsetenv("TZ"); // NOLINT(concurrency-mt-unsafe)
    }
    tzset();
}
#endif

} // namespace
} // namespace quillmere::exfat
