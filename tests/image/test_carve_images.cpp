// Carving on volumes made by the real tools (NTFS, FAT32 and exFAT fixture images, the exFAT one quick-
// formatted): sample files written into the last free clusters that were never written, where no entry of
// the fixture lies, are carved from there, byte-exact and intact, beside everything the scan lists already;
// each file system's allocation map and cluster numbering must put them where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"
#include "support/temp_files.hpp"

namespace quillmere::deep {
namespace {

using Bytes = std::vector<std::byte>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(raw.size());
    std::memcpy(bytes.data(), raw.data(), raw.size());
    return bytes;
}

// The offset of the last run of `clusters` free clusters of the volume that were never written (all
// zeros): no deleted file of the fixture claims them.
std::optional<std::uint64_t> last_free_run(const FreeSpace& space, const Bytes& image,
                                           std::uint64_t clusters) {
    std::uint64_t run = 0;
    for (std::uint64_t index = space.cluster_count; index-- > 0;) {
        const std::uint64_t offset = space.heap_start + index * space.cluster_size;
        const auto first = image.begin() + static_cast<std::ptrdiff_t>(offset);
        const bool blank = offset + space.cluster_size <= image.size() &&
                           std::all_of(first, first + static_cast<std::ptrdiff_t>(space.cluster_size),
                                       [](std::byte value) { return value == std::byte{0}; });
        run = space.is_free_at(offset) && blank ? run + 1 : 0;
        if (run == clusters) {
            return offset;
        }
    }
    return std::nullopt;
}

struct Case {
    const char* image;
    FileSystem file_system;
};

class CarveImages : public ::testing::TestWithParam<Case> {};

// A fixture image with the photo and the document written into its last never-written free clusters.
struct Planted {
    Bytes image;
    Bytes photo;
    Bytes report;
    std::uint64_t photo_at = 0;
    std::uint64_t report_at = 0;
};

Planted planted(const Case& param) {
    Planted out;
    out.image = read_file(std::string(QUILLMERE_FIXTURE_IMAGES) + "/" + param.image);
    EXPECT_FALSE(out.image.empty());
    const FreeSpace space = read_free_space(param.file_system, *bytes_source(out.image));
    EXPECT_TRUE(space.map_read);
    out.photo = read_file(std::string(QUILLMERE_FIXTURES) + "/carve/photo.jpg");
    out.report = read_file(std::string(QUILLMERE_FIXTURES) + "/carve/report.docx");
    const std::uint64_t clusters = (out.photo.size() + out.report.size()) / space.cluster_size + 3;
    const auto run = last_free_run(space, out.image, clusters);
    EXPECT_TRUE(run) << "no free room for the samples";
    out.photo_at = run.value_or(0);
    out.report_at = out.photo_at + (out.photo.size() / space.cluster_size + 1) * space.cluster_size;
    std::ranges::copy(out.photo, out.image.begin() + static_cast<std::ptrdiff_t>(out.photo_at));
    std::ranges::copy(out.report, out.image.begin() + static_cast<std::ptrdiff_t>(out.report_at));
    return out;
}

const Case NTFS_CASE{"ntfs/streams.img", FileSystem::ntfs};

TEST_P(CarveImages, FilesInFreeClustersAreCarvedWhereTheMapSaysTheyLie) {
    const Case& param = GetParam();
    const Planted plant = planted(param);
    ASSERT_NE(plant.photo_at, 0u);
    const Bytes& image = plant.image;
    const std::uint64_t photo_at = plant.photo_at;
    const std::uint64_t report_at = plant.report_at;
    const Bytes& photo = plant.photo;
    const Bytes& report = plant.report;
    const auto source = bytes_source(image);
    const VolumeInfo volume{
        .letter = "Q", .file_system = param.file_system, .supported = true, .device_path = "q.img"};
    const ScanResult result = scan_volume(volume, no_progress, never_cancel, source, false, false, true);
    for (const auto& [offset, bytes] : {std::pair{photo_at, &photo}, std::pair{report_at, &report}}) {
        const std::string ref_start = std::string(CARVE_REF_KIND) + ":" + std::to_string(offset) + ":";
        const auto entry = std::ranges::find_if(
            result.entries, [&](const DeletedEntry& e) { return e.ref.starts_with(ref_start); });
        ASSERT_NE(entry, result.entries.end()) << ref_start;
        EXPECT_EQ(entry->status, EntryStatus::intact) << entry->notes;
        auto chunks = read_entry(volume, *entry, no_progress, never_cancel, source);
        Bytes back;
        while (auto chunk = chunks->next()) {
            back.insert(back.end(), chunk->begin(), chunk->end());
        }
        EXPECT_EQ(test::sha256_hex(back), test::sha256_hex(*bytes));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CarveImages,
                         ::testing::Values(NTFS_CASE, Case{"fat32/basic.img", FileSystem::fat32},
                                           Case{"exfat/formatted.img", FileSystem::exfat}),
                         [](const auto& test) { return std::string(to_text(test.param.file_system)); });

// A volume whose allocation map cannot be read (its $Bitmap is damaged) is carved whole, and the scan says
// so: nothing tells which clusters today's files hold.
TEST(CarveImagesDamaged, AnUnreadableMapIsCarvedWholeWithAWarning) {
    Bytes image = read_file(std::string(QUILLMERE_FIXTURE_IMAGES) + "/ntfs/bad_bitmap.img");
    ASSERT_FALSE(image.empty());
    const FreeSpace space = read_free_space(FileSystem::ntfs, *bytes_source(image));
    EXPECT_FALSE(space.map_read);
    const VolumeInfo volume{
        .letter = "Q", .file_system = FileSystem::ntfs, .supported = true, .device_path = "q.img"};
    const ScanResult result =
        scan_volume(volume, no_progress, never_cancel, bytes_source(image), false, false, true);
    EXPECT_NE(std::ranges::find_if(result.stats.warnings,
                                   [](const std::string& warning) {
                                       return warning.starts_with("The allocation map could not be read");
                                   }),
              result.stats.warnings.end());
}

// As a person uses it: `scan --deep` lists the photo under its EXIF name, and `recover` with its reference
// writes it byte for byte.
TEST(CarveCli, ScanListsACarvedPhotoAndRecoverWritesIt) {
    const Planted plant = planted(NTFS_CASE);
    ASSERT_NE(plant.photo_at, 0u);
    const testing::TempFile image("carve-ntfs.img", plant.image);
    const auto scan = testing::run_cli({"scan", image.path(), "--deep", "--format", "csv"});
    ASSERT_EQ(scan.code, cli::EXIT_OK) << scan.err;
    const std::string ref = make_carve_ref(plant.photo_at, "jpeg", plant.photo.size());
    EXPECT_NE(scan.out.find(ref), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("2019-12-24 23-48-46 Canon EOS 80D.jpg"), std::string::npos) << scan.out;

    const std::filesystem::path out = std::filesystem::temp_directory_path() / "quillmere-test-carve-recover";
    std::filesystem::remove_all(out);
    const auto recover = testing::run_cli({"recover", image.path(), ref, "--to", out.string()});
    ASSERT_EQ(recover.code, cli::EXIT_OK) << recover.err << recover.out;
    EXPECT_EQ(test::sha256_hex(read_file((out / "2019-12-24 23-48-46 Canon EOS 80D.jpg").string())),
              test::sha256_hex(plant.photo));
    std::filesystem::remove_all(out);
}

} // namespace
} // namespace quillmere::deep
