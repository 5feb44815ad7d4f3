// Carving on volumes made by the real tools (NTFS, FAT32 and exFAT fixture images, the exFAT one quick-
// formatted): sample files written into the last free clusters that were never written, where no entry of
// the fixture lies, are carved from there, byte-exact and intact, beside everything the scan lists already;
// each file system's allocation map and cluster numbering must put them where they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"
#include "support/sha256.hpp"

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

TEST_P(CarveImages, FilesInFreeClustersAreCarvedWhereTheMapSaysTheyLie) {
    const Case& param = GetParam();
    Bytes image = read_file(std::string(QUILLMERE_FIXTURE_IMAGES) + "/" + param.image);
    ASSERT_FALSE(image.empty());
    const FreeSpace space = read_free_space(param.file_system, *bytes_source(image));
    ASSERT_TRUE(space.map_read);
    const Bytes photo = read_file(std::string(QUILLMERE_FIXTURES) + "/carve/photo.jpg");
    const Bytes report = read_file(std::string(QUILLMERE_FIXTURES) + "/carve/report.docx");
    const std::uint64_t clusters = (photo.size() + report.size()) / space.cluster_size + 3;
    const auto run = last_free_run(space, image, clusters);
    ASSERT_TRUE(run) << "no free room for the samples";
    const std::uint64_t photo_at = *run;
    const std::uint64_t report_at = *run + (photo.size() / space.cluster_size + 1) * space.cluster_size;
    std::ranges::copy(photo, image.begin() + static_cast<std::ptrdiff_t>(photo_at));
    std::ranges::copy(report, image.begin() + static_cast<std::ptrdiff_t>(report_at));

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
                         ::testing::Values(Case{"ntfs/streams.img", FileSystem::ntfs},
                                           Case{"fat32/basic.img", FileSystem::fat32},
                                           Case{"exfat/formatted.img", FileSystem::exfat}),
                         [](const auto& test) { return std::string(to_text(test.param.file_system)); });

} // namespace
} // namespace quillmere::deep
