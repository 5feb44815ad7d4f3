// The file-type test of many deleted files at once, settled after the walk in rounds: each file ends as
// the one-by-one resolution would settle it, a file stops being read at its second fitting candidate,
// neighbouring candidates share a read, and a candidate that cannot be read is kept in with one warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>

#include "quillmere/fat32/internal.hpp"
#include "support/fat32_builder.hpp"

namespace quillmere::fat32 {
namespace {

using namespace testkit;

constexpr std::uint64_t HIGH = 65536;

// Records every read and fails those that touch the first bytes of an unreadable cluster. Long rounds
// are read on two threads, so the record is guarded.
class RecordingSource final : public BlockSource {
public:
    // From `hole_from` on, the source says its bytes are zeros (a hole of a sparse image).
    RecordingSource(std::shared_ptr<BlockSource> inner, const Fat32Geometry& geometry,
                    std::set<std::uint64_t> unreadable, std::uint64_t hole_from = UINT64_MAX)
        : inner_(std::move(inner)), geometry_(geometry), unreadable_(std::move(unreadable)),
          hole_from_(hole_from) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        {
            const std::lock_guard lock(mutex_);
            reads_.emplace_back(offset, out.size());
        }
        for (std::uint64_t cluster : unreadable_) {
            const std::uint64_t at = geometry_.cluster_offset(cluster);
            if (offset < at + SIGNATURE_BYTES && at < offset + out.size()) {
                throw std::system_error(EIO, std::generic_category(), "read");
            }
        }
        inner_->read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }
    [[nodiscard]] std::uint64_t known_zeros(std::uint64_t offset, std::uint64_t limit) override {
        return offset >= hole_from_ && offset < size() ? std::min(limit, size() - offset) : 0;
    }

    // The reads that covered the first byte of `cluster`.
    [[nodiscard]] std::size_t reads_of(std::uint64_t cluster) const {
        const std::uint64_t at = geometry_.cluster_offset(cluster);
        const std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(reads_.begin(), reads_.end(), [&](const auto& read) {
            return read.first <= at && at < read.first + read.second;
        }));
    }

    // True once a read began at or past `offset`.
    [[nodiscard]] bool read_from(std::uint64_t offset) const {
        const std::lock_guard lock(mutex_);
        return std::any_of(reads_.begin(), reads_.end(),
                           [&](const auto& read) { return read.first >= offset; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::size_t>> reads_;
    std::shared_ptr<BlockSource> inner_;
    Fat32Geometry geometry_;
    std::set<std::uint64_t> unreadable_;
    std::uint64_t hole_from_;
};

const DeletedEntry& named(const ReaderScan& result, std::string_view name) {
    for (const auto& entry : result.entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    throw std::runtime_error("no entry " + std::string(name));
}

std::string notes(std::string_view start_note) {
    return std::string(start_note) + "; " + std::string(NOTE_FIRST_LETTER);
}

// 512-byte clusters, 200000 of them, all allocated but the ones freed here: a stored low word s stands for
// s, s + 65536, s + 131072 and s + 196608, and s itself stays allocated. Six files deleted as Windows
// deletes them (upper half cleared), each after its other candidates were freed.
struct RoundsVolume {
    Fat32Builder builder{{.clusters = 200000}};
    Bytes jpeg = bytes_of("\xFF\xD8\xFF\xE0 photo");
    Bytes gif = bytes_of("GIF89a picture");

    RoundsVolume() {
        for (std::uint64_t c = 3; c < 200002; ++c) {
            builder.set_fat(c, 0x0FFFFFFF);
        }
        // ONE: only its own start fits JPG, the other free candidates hold a GIF and nothing.
        windows_delete("ONE     JPG", 10, 10 + 2 * HIGH, jpeg);
        builder.write_cluster_bytes(10 + HIGH, 0, gif);
        // TWO: two candidates fit, so its third is never read.
        windows_delete("TWO     JPG", 100, 100 + HIGH, jpeg);
        builder.write_cluster_bytes(100 + 2 * HIGH, 0, jpeg);
        // BAD: an unreadable candidate (65736, below) and a fitting one: two fits.
        windows_delete("BAD     JPG", 200, 200 + 2 * HIGH, jpeg);
        // LOST: an unreadable candidate (66035) is the only one that may fit.
        windows_delete("LOST    JPG", 499, 499 + 2 * HIGH, Bytes(100));
        // NEAR and NEXT lie beside LOST's unreadable candidate: one joined read fails, then each is read
        // alone...
        windows_delete("NEAR    JPG", 500, 500 + HIGH, jpeg);
        windows_delete("NEXT    GIF", 501, 501 + HIGH, gif);
        // ...and their next candidates share a read that succeeds: each must get its own first bytes.
        builder.write_cluster_bytes(501 + 2 * HIGH, 0, jpeg);
    }

    void windows_delete(std::string_view name83, std::uint64_t low, std::uint64_t start,
                        const Bytes& content) {
        for (std::uint64_t c = low + HIGH; c < 200002; c += HIGH) {
            builder.set_fat(c, 0);
        }
        builder.remove(builder.add_file(2, name83, content, u"", start), true);
    }
};

TEST(Fat32PendingStarts, SettleEachFileAsItsCandidatesFirstBytesAllow) {
    RoundsVolume rounds;
    auto& builder = rounds.builder;
    const auto volume = builder.source();
    const Fat32Geometry geometry = parse_boot(*volume);
    RecordingSource source(volume, geometry, {200 + HIGH, 499 + HIGH});
    const ReaderScan result = scan(source);

    struct Expected {
        std::string_view name;
        EntryStatus status;
        std::string_view start_note;
    };
    for (const Expected& expected : {
             Expected{"_NE.JPG", EntryStatus::intact, NOTE_HIGH_SIGNATURE},
             Expected{"_WO.JPG", EntryStatus::unknown, NOTE_HIGH_UNKNOWN},
             Expected{"_AD.JPG", EntryStatus::unknown, NOTE_HIGH_UNKNOWN},
             Expected{"_OST.JPG", EntryStatus::intact, NOTE_HIGH_SIGNATURE},
             Expected{"_EAR.JPG", EntryStatus::intact, NOTE_HIGH_SIGNATURE},
             Expected{"_EXT.GIF", EntryStatus::intact, NOTE_HIGH_SIGNATURE},
         }) {
        const DeletedEntry& entry = named(result, expected.name);
        EXPECT_EQ(entry.status, expected.status) << expected.name;
        EXPECT_EQ(entry.notes, notes(expected.start_note)) << expected.name;
    }
    EXPECT_EQ(result.stats.intact, 4u);
    EXPECT_EQ(result.stats.unknown, 2u);

    // Both unreadable clusters end in one warning, naming the first.
    ASSERT_EQ(result.stats.warnings.size(), 1u);
    EXPECT_TRUE(result.stats.warnings[0].starts_with("Could not read cluster 65736 to tell where deleted "
                                                     "files start: "))
        << result.stats.warnings[0];

    EXPECT_EQ(source.reads_of(100 + 3 * HIGH), 0u); // TWO stopped at its second fit
    EXPECT_EQ(source.reads_of(10 + 3 * HIGH), 1u);  // ONE had to read all of its candidates
    // NEAR's and NEXT's neighbouring candidates came in one read with LOST's, then one by one.
    EXPECT_EQ(source.reads_of(500 + HIGH), 2u);
    EXPECT_EQ(source.reads_of(501 + HIGH), 2u);
}

TEST(Fat32PendingStarts, CandidatesInAHoleTheSourceKnowsOfAreAnsweredUnread) {
    RoundsVolume rounds;
    const auto volume = rounds.builder.source();
    const Fat32Geometry geometry = parse_boot(*volume);
    // Nothing was written past 3 * 65536: the source knows it as a hole.
    RecordingSource source(volume, geometry, {}, geometry.cluster_offset(3 * HIGH));
    const ReaderScan result = scan(source);

    const DeletedEntry& one = named(result, "_NE.JPG");
    EXPECT_EQ(one.status, EntryStatus::intact);
    EXPECT_EQ(one.notes, notes(NOTE_HIGH_SIGNATURE));
    EXPECT_EQ(result.stats.intact, 4u); // as with every cluster readable: ONE, BAD, NEAR and NEXT
    EXPECT_EQ(source.reads_of(10 + 2 * HIGH), 1u);
    EXPECT_EQ(source.reads_of(10 + 3 * HIGH), 0u); // in the hole
}

TEST(Fat32PendingStarts, TheProbeReusesWhatTheRoundsRead) {
    RoundsVolume rounds;
    const auto volume = rounds.builder.source();
    const Fat32Geometry geometry = parse_boot(*volume);
    const auto source = std::make_shared<RecordingSource>(volume, geometry, std::set<std::uint64_t>{});
    // A trimming drive: the probe looks at every intact file.
    const ScanResult result = scan_volume(VolumeInfo{.letter = "Q", .file_system = FileSystem::fat32},
                                          no_progress, never_cancel, source, true);
    ASSERT_EQ(result.stats.intact, 4u); // ONE, BAD (all readable here), NEAR and NEXT, all probed
    for (std::uint64_t start : {10 + 2 * HIGH, 200 + 2 * HIGH, 500 + HIGH, 501 + HIGH}) {
        EXPECT_GE(source->reads_of(start), 2u) << start; // the rounds, then the probe's peek
    }
    // Their other candidates were read once, by the rounds alone.
    for (std::uint64_t other : {10 + HIGH, 10 + 3 * HIGH, 200 + HIGH, 200 + 3 * HIGH, 500 + 3 * HIGH}) {
        EXPECT_EQ(source->reads_of(other), 1u) << other;
    }
}

// 5000 deleted photos (stored low words 1000 to 5999, in that order in the root) with two or three free
// candidates each: rounds long enough to be read on two threads, and more than one cancel check's worth of
// reads. Each photo starts where it was written; those with an odd low word have a second candidate that
// starts like a photo too.
Fat32Builder many_photos() {
    Fat32Builder builder({.clusters = 200000});
    for (std::uint64_t c = 3; c < 200002; ++c) {
        builder.set_fat(c, 0x0FFFFFFF);
    }
    for (std::uint64_t c = 3; c < 400; ++c) {
        builder.set_fat(c, 0); // room for the root's clusters
    }
    const Bytes jpeg = bytes_of("\xFF\xD8\xFF\xE0 photo");
    for (std::uint64_t low = 1000; low < 6000; ++low) {
        for (std::uint64_t c = low + HIGH; c < 200002; c += HIGH) {
            builder.set_fat(c, 0);
        }
        builder.remove(builder.add_file(2, "PIC     JPG", jpeg, u"", low + HIGH), true);
        if (low % 2 == 1) {
            builder.write_cluster_bytes(low + 2 * HIGH, 0, jpeg);
        }
    }
    return builder;
}

TEST(Fat32PendingStarts, LongRoundsSettleEachFileAsAShortOneWould) {
    const auto volume = many_photos().source();
    const ReaderScan result = scan(*volume);
    ASSERT_EQ(result.entries.size(), 5000u);
    for (std::size_t i = 0; i < result.entries.size(); ++i) {
        const bool two_fit = i % 2 == 1;
        EXPECT_EQ(result.entries[i].status, two_fit ? EntryStatus::unknown : EntryStatus::intact) << i;
        EXPECT_EQ(result.entries[i].notes, notes(two_fit ? NOTE_HIGH_UNKNOWN : NOTE_HIGH_SIGNATURE)) << i;
    }
}

TEST(Fat32PendingStarts, ACancelDuringTheRoundsEndsTheScanCancelled) {
    const auto volume = many_photos().source();
    const Fat32Geometry geometry = parse_boot(*volume);
    RecordingSource source(volume, geometry, {});
    // Stop once the rounds have begun: the walk reads only the root, far below the candidates.
    const auto rounds_begun = [&] { return source.read_from(geometry.cluster_offset(HIGH)); };
    const auto result = scan(source, no_progress, rounds_begun);
    EXPECT_TRUE(result.stats.cancelled);
    EXPECT_EQ(result.entries.size(), 5000u);
    EXPECT_EQ(source.reads_of(1000 + 2 * HIGH), 0u); // the second round never came
    // No photo was graded: each says so rather than show a word that looks like a verdict.
    for (const DeletedEntry& entry : result.entries) {
        EXPECT_EQ(entry.status, EntryStatus::unknown) << entry.name;
        EXPECT_EQ(entry.notes, notes(NOT_CHECKED_NOTE)) << entry.name;
    }
}

} // namespace
} // namespace quillmere::fat32
