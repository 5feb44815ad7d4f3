// The erased-entry probe on the NTFS reader. A real volume (tests/fixtures/ntfs/basic.img) is patched the way
// TRIM or a free-space wipe leaves it: after the delete, the first cluster of the deleted letter.txt, which
// the allocation map still calls free and the scan "intact", is overwritten with zeros (the patch step:
// find the file's record through its reference, take the first run's cluster, zero 4096 bytes there in a
// copy of the image held in memory). Built volumes show that data kept inside the record is never probed.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "quillmere/ntfs.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere {
namespace {

using Bytes = std::vector<std::byte>;

Bytes image_bytes(const std::string& name) {
    std::ifstream in(std::string(QUILLMERE_FIXTURE_IMAGES) + "/ntfs/" + name, std::ios::binary);
    const std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(chars.size());
    std::transform(chars.begin(), chars.end(), bytes.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    return bytes;
}

const VolumeInfo IMAGE{
    .letter = "Q", .file_system = FileSystem::ntfs, .supported = true, .device_path = "/images/basic.img"};

const DeletedEntry& named(const ScanResult& result, std::string_view name) {
    for (const DeletedEntry& entry : result.entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::runtime_error("no entry " + std::string(name));
}

// The image with the first 4096 bytes of the deleted file's data zeroed.
Bytes zero_first_cluster(Bytes image, const std::string& name) {
    auto source = bytes_source(image);
    const ScanResult listed = scan_volume(IMAGE, no_progress, never_cancel, source, false);
    const DeletedEntry& entry = named(listed, name);
    const auto record_number = parse_decimal(parse_ref(entry.ref).fields.front());
    const ntfs::NtfsGeometry geometry = ntfs::parse_boot(*source);
    const ntfs::MftRecord record = ntfs::read_record(*source, geometry, record_number.value());
    const auto& runs = record.data().value().runs;
    const std::uint64_t offset = runs.front().lcn.value() * geometry.cluster_size;
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(offset), 4096, std::byte{0});
    return image;
}

TEST(ProbeOnNtfs, AnUntouchedVolumeKeepsEveryGrade) {
    const auto source = bytes_source(image_bytes("basic.img"));
    const ScanResult plain = scan_volume(IMAGE, no_progress, never_cancel, source, false);
    const ScanResult probed = scan_volume(IMAGE, no_progress, never_cancel, source, true);
    ASSERT_EQ(plain.entries.size(), probed.entries.size());
    for (std::size_t i = 0; i < plain.entries.size(); ++i) {
        EXPECT_EQ(plain.entries[i].status, probed.entries[i].status) << plain.entries[i].name;
    }
    EXPECT_EQ(plain.stats.warnings, probed.stats.warnings);
}

TEST(ProbeOnNtfs, AZeroedFileIsNeverIntactAfterTheProbe) {
    const auto patched = bytes_source(zero_first_cluster(image_bytes("basic.img"), "letter.txt"));
    const ScanResult plain = scan_volume(IMAGE, no_progress, never_cancel, patched, false);
    EXPECT_EQ(named(plain, "letter.txt").status, EntryStatus::intact); // what the map alone says

    // An image is never asked about TRIM: the zeros may also be a wipe, or the file's own start.
    const ScanResult image = scan_volume(IMAGE, no_progress, never_cancel, patched);
    EXPECT_EQ(named(image, "letter.txt").status, EntryStatus::unknown);
    EXPECT_EQ(named(image, "letter.txt").notes, ZERO_NOTE);
    EXPECT_EQ(image.stats.intact + 1, plain.stats.intact);
    EXPECT_EQ(image.stats.unknown, plain.stats.unknown + 1);

    const ScanResult trimming = scan_volume(IMAGE, no_progress, never_cancel, patched, true);
    EXPECT_EQ(named(trimming, "letter.txt").status, EntryStatus::overwritten);
    EXPECT_EQ(named(trimming, "letter.txt").notes, TRIM_NOTE);
    EXPECT_EQ(trimming.stats.overwritten, plain.stats.overwritten + 1);
    EXPECT_EQ(
        trimming.stats.warnings.back(),
        "1 files looked intact in the allocation map, but the drive had already erased their bytes (TRIM). "
        "They are shown as overwritten.");
    // Nothing else changed grade.
    for (std::size_t i = 0; i < plain.entries.size(); ++i) {
        if (plain.entries[i].name != "letter.txt") {
            EXPECT_EQ(trimming.entries[i].status, plain.entries[i].status) << plain.entries[i].name;
        }
    }
}

TEST(ProbeOnNtfs, DataInsideTheRecordIsNeverCalledErased) {
    using namespace ntfs::testkit;
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    builder.set_record(
        40, file_record({.name = u"zeros-inside.txt", .data_attr = resident_data_attr(Bytes(100))}));
    Bytes runs = encode_runs({{ntfs::DataRun{200, 1}}});
    builder.set_record(41,
                       file_record({.name = u"zeros-outside.bin",
                                    .data_attr = non_resident_attr({.run_bytes = runs, .real_size = 100})}));
    builder.write_clusters(200, Bytes(4096)); // the file's cluster, zeros, inside the image
    const ScanResult result = scan_volume(IMAGE, no_progress, never_cancel, builder.source(), true);
    EXPECT_EQ(named(result, "zeros-inside.txt").status, EntryStatus::intact);
    EXPECT_EQ(named(result, "zeros-inside.txt").notes.find("zeros"), std::string::npos);
    EXPECT_EQ(named(result, "zeros-outside.bin").status, EntryStatus::overwritten);
    EXPECT_EQ(named(result, "zeros-outside.bin").notes, TRIM_NOTE);
}

} // namespace
} // namespace quillmere
