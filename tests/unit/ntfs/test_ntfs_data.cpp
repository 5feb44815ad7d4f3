// Reading a deleted file back: identity, refusals, chunking, cancel, and the first-bytes peek.
#include <gtest/gtest.h>

#include <system_error>

#include "quillmere/ntfs/internal.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

// The tests turn cluster counts into byte counts with this, so it has to equal the cluster size in
// the boot sector that the builder writes.
constexpr std::uint64_t CLUSTER = 4096;
constexpr std::uint64_t KIB = 1024;
constexpr std::uint64_t MIB = 1024 * 1024;
constexpr std::uint64_t FILE_RECORD = 40;

// Each byte lies in 1..251 and is never zero, so a zero in a result cannot have come from
// patterned clusters. The values repeat after 251 bytes, and one 4096-byte cluster shifts them by
// 4096 % 251 = 80, so data taken from the next cluster by mistake does not compare equal.
Bytes pattern(std::uint64_t size, std::uint8_t seed) {
    Bytes bytes(static_cast<std::size_t>(size));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::byte>((i * 31 + seed) % 251 + 1);
    }
    return bytes;
}

// A volume with one deleted file in record 40 whose data lies in clusters from 100 on, patterned.
struct DataVolume {
    std::shared_ptr<BytesSource> source;
    NtfsGeometry geometry;
    Bytes content; // what lies in the clusters from 100 on
};

// The default 3 MiB fills 768 clusters, 100 to 867. A run at cluster n in that range therefore
// holds the content from byte (n - 100) * CLUSTER on, which is how the tests work out what a read
// must give.
DataVolume volume_with(FileSpec file, std::uint64_t content_bytes = 3 * MIB) {
    // With 4096 clusters the last valid one is 4095, so the run {4095, 2} used below reaches
    // exactly one cluster past the end.
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    DataVolume volume;
    volume.content = pattern(content_bytes, 7);
    builder.write_clusters(100, volume.content);
    builder.set_record(FILE_RECORD, file_record(file));
    volume.source = builder.source();
    volume.geometry = parse_boot(*volume.source);
    return volume;
}

// The real size is independent of the clusters the runs cover, so a test can make the two
// disagree, as with 3 clusters of runs for a file of 5. A start_vcn above 0 makes the attribute
// describe a later part of a file whose beginning is not in it.
Bytes runs_data(std::vector<DataRun> runs, std::uint64_t real_size, std::uint16_t flags = 0,
                std::optional<std::uint64_t> initialized = std::nullopt, std::uint64_t start_vcn = 0) {
    return non_resident_attr({.run_bytes = encode_runs(runs),
                              .real_size = real_size,
                              .initialized_size = initialized,
                              .flags = flags,
                              .start_vcn = start_vcn});
}

// What one pass over a reader gave. Chunks handed out before a failure are kept beside the error,
// and an empty error means the reader came to its normal end.
struct Read {
    std::vector<Bytes> chunks;
    std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>> progress;
    std::string error;
    bool cancelled = false;

    [[nodiscard]] std::vector<std::size_t> sizes() const {
        std::vector<std::size_t> out;
        for (const Bytes& chunk : chunks) {
            out.push_back(chunk.size());
        }
        return out;
    }
    [[nodiscard]] Bytes joined() const {
        Bytes out;
        for (const Bytes& chunk : chunks) {
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        return out;
    }
};

// Pulls chunks until next() returns nothing. Only NtfsError is turned into text; other exceptions,
// such as a std::system_error from the source, pass through to the test.
Read read_all(const DataVolume& volume, CancelFn cancel = never_cancel,
              std::optional<std::uint64_t> sequence = std::nullopt,
              std::optional<std::string> name = std::nullopt, std::uint64_t record = FILE_RECORD) {
    Read read;
    // This call stands outside the try block on purpose of the laziness rule: an NtfsError thrown
    // here and not by next() would escape and fail the test.
    auto chunks = read_data(
        *volume.source, volume.geometry, record,
        [&read](std::uint64_t done, std::uint64_t total, std::string_view text) {
            // The text arrives as a view, so it is copied into a string that stays valid after the
            // callback returns.
            read.progress.emplace_back(done, total, std::string(text));
        },
        std::move(cancel), std::nullopt, sequence, std::move(name));
    try {
        while (auto chunk = chunks->next()) {
            read.chunks.push_back(std::move(*chunk));
        }
    } catch (const NtfsError& error) {
        read.error = error.what();
        // The pointer form of the cast gives null for any other NtfsError, so the flag separates a
        // cancelled read from a failed one.
        read.cancelled = dynamic_cast<const ReadCancelled*>(&error) != nullptr;
    }
    return read;
}

TEST(Identity, RefusesARecordThatChangedSinceTheScan) {
    // Builds a fresh volume for each call and returns the error text, so an empty string means
    // that the record was accepted and read to its end.
    const auto verdict = [](FileSpec file, std::optional<std::uint64_t> sequence,
                            std::optional<std::string> name) {
        const DataVolume volume = volume_with(std::move(file));
        return read_all(volume, never_cancel, sequence, std::move(name)).error;
    };
    const FileSpec deleted{
        .name = u"report.txt", .sequence = 4, .data_attr = resident_data_attr(bytes_of("x"))};
    // Differs from the deleted file in the in-use flag alone, so the refusals of it below cannot
    // stem from the name or the sequence, which both match.
    FileSpec live = deleted;
    live.in_use = true;
    const std::string reused(REUSED_MESSAGE);
    EXPECT_EQ(verdict(deleted, 4, "report.txt"), "");
    EXPECT_EQ(verdict(deleted, std::nullopt, std::nullopt), "");
    EXPECT_EQ(verdict(live, 4, "report.txt"), reused);
    EXPECT_EQ(verdict(live, std::nullopt, "report.txt"), reused); // the short reference still checks
    EXPECT_EQ(verdict(deleted, 5, "report.txt"), reused);
    EXPECT_EQ(verdict(deleted, std::nullopt, "Report.txt"), reused); // letter case counts
}

TEST(ReadData, NothingIsReadBeforeTheFirstChunk) {
    // Fails on any read with an exception that is not an NtfsError. Creating the reader must
    // therefore leave the source alone, and the first next() must let the source's own error
    // through unchanged.
    class NoReads final : public BlockSource {
    public:
        void read_into(std::uint64_t, std::span<std::byte>) override {
            throw std::system_error(std::make_error_code(std::errc::io_error));
        }
        [[nodiscard]] std::uint64_t size() const override { return 1 << 20; }
    } source;
    // The geometry is written out by hand because parse_boot would itself have to read from this
    // source.
    auto chunks = read_data(source, NtfsGeometry{.cluster_size = 4096, .mft_record_size = 1024}, 40);
    EXPECT_THROW((void)chunks->next(), std::system_error);

    const DataVolume volume = volume_with({});
    EXPECT_EQ(read_all(volume, never_cancel, std::nullopt, std::nullopt, 5000).error,
              "record 5000 is outside the $MFT");
}

TEST(ReadData, ResidentFilesComeInOneChunk) {
    const Bytes hundred = pattern(100, 1);
    const Read read = read_all(volume_with({.name = u"small.txt", .data_attr = resident_data_attr(hundred)}));
    EXPECT_EQ(read.chunks, std::vector<Bytes>{hundred});
    EXPECT_EQ(read.progress, (decltype(read.progress){{100, 100, "reading small.txt"}}));

    // An empty resident file gives no chunk at all, not an empty one, yet progress is still
    // reported once, as 0 of 0.
    const Read empty = read_all(volume_with({.name = u"empty.txt", .data_attr = resident_data_attr({})}));
    EXPECT_TRUE(empty.chunks.empty());
    EXPECT_EQ(empty.progress, (decltype(empty.progress){{0, 0, "reading empty.txt"}}));
}

TEST(ReadData, StreamsInMebibyteChunksThatNeverSpanRuns) {
    // 2.5 MiB is 2621440 bytes, exactly the 640 clusters of the run, so the reader has to give two
    // full chunks and a half one.
    const std::uint64_t size = 5 * MIB / 2;
    const DataVolume one_run = volume_with({.name = u"big.bin", .data_attr = runs_data({{100, 640}}, size)});
    const Read read = read_all(one_run);
    EXPECT_EQ(read.sizes(), (std::vector<std::size_t>{MIB, MIB, MIB / 2}));
    EXPECT_EQ(read.joined(), Bytes(one_run.content.begin(), one_run.content.begin() + size));
    EXPECT_EQ(read.progress, (decltype(read.progress){{MIB, size, "reading big.bin"},
                                                      {2 * MIB, size, "reading big.bin"},
                                                      {size, size, "reading big.bin"}}));
    EXPECT_EQ(read.error, "");

    // Each run of 150 clusters holds 600 KiB. Filling chunks across the boundary would give 1024
    // and 176 KiB; ending a chunk with its run gives 600 and 600.
    const DataVolume two_runs = volume_with({.data_attr = runs_data({{100, 150}, {400, 150}}, 1200 * KIB)});
    EXPECT_EQ(read_all(two_runs).sizes(), (std::vector<std::size_t>{600 * KIB, 600 * KIB}));
}

TEST(ReadData, CancelBetweenChunksButNotAfterTheLast) {
    const DataVolume volume = volume_with({.data_attr = runs_data({{100, 640}}, 5 * MIB / 2)});
    // A cancel function that is true from the start still lets the first chunk out, because it is
    // first asked between the first and second chunk.
    const Read stopped = read_all(volume, [] { return true; });
    EXPECT_EQ(stopped.sizes(), (std::vector<std::size_t>{MIB}));
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_EQ(stopped.error, "reading was cancelled");

    int polls = 0;
    // Polls 1 and 2 return false and a third would return true. Three chunks have two gaps between
    // them, so a poll after the last chunk would turn a complete read into a cancelled one and
    // fail here.
    const Read complete = read_all(volume, [&polls] { return ++polls > 2; });
    EXPECT_EQ(complete.sizes(), (std::vector<std::size_t>{MIB, MIB, MIB / 2}));
    EXPECT_EQ(complete.error, "");
    EXPECT_EQ(polls, 2);
}

TEST(ReadData, HolesAndUninitializedBytesReadAsZeros) {
    // Only 2 * 4096 + 10 = 8202 of the 16384 bytes are initialized. The clusters behind the rest
    // hold nonzero pattern bytes, so the zeros expected there must be made by the reader and not
    // taken from the disk.
    const DataVolume half =
        volume_with({.data_attr = runs_data({{100, 4}}, 4 * CLUSTER, 0, 2 * CLUSTER + 10)});
    const Bytes got = read_all(half).joined();
    Bytes expected(half.content.begin(), half.content.begin() + 2 * CLUSTER + 10);
    // Growing the vector adds zero bytes, here the 8182 that lie past the initialized size.
    expected.resize(4 * CLUSTER);
    EXPECT_EQ(got, expected);

    // The first cluster of the file is a hole and the second is cluster 100, so the pattern has to
    // start at file offset 4096.
    const DataVolume sparse =
        volume_with({.data_attr = runs_data({{std::nullopt, 1}, {100, 1}}, 2 * CLUSTER, ATTR_FLAG_SPARSE)});
    Bytes with_hole(CLUSTER);
    with_hole.insert(with_hole.end(), sparse.content.begin(), sparse.content.begin() + CLUSTER);
    EXPECT_EQ(read_all(sparse).joined(), with_hole);
}

TEST(ReadData, HandsOutWhatTheRunsCoverThenSaysWhatIsMissing) {
    // The runs cover 12288 of 20480 bytes. The reader hands those out first and reports the
    // shortfall afterwards, so a caller keeps what could be recovered.
    const DataVolume short_runs = volume_with({.data_attr = runs_data({{100, 3}}, 5 * CLUSTER)});
    const Read read = read_all(short_runs);
    EXPECT_EQ(read.joined(), Bytes(short_runs.content.begin(), short_runs.content.begin() + 3 * CLUSTER));
    EXPECT_EQ(read.error, DAMAGED_NOTE);

    // The same shortfall gets another message when the record has an attribute list, since further
    // runs may then be described in other records.
    const DataVolume split = volume_with(
        {.data_attr = runs_data({{100, 3}}, 5 * CLUSTER), .extra_attributes = {attribute_list_attr()}});
    EXPECT_EQ(read_all(split).error, PARTIAL_NOTE);

    // With a real size of 0 an empty run list lacks nothing, so it is no error.
    const Read nothing = read_all(volume_with({.data_attr = runs_data({}, 0)}));
    EXPECT_TRUE(nothing.chunks.empty());
    EXPECT_EQ(nothing.error, "");
}

TEST(ReadData, RefusesBeforeTheFirstByte) {
    struct Case {
        const char* what;
        std::optional<Bytes> data;
        std::vector<Bytes> extra;
        std::string error;
    };
    // Each refusal must come before any chunk. The "outside" case wants just 10 bytes, which lie
    // in valid cluster 4095, but its run also names cluster 4096 and that is enough to refuse it.
    // The "too large" case claims 2^40 bytes on a volume of 4096 * 4096 bytes, or 16 MiB. The two
    // fragments start at cluster 8 of the file, and the attribute list alone decides which message
    // they get.
    const Case cases[] = {
        {"no data", std::nullopt, {}, "record 40 has no data stream"},
        {"compressed",
         runs_data({{100, 1}}, 10, 0x0001),
         {},
         "compressed files are not supported in this version"},
        {"outside", runs_data({{4095, 2}}, 10), {}, std::string(OUTSIDE_NOTE)},
        {"too large", runs_data({{100, 2}}, 1ULL << 40), {}, std::string(TOO_LARGE_NOTE)},
        {"later fragment",
         runs_data({{100, 2}}, 2 * CLUSTER, 0, std::nullopt, 8),
         {},
         std::string(DAMAGED_NOTE)},
        {"later fragment, list",
         runs_data({{100, 2}}, 2 * CLUSTER, 0, std::nullopt, 8),
         {attribute_list_attr()},
         std::string(PARTIAL_NOTE)},
    };
    for (const Case& c : cases) {
        const Read read = read_all(volume_with({.data_attr = c.data, .extra_attributes = c.extra}));
        EXPECT_TRUE(read.chunks.empty()) << c.what;
        EXPECT_EQ(read.error, c.error) << c.what;
    }
    const Read folder = read_all(volume_with({.directory = true}));
    EXPECT_EQ(folder.error, "record 40 has no data stream");
}

TEST(ReadData, NamelessRecordsAreNamedByNumber) {
    VolumeBuilder builder;
    RecordSpec nameless;
    // No flag is set, so the record counts as deleted; one in use would be refused. It has no name
    // attribute either, which makes the progress text fall back to the record number.
    nameless.flags = 0;
    nameless.attributes.push_back(resident_data_attr(bytes_of("abc")));
    builder.set_record(FILE_RECORD, build_record(nameless));
    DataVolume volume{builder.source(), {}, {}};
    volume.geometry = parse_boot(*volume.source);
    EXPECT_EQ(std::get<2>(read_all(volume).progress.at(0)), "reading mft:40");
}

// Nothing is caught here, so callers can tell an empty result (no useful head) from a thrown
// refusal.
std::optional<Bytes> peek(const DataVolume& volume, std::size_t size = 4096) {
    return peek_data(*volume.source, volume.geometry, FILE_RECORD, size);
}

TEST(PeekData, ReturnsTheFirstBytesOrNothingWorthLookingAt) {
    // The file is shorter than the 4096 bytes asked for, so the peek stops at its real size of 100
    // and does not return the rest of the cluster.
    const DataVolume small = volume_with({.data_attr = runs_data({{100, 1}}, 100)});
    EXPECT_EQ(peek(small), Bytes(small.content.begin(), small.content.begin() + 100));
    const DataVolume large = volume_with({.data_attr = runs_data({{100, 3}}, 10000)});
    EXPECT_EQ(peek(large), Bytes(large.content.begin(), large.content.begin() + 4096));
    EXPECT_EQ(peek(volume_with({.data_attr = resident_data_attr(bytes_of("resident"))}), 3), bytes_of("res"));

    struct Case {
        const char* what;
        std::optional<Bytes> data;
        // Two cases ask for 8192 bytes because their hole or missing run begins at byte 4096,
        // which a peek of one cluster would never reach.
        std::size_t size = 4096;
    };
    // A peek gives nothing if part of the wanted head is not stored as plain data. With 2000
    // initialized bytes and 4096 wanted, the result is empty and not a shortened head. The sparse
    // flag alone is enough too, even where the runs have no hole.
    const Case absent[] = {
        {"no data", std::nullopt},
        {"uninitialized head", runs_data({{100, 3}}, 10000, 0, 2000)},
        {"first run a hole", runs_data({{std::nullopt, 1}, {100, 2}}, 10000)},
        {"sparse", runs_data({{100, 3}}, 10000, ATTR_FLAG_SPARSE)},
        {"compressed", runs_data({{100, 3}}, 10000, 0x0001)},
        {"a hole within the head", runs_data({{100, 1}, {std::nullopt, 1}}, 10000), 8192},
        {"runs end within the head", runs_data({{100, 1}}, 10000), 8192},
        {"empty", runs_data({{100, 1}}, 0)},
    };
    for (const Case& c : absent) {
        EXPECT_EQ(peek(volume_with({.data_attr = c.data}), c.size), std::nullopt) << c.what;
    }
    // A short run list with only 100 bytes wanted is enough.
    EXPECT_EQ(peek(volume_with({.data_attr = runs_data({{100, 1}}, 1ULL << 20)}), 100)->size(), 100u);
}

TEST(PeekData, RefusesWhatReadDataRefuses) {
    // Returns "accepted" whether the peek gave bytes or an empty result, so each case below passes
    // only if an NtfsError is thrown.
    const auto refusal = [](const DataVolume& volume) {
        try {
            (void)peek(volume);
        } catch (const NtfsError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal(volume_with({.data_attr = runs_data({{4095, 2}}, 10)})), OUTSIDE_NOTE);
    EXPECT_EQ(refusal(volume_with({.data_attr = runs_data({{100, 2}}, 1ULL << 40)})), TOO_LARGE_NOTE);
    EXPECT_EQ(refusal(volume_with({.in_use = true, .data_attr = runs_data({{100, 2}}, 10)})), REUSED_MESSAGE);
}

// Counts the reads that land on record 0 of the table.
class CountingSource final : public BlockSource {
public:
    explicit CountingSource(Bytes bytes, std::uint64_t watched)
        : inner_(std::move(bytes)), watched_(watched) {}
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        // Counts a read only if it starts exactly at the watched byte offset; one that starts
        // earlier and runs across it is not counted.
        if (offset == watched_) {
            ++reads;
        }
        inner_.read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_.size(); }
    int reads = 0;

private:
    BytesSource inner_;
    std::uint64_t watched_;
};

TEST(Parser, PreparedPeeksReadTheTableLocationOnce) {
    VolumeBuilder builder(VolumeLayout{.total_clusters = 4096});
    builder.write_clusters(100, pattern(CLUSTER, 3));
    builder.set_record(FILE_RECORD, file_record({.data_attr = runs_data({{100, 1}}, 50)}));
    // The watched offset is byte 65536, the start of cluster 16, where this test expects the table
    // to begin.
    CountingSource source(builder.image(), 16 * CLUSTER);
    const FileSystemParser& reader = parser();
    // Parsing the boot sector and preparing the peeks may together read the table's first record
    // once. The peeks then work from the prepared geometry, so the count must still be 1 after all
    // five.
    const auto geometry = reader.prepare_peeks(source, reader.parse_boot(source));
    EXPECT_EQ(source.reads, 1);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(reader.peek_data(source, *geometry, EntryHandle{.record = FILE_RECORD}, 4096)->size(), 50u);
    }
    EXPECT_EQ(source.reads, 1);
}

TEST(Parser, ReadEntryPassesSequenceAndName) {
    const DataVolume volume = volume_with(
        {.name = u"kept.txt", .sequence = 2, .data_attr = resident_data_attr(bytes_of("payload"))});
    const VolumeInfo image{.letter = "Q",
                           .label = "x.img",
                           .file_system = FileSystem::ntfs,
                           .size_bytes = 1,
                           .free_bytes = 0,
                           .supported = true,
                           .device_path = "/x.img"};
    // The reference has the form mft:record or mft:record:sequence. Record 40 was built with
    // sequence 2, so "mft:40:2" matches, "mft:40:3" does not, and the short form leaves the name
    // as the check.
    const auto read = [&](std::string ref, std::string name) {
        const DeletedEntry entry{.name = std::move(name),
                                 .folder = "\\",
                                 .size_bytes = 7,
                                 .modified = std::nullopt,
                                 .status = EntryStatus::intact,
                                 .file_system = FileSystem::ntfs,
                                 .ref = std::move(ref)};
        auto chunks = read_entry(image, entry, no_progress, never_cancel, volume.source);
        try {
            // The 7 is the length of "payload", which a resident file delivers in one chunk. A
            // refusal is thrown by next() before the pointer is used.
            return std::string(reinterpret_cast<const char*>(chunks->next()->data()), 7);
        } catch (const NtfsError& error) {
            return std::string(error.what());
        }
    };
    EXPECT_EQ(read("mft:40:2", "kept.txt"), "payload");
    EXPECT_EQ(read("mft:40", "kept.txt"), "payload");
    EXPECT_EQ(read("mft:40:3", "kept.txt"), REUSED_MESSAGE);
    EXPECT_EQ(read("mft:40", "other.txt"), REUSED_MESSAGE);
}

} // namespace
} // namespace quillmere::ntfs
