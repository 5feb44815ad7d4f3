// Carving in the deep scan: sample files made by real tools (tests/fixtures/carve) are written at cluster
// boundaries of a FAT32 volume whose free clusters hold random bytes, with no entry naming them. Whole ones
// must come back byte-exact, named from their metadata and graded as their structure allows; cut-short,
// spliced and altered ones must never be "intact"; junk that only starts like a file is not listed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"
#include "support/carve_samples.hpp"
#include "support/fat32_builder.hpp"
#include "support/ntfs_builder.hpp"
#include "support/sha256.hpp"

namespace quillmere::deep {
namespace {

using fat32::testkit::Bytes;
using fat32::testkit::Fat32Builder;
using test::sha256_hex;

constexpr std::uint64_t CLUSTERS = 600;
constexpr std::uint8_t SECTORS_PER_CLUSTER = 8;
constexpr std::uint64_t CLUSTER = 4096;

using Sample = testing::CarveSample;
using testing::random_bytes;

const std::map<std::string, Sample>& samples() {
    static const std::map<std::string, Sample> loaded = testing::load_carve_samples();
    return loaded;
}

// A FAT32 volume whose free clusters hold random bytes, and where files were written into it.
class CarveVolume {
public:
    CarveVolume() : builder_({.clusters = CLUSTERS, .sectors_per_cluster = SECTORS_PER_CLUSTER}) {
        builder_.write_run(3, random_bytes((CLUSTERS - 2) * CLUSTER, 7));
    }

    // Writes `bytes` from the start of cluster `cluster`; returns its volume offset.
    std::uint64_t put(std::uint64_t cluster, const Bytes& bytes) {
        builder_.write_run(cluster, bytes);
        return builder_.source()->size() - (CLUSTERS + 2 - cluster) * CLUSTER;
    }

    ScanResult deep_scan() {
        source_ = builder_.source();
        return scan_volume(volume(), no_progress, never_cancel, source_, false, false, true);
    }

    Bytes read_back(const DeletedEntry& entry) {
        auto chunks = read_entry(volume(), entry, no_progress, never_cancel, source_);
        Bytes all;
        while (auto chunk = chunks->next()) {
            all.insert(all.end(), chunk->begin(), chunk->end());
        }
        return all;
    }

    std::optional<LocatedEntry> locate(const std::string& ref) {
        if (!source_) {
            source_ = builder_.source();
        }
        return locate_entry(volume(), ref, source_);
    }

    std::vector<std::optional<LocatedEntry>> locate_all(const std::vector<std::string>& refs) {
        if (!source_) {
            source_ = builder_.source();
        }
        return locate_entries(volume(), refs, source_);
    }

    Fat32Builder& builder() { return builder_; }

    static VolumeInfo volume() {
        return VolumeInfo{
            .letter = "Q", .file_system = FileSystem::fat32, .supported = true, .device_path = "q.img"};
    }

private:
    Fat32Builder builder_;
    std::shared_ptr<BlockSource> source_;
};

// The carved entry that starts at `offset`, if any.
const DeletedEntry* carved_at(const ScanResult& result, std::uint64_t offset) {
    const std::string prefix = std::string(CARVE_REF_KIND) + ":" + std::to_string(offset) + ":";
    for (const DeletedEntry& entry : result.entries) {
        if (entry.ref.starts_with(prefix)) {
            return &entry;
        }
    }
    return nullptr;
}

std::size_t carved_count(const ScanResult& result) {
    std::size_t count = 0;
    for (const DeletedEntry& entry : result.entries) {
        count += is_carve_ref(entry.ref) ? 1 : 0;
    }
    return count;
}

TEST(Carving, WholeFilesComeBackByteExactNamedAndGraded) {
    CarveVolume volume;
    std::map<std::string, std::uint64_t> placed;
    std::uint64_t cluster = 10;
    for (const auto& [file, sample] : samples()) {
        placed[file] = volume.put(cluster, sample.bytes);
        cluster += sample.bytes.size() / CLUSTER + 3;
    }
    const ScanResult result = volume.deep_scan();
    EXPECT_EQ(carved_count(result), samples().size());
    for (const auto& [file, sample] : samples()) {
        SCOPED_TRACE(file);
        const DeletedEntry* entry = carved_at(result, placed[file]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(to_text(entry->status), sample.status) << entry->notes;
        EXPECT_EQ(entry->folder, "\\(carved)\\" + sample.type);
        if (sample.name != "-") {
            EXPECT_EQ(entry->name, sample.name);
        } else {
            EXPECT_TRUE(entry->name.starts_with(sample.type + " at " + std::to_string(placed[file])))
                << entry->name;
        }
        EXPECT_TRUE(entry->notes.starts_with(NOTE_CARVED)) << entry->notes;
        EXPECT_EQ(entry->size_bytes, sample.bytes.size());
        EXPECT_EQ(sha256_hex(volume.read_back(*entry)), sample.sha256);
        const auto located = volume.locate(entry->ref);
        ASSERT_TRUE(located && located->entry);
        EXPECT_EQ(located->entry->status, entry->status);
        EXPECT_EQ(located->entry->size_bytes, entry->size_bytes);
    }
}

Bytes cut(const Bytes& bytes, std::size_t clusters) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(clusters * CLUSTER));
}

Bytes spliced(const Bytes& first, const Bytes& second, std::size_t clusters) {
    Bytes out = cut(first, clusters);
    out.insert(out.end(), second.begin() + static_cast<std::ptrdiff_t>(clusters * CLUSTER), second.end());
    return out;
}

// Overwrites `count` bytes from `at` with noise that holds no 0xFF, so that no JPEG marker appears in it:
// only the checks of the data itself can see the change.
Bytes altered(Bytes bytes, std::size_t at, std::size_t count) {
    Bytes noise = random_bytes(count, static_cast<std::uint32_t>(at));
    std::ranges::replace(noise, std::byte{0xFF}, std::byte{0x5A});
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

TEST(Carving, DamagedFilesAreNeverIntact) {
    const auto& all = samples();
    const Bytes& photo = all.at("photo.jpg").bytes;
    const Bytes& restarts = all.at("restarts.jpg").bytes;
    const Bytes& optimised = all.at("optimised.jpg").bytes;
    const Bytes& progressive = all.at("progressive.jpg").bytes;
    const Bytes& map = all.at("map.png").bytes;
    const Bytes& plain = all.at("plain.png").bytes;
    const Bytes& report = all.at("report.docx").bytes;
    const Bytes& streamed = all.at("streamed.zip").bytes;
    const Bytes& stored = all.at("stored.zip").bytes;
    const Bytes& gif = all.at("photo.gif").bytes;
    const Bytes& bmp = all.at("photo.bmp").bytes;
    const Bytes& clip = all.at("clip.mp4").bytes;
    const Bytes& still = all.at("still.heic").bytes;
    const Bytes& song = all.at("song.wav").bytes;
    struct Case {
        std::string what;
        Bytes bytes;
        std::size_t whole = 0; // the length of the file it was made from (the longer one of a splice)
    };
    const std::vector<Case> cases{
        {"photo cut after its first cluster", cut(photo, 1), photo.size()},
        {"restart-marked photo cut after its first cluster", cut(restarts, 1), restarts.size()},
        {"photo spliced with another", spliced(photo, restarts, 1), std::max(photo.size(), restarts.size())},
        {"grey photo spliced with another", spliced(optimised, photo, 1),
         std::max(optimised.size(), photo.size())},
        {"photo with 16 bytes changed", altered(photo, photo.size() / 2, 16), photo.size()},
        {"restart-marked photo with 16 bytes changed", altered(restarts, restarts.size() / 2, 16),
         restarts.size()},
        {"grey photo with 16 bytes changed", altered(optimised, optimised.size() * 2 / 3, 16),
         optimised.size()},
        {"progressive photo cut short", cut(progressive, 1), progressive.size()},
        {"picture cut short", cut(map, 5), map.size()},
        {"picture spliced with another", spliced(map, plain, 5), std::max(map.size(), plain.size())},
        {"picture with 16 bytes changed", altered(plain, plain.size() / 2, 16), plain.size()},
        {"document cut short", cut(report, 2), report.size()},
        {"document spliced with an archive", spliced(report, streamed, 1),
         std::max(report.size(), streamed.size())},
        {"document with 16 bytes changed", altered(report, report.size() / 2, 16), report.size()},
        {"streamed archive with 16 bytes changed", altered(streamed, streamed.size() / 3, 16),
         streamed.size()},
        {"archive with 16 bytes changed in its second entry", altered(stored, 6000, 16), stored.size()},
        {"animation-format picture cut short", cut(gif, 2), gif.size()},
        {"animation-format picture with 16 bytes changed", altered(gif, gif.size() / 2, 16), gif.size()},
        {"bitmap cut short", cut(bmp, 2), bmp.size()},
        {"movie cut short", cut(clip, 2), clip.size()},
        {"still image whose description was cut off", cut(still, 2), still.size()},
        {"recording cut short", cut(song, 2), song.size()},
        {"Ogg recording cut short", cut(all.at("tone.ogg").bytes, 1), all.at("tone.ogg").bytes.size()},
        {"Ogg recording spliced with an MP3",
         spliced(all.at("tone.ogg").bytes, all.at("tagged.mp3").bytes, 1), all.at("tone.ogg").bytes.size()},
        {"Opus recording with 16 bytes changed", altered(all.at("tone.opus").bytes, 2000, 16),
         all.at("tone.opus").bytes.size()},
        {"FLAC recording cut short", cut(all.at("tone.flac").bytes, 2), all.at("tone.flac").bytes.size()},
        {"FLAC recording spliced with another",
         spliced(all.at("tone.flac").bytes, all.at("stereo.flac").bytes, 1),
         all.at("stereo.flac").bytes.size()},
        {"FLAC recording with 16 bytes changed", altered(all.at("stereo.flac").bytes, 5000, 16),
         all.at("stereo.flac").bytes.size()},
        {"MP3 cut short", cut(all.at("tagged.mp3").bytes, 1), all.at("tagged.mp3").bytes.size()},
        {"MP3 with 16 bytes changed", altered(all.at("old-tag.mp3").bytes, 5000, 16),
         all.at("old-tag.mp3").bytes.size()},
        {"7z archive cut short",
         Bytes(all.at("packed.7z").bytes.begin(), all.at("packed.7z").bytes.begin() + 2000),
         all.at("packed.7z").bytes.size()},
        {"RAR archive cut short", cut(all.at("stored.rar").bytes, 1), all.at("stored.rar").bytes.size()},
        {"RAR archive with 16 bytes changed", altered(all.at("old.rar").bytes, 1500, 16),
         all.at("old.rar").bytes.size()},
    };
    // Each on a volume of its own: the rest of a cut or spliced file, lying in another case, would be a
    // second piece that the carving rightly joins.
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].what);
        CarveVolume volume;
        const std::uint64_t offset = volume.put(10, cases[index].bytes);
        const ScanResult result = volume.deep_scan();
        const DeletedEntry* entry = carved_at(result, offset);
        ASSERT_NE(entry, nullptr) << "a damaged file whose start checks is listed";
        EXPECT_NE(entry->status, EntryStatus::intact) << entry->notes;
        if (entry->status == EntryStatus::partly_overwritten) {
            EXPECT_NE(entry->notes.find("its structure breaks at byte"), std::string::npos) << entry->notes;
            EXPECT_LE(entry->size_bytes, cases[index].whole) << "an end past the file's own";
        } else {
            EXPECT_EQ(entry->status, EntryStatus::unknown)
                << "only a format with nothing to check is unknown";
        }
    }
}

Bytes tail(const Bytes& bytes, std::size_t clusters) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(clusters * CLUSTER), bytes.end());
}

// A photo written in two pieces with other bytes between them comes back whole, read across the join,
// and by its reference too; a second piece in clusters that are in use today is never taken.
TEST(Carving, APhotoInTwoPiecesIsJoinedWhereItsDataGoesOn) {
    struct Case {
        std::string file;
        std::size_t first_clusters;
        std::uint64_t gap_clusters;
    };
    for (const Case& split :
         std::vector<Case>{{"photo.jpg", 1, 3}, {"restarts.jpg", 2, 40}, {"optimised.jpg", 1, 1}}) {
        SCOPED_TRACE(split.file);
        const Sample& sample = samples().at(split.file);
        CarveVolume volume;
        const std::uint64_t offset = volume.put(10, cut(sample.bytes, split.first_clusters));
        const std::uint64_t second_cluster = 10 + split.first_clusters + split.gap_clusters;
        (void)volume.put(second_cluster, tail(sample.bytes, split.first_clusters));
        const ScanResult result = volume.deep_scan();
        const DeletedEntry* entry = carved_at(result, offset);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->status, EntryStatus::intact) << entry->notes;
        EXPECT_EQ(entry->size_bytes, sample.bytes.size());
        EXPECT_NE(entry->notes.find("found in two pieces: its bytes from byte " +
                                    group_digits(split.first_clusters * CLUSTER) + " on lie " +
                                    group_digits(split.gap_clusters * CLUSTER) + " bytes further on"),
                  std::string::npos)
            << entry->notes;
        EXPECT_EQ(sha256_hex(volume.read_back(*entry)), sample.sha256);
        EXPECT_EQ(carved_count(result), 1u) << "the second piece is not carved again";
        const auto located = volume.locate(entry->ref);
        ASSERT_TRUE(located && located->entry);
        EXPECT_EQ(located->entry->status, EntryStatus::intact);
        EXPECT_EQ(located->entry->ref, entry->ref);
        EXPECT_EQ(located->entry->notes, entry->notes);

        CarveVolume in_use;
        (void)in_use.put(10, cut(sample.bytes, split.first_clusters));
        (void)in_use.put(second_cluster, tail(sample.bytes, split.first_clusters));
        for (std::uint64_t cluster = second_cluster; cluster < second_cluster + 3; ++cluster) {
            in_use.builder().set_fat(cluster, 0x0FFFFFFF);
        }
        const ScanResult without = in_use.deep_scan();
        const DeletedEntry* broken = carved_at(without, offset);
        ASSERT_NE(broken, nullptr);
        EXPECT_EQ(broken->status, EntryStatus::partly_overwritten) << broken->notes;
    }
}

// Two copies of a photo's first piece and one tail: a cluster holds one file's bytes, so only the first
// copy is joined with it.
TEST(Carving, ASecondPieceIsJoinedToOneFileOnly) {
    const Sample& sample = samples().at("photo.jpg");
    CarveVolume volume;
    const std::uint64_t first = volume.put(5, cut(sample.bytes, 1));
    const std::uint64_t again = volume.put(10, cut(sample.bytes, 1));
    (void)volume.put(14, tail(sample.bytes, 1));
    const ScanResult result = volume.deep_scan();
    const DeletedEntry* joined = carved_at(result, first);
    const DeletedEntry* alone = carved_at(result, again);
    ASSERT_TRUE(joined != nullptr && alone != nullptr);
    EXPECT_EQ(joined->status, EntryStatus::intact) << joined->notes;
    EXPECT_EQ(alone->status, EntryStatus::partly_overwritten) << alone->notes;
}

TEST(Carving, DuplicatesAreCountedAndJunkIsDropped) {
    const Bytes& photo = samples().at("photo.jpg").bytes;
    CarveVolume volume;
    const std::uint64_t first = volume.put(10, photo);
    const std::uint64_t second = volume.put(20, photo);
    // Starts that look like files for their first bytes and then are nothing.
    Bytes fake_jpeg = random_bytes(CLUSTER, 3);
    fake_jpeg[0] = std::byte{0xFF};
    fake_jpeg[1] = std::byte{0xD8};
    fake_jpeg[2] = std::byte{0xFF};
    fake_jpeg[3] = std::byte{0xE0};
    (void)volume.put(30, fake_jpeg);
    Bytes fake_png = cut(samples().at("plain.png").bytes, 1);
    fake_png[20] = std::byte{0x55}; // inside IHDR: its CRC no longer matches
    (void)volume.put(40, fake_png);
    const ScanResult result = volume.deep_scan();
    EXPECT_EQ(carved_count(result), 2u);
    const DeletedEntry* one = carved_at(result, first);
    const DeletedEntry* two = carved_at(result, second);
    ASSERT_TRUE(one != nullptr && two != nullptr);
    EXPECT_EQ(one->name, "2019-12-24 23-48-46 Canon EOS 80D.jpg");
    EXPECT_EQ(two->name, "2019-12-24 23-48-46 Canon EOS 80D (2).jpg");
}

TEST(Carving, WhatTheOrdinaryScanListsIsNotCarvedAgain) {
    const Bytes& plain = samples().at("plain.png").bytes;
    CarveVolume volume;
    const auto placed =
        volume.builder().add_file(volume.builder().root(), "PLAIN   PNG", plain, u"plain.png");
    volume.builder().remove(placed);
    const std::uint64_t orphan = volume.put(200, plain);
    const ScanResult result = volume.deep_scan();
    EXPECT_EQ(carved_count(result), 1u);
    EXPECT_NE(carved_at(result, orphan), nullptr);
    const auto listed = std::ranges::count_if(result.entries, [](const DeletedEntry& entry) {
        return entry.name == "plain.png" && entry.status == EntryStatus::intact;
    });
    EXPECT_EQ(listed, 1);
}

TEST(Carving, ReferencesThatNoLongerCheckAreRefused) {
    const Bytes& map = samples().at("map.png").bytes;
    CarveVolume volume;
    const std::uint64_t offset = volume.put(10, map);
    EXPECT_THROW((void)volume.locate(make_carve_ref(offset, "png", map.size() - 1)), ScanError);
    EXPECT_THROW((void)volume.locate(make_carve_ref(offset, "tiff", map.size())), ScanError);
    EXPECT_THROW((void)volume.locate(make_carve_ref(offset + CLUSTER, "png", map.size())), ScanError);
    const auto located = volume.locate(make_carve_ref(offset, "png", map.size()));
    ASSERT_TRUE(located && located->entry);
    EXPECT_EQ(located->entry->name, "Holiday map.png");
    // Many references in a row, as recover takes them, share one read of the allocation map.
    const std::string ref = make_carve_ref(offset, "png", map.size());
    for (const auto& each : volume.locate_all({ref, ref})) {
        ASSERT_TRUE(each && each->entry);
        EXPECT_EQ(each->entry->status, EntryStatus::intact);
    }
}

// The pass need not read clusters in use for carving: the bytes up to the first free cluster (or all of
// them) are passed over, counted from any offset, inside a cluster or before the heap.
TEST(Carving, PassesOverClustersInUseOnly) {
    FreeSpace space{.heap_start = 8192,
                    .cluster_size = 4096,
                    .first_cluster = 2,
                    .cluster_count = 8,
                    .volume_end = 8192 + 8 * 4096,
                    .free_bits = {0b0011'0000}};
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::uint64_t passed;
    };
    for (const Case& c : std::vector<Case>{
             {0, 65536, 8192 + 4 * 4096},             // the boot area and clusters 0-3, up to free cluster 4
             {8192 + 100, 100, 100},                  // inside a cluster in use
             {8192 + 4 * 4096, 4096, 0},              // a free cluster
             {8192 + 6 * 4096 + 1, 1 << 20, 1 << 20}, // the last clusters in use and past the heap
         }) {
        EXPECT_EQ(space.not_free_from(c.offset, c.length), c.passed) << c.offset;
    }
}

// A boot sector that claims a volume far larger than the source: only the clusters the source holds are
// mapped, so the map's memory follows the drive, not the claim (found by the deep NTFS fuzz target).
TEST(Carving, MapsOnlyTheClustersTheSourceHolds) {
    ntfs::testkit::VolumeBuilder volume;
    ntfs::testkit::Bytes image = volume.image();
    ntfs::testkit::put_le(image, 40, std::uint64_t{1} << 45, 8); // total sectors: 16 PiB
    BytesSource source(image);
    const FreeSpace space = read_free_space(FileSystem::ntfs, source);
    EXPECT_EQ(space.cluster_count, (image.size() + space.cluster_size - 1) / space.cluster_size);
    EXPECT_LE(space.free_bits.size(), image.size() / space.cluster_size / 8 + 1);
}

} // namespace
} // namespace quillmere::deep
