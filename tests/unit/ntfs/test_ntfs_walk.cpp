// Locating the MFT, reading streams through run lists, and the record walk on sound and failing drives.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "quillmere/ntfs/internal.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;

// A byte source whose reads fail, as a failing drive's do, wherever they touch a bad byte range.
class FailingSource final : public BlockSource {
public:
    FailingSource(Bytes bytes, std::vector<std::pair<std::uint64_t, std::uint64_t>> bad)
        : inner_(std::move(bytes)), bad_(std::move(bad)) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        for (const auto& [first, end] : bad_) {
            if (offset < end && offset + out.size() > first) {
                throw std::system_error(std::make_error_code(std::errc::io_error), "read failed");
            }
        }
        inner_.read_into(offset, out);
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_.size(); }

private:
    BytesSource inner_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
};

VolumeLayout table_of(std::uint64_t records) {
    VolumeLayout layout;
    layout.mft_records = records;
    layout.total_clusters = 16 + records / 4 + 64;
    return layout;
}

Bytes deleted_file(const std::u16string& name) {
    return file_record(FileSpec{.name = name});
}

std::string load_error(const VolumeBuilder& volume) {
    auto source = volume.source();
    try {
        (void)load_mft(*source, parse_boot(*source));
    } catch (const NtfsError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(LoadMft, FindsTheTableThroughRecordZero) {
    VolumeBuilder volume(table_of(64));
    volume.set_mft_runs({{16, 8}, {40, 8}}, 64 * 1024);
    auto source = volume.source();
    const MftInfo mft = load_mft(*source, parse_boot(*source));
    EXPECT_EQ(mft.runs, (std::vector<DataRun>{{16, 8}, {40, 8}}));
    EXPECT_EQ(mft.real_size, 64u * 1024);
    EXPECT_EQ(mft.record_count, 64u);
    EXPECT_FALSE(mft.partial);
}

TEST(LoadMft, TableSizeIsTheSmallerOfRealAndAllocated) {
    VolumeBuilder volume(table_of(64));
    RecordSpec mft;
    mft.attributes.push_back(non_resident_attr(
        {.run_bytes = encode_runs({{16, 16}}), .real_size = 64 * 1024, .allocated_size = 32 * 1024}));
    mft.attributes.push_back(attribute_list_attr());
    volume.set_record(0, build_record(mft));
    auto source = volume.source();
    const MftInfo info = load_mft(*source, parse_boot(*source));
    EXPECT_EQ(info.real_size, 32u * 1024);
    EXPECT_EQ(info.record_count, 32u);
    EXPECT_TRUE(info.partial);
}

TEST(LoadMft, RefusesAnUnusableRecordZero) {
    const auto with_record0 = [](std::vector<Bytes> attributes) {
        VolumeBuilder volume(table_of(64));
        RecordSpec mft;
        mft.attributes = std::move(attributes);
        volume.set_record(0, build_record(mft));
        return volume;
    };
    EXPECT_EQ(load_error(with_record0({resident_data_attr(Bytes(100))})), "the $MFT record has no data runs");
    EXPECT_EQ(load_error(with_record0({})), "the $MFT record has no data runs");
    EXPECT_EQ(load_error(with_record0({non_resident_attr(
                  {.run_bytes = encode_runs({{16, 16}}), .real_size = 65536, .start_vcn = 4})})),
              "the $MFT record has no data runs");
    EXPECT_EQ(load_error(with_record0({non_resident_attr(
                  {.run_bytes = encode_runs({{16, 16}, {1100, 10}}), .real_size = 65536})})),
              "the $MFT record places the table outside the volume");

    VolumeBuilder torn(table_of(64));
    Bytes record0 = build_record(RecordSpec{});
    put_le(record0, 1022, 0x7777, 2);
    torn.set_record(0, record0);
    EXPECT_EQ(load_error(torn), "the $MFT record is damaged (update sequence mismatch in block 1)");

    VolumeBuilder blank(table_of(64));
    blank.set_record(0, Bytes(1024));
    EXPECT_EQ(load_error(blank), "the $MFT record is missing or damaged");
}

TEST(ReadRecord, RefusesSlotsOutsideTheTableOrBlank) {
    VolumeBuilder volume(table_of(64));
    volume.set_record(30, deleted_file(u"thirty.txt"));
    auto source = volume.source();
    const NtfsGeometry geometry = parse_boot(*source);
    EXPECT_EQ(read_record(*source, geometry, 30).file_name()->name, "thirty.txt");
    const auto refusal = [&](std::uint64_t number) {
        try {
            (void)read_record(*source, geometry, number);
        } catch (const NtfsError& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal(64), "record 64 is outside the $MFT");
    EXPECT_EQ(refusal(31), "record 31 is not a FILE record");
}

TEST(Streams, MapVirtualBytesOntoTheVolume) {
    const std::vector<DataRun> runs{{10, 2}, {std::nullopt, 1}, {3, 1}};
    EXPECT_EQ(mapped_bytes(runs, 512), 4u * 512);
    EXPECT_EQ(physical_offset(runs, 512, 0), 10u * 512);
    EXPECT_EQ(physical_offset(runs, 512, 1025), std::nullopt); // in the hole
    EXPECT_EQ(physical_offset(runs, 512, 1536 + 7), 3u * 512 + 7);
    EXPECT_EQ(physical_offset(runs, 512, 2048), std::nullopt); // past the runs
    EXPECT_EQ(mapped_bytes({{0, SATURATED}}, 4096), SATURATED);

    Bytes volume(16 * 512);
    for (std::size_t i = 0; i < volume.size(); ++i) {
        volume[i] = static_cast<std::byte>(i / 512 + 1);
    }
    BytesSource source(volume);
    // A read that crosses from one fragment into a hole, then another fragment, then past the runs.
    const Bytes got = read_virtual(source, runs, 512, 1000, 1600);
    ASSERT_EQ(got.size(), 1600u);
    EXPECT_EQ(got[0], std::byte{12}); // cluster 11
    EXPECT_EQ(got[23], std::byte{12});
    EXPECT_EQ(got[24], std::byte{0});   // hole
    EXPECT_EQ(got[536], std::byte{4});  // cluster 3
    EXPECT_EQ(got[1048], std::byte{0}); // past the runs

    // A cluster at 2^64 bytes or beyond reads as zeros without reaching the source.
    FailingSource never(Bytes(4096), {{0, SATURATED}});
    EXPECT_EQ(read_virtual(never, {{std::uint64_t{1} << 60, 1}}, 4096, 0, 16), Bytes(16));
}

TEST(Streams, ChunksNeverSpanRunsAndStopAtTheRealSize) {
    Bytes volume(64 * 512, std::byte{0xAB});
    BytesSource source(volume);
    RunBytes chunks(source, {{2, 3}, {std::nullopt, 2}, {20, 4}}, 512, 8 * 512 + 100, 2 * 512, 1024);
    std::vector<Bytes> got;
    while (auto chunk = chunks.next()) {
        got.push_back(*chunk);
    }
    std::vector<std::size_t> sizes;
    for (const Bytes& chunk : got) {
        sizes.push_back(chunk.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1024, 512, 1024, 1024, 612}));
    EXPECT_EQ(got[0], Bytes(1024, std::byte{0xAB}));
    EXPECT_EQ(got[1], Bytes(512));  // past the initialized size
    EXPECT_EQ(got[2], Bytes(1024)); // hole

    RunBytes short_runs(source, {{2, 1}}, 512, 2000, 2000, 1024);
    EXPECT_EQ(short_runs.next()->size(), 512u);
    try {
        (void)short_runs.next();
        FAIL() << "runs that end early were not refused";
    } catch (const NtfsError& error) {
        EXPECT_STREQ(error.what(),
                     "the data runs end before the file size (record damaged or split across records)");
    }
}

struct Walked {
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> names;      // of the records handed on, "-" for one without a name
    std::vector<std::uint64_t> consumed; // the records the chunk consumer took, in the order taken
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    ScanStats stats;
};

// What the consumer noted of a chunk: its sound records and their names.
struct NotedRecords final : ChunkProduct {
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> names;
};

// A chunk consumer that notes the sound records of each chunk, slowly for the records in `slow`, and takes
// the notes of the records the walk handed on, checking their names against what the walk's visit saw.
class NoteRecords final : public ChunkConsumer {
public:
    NoteRecords(Walked& walked, std::vector<std::uint64_t> slow) : walked_(walked), slow_(std::move(slow)) {}

    void prepare(std::uint64_t first, std::span<PreparedSlot> slots,
                 std::unique_ptr<ChunkProduct>& product) const override {
        auto noted = std::make_unique<NotedRecords>();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].kind != PreparedSlot::Kind::sound) {
                continue;
            }
            if (std::find(slow_.begin(), slow_.end(), first + i) != slow_.end()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            const FileNameAttr* name = slots[i].record->file_name();
            noted->numbers.push_back(first + i);
            noted->names.push_back(name != nullptr ? name->name : "-");
        }
        product = std::move(noted);
    }

    void take(ChunkProduct& product, std::uint64_t end) override {
        const auto& noted = static_cast<NotedRecords&>(product);
        for (std::size_t i = 0; i < noted.numbers.size() && noted.numbers[i] < end; ++i) {
            const std::size_t seen = walked_.consumed.size();
            walked_.consumed.push_back(noted.numbers[i]);
            EXPECT_EQ(noted.names[i], seen < walked_.names.size() ? walked_.names[seen] : "(not visited)");
        }
    }

private:
    Walked& walked_;
    std::vector<std::uint64_t> slow_;
};

// The walk as iter_records makes it, or (`ahead` false) without helper threads, with a chunk consumer that
// must take exactly the records the walk hands on; `slow` names records the consumer is slow on.
Walked walk(BlockSource& source, const CancelFn& cancel = never_cancel, ScanStats stats = {},
            bool ahead = true, std::vector<std::uint64_t> slow = {}) {
    Walked walked;
    walked.stats = std::move(stats);
    const NtfsGeometry geometry = parse_boot(source);
    const MftInfo mft = load_mft(source, geometry);
    NoteRecords consumer(walked, std::move(slow));
    walk_records(
        source, geometry, mft,
        [&](std::uint64_t number, const MftRecord& record) {
            walked.numbers.push_back(number);
            const FileNameAttr* name = record.file_name();
            walked.names.push_back(name != nullptr ? name->name : "-");
        },
        &consumer,
        [&](std::uint64_t done, std::uint64_t total, std::string_view message) {
            EXPECT_EQ(message, SCAN_MESSAGE);
            walked.progress.emplace_back(done, total);
        },
        cancel, &walked.stats, ahead);
    EXPECT_EQ(walked.consumed, walked.numbers);
    return walked;
}

TEST(Walk, ReportsProgressEvery2000SlotsAndSkipsBlankSlotsSilently) {
    VolumeBuilder volume(table_of(10000));
    volume.set_record(9999, deleted_file(u"last.txt"));
    auto source = volume.source();
    const Walked walked = walk(*source);
    EXPECT_EQ(walked.progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 10000},
                                                                                     {2000, 10000},
                                                                                     {4000, 10000},
                                                                                     {6000, 10000},
                                                                                     {8000, 10000},
                                                                                     {10000, 10000},
                                                                                     {10000, 10000}}));
    EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 9999}));
    EXPECT_EQ(walked.stats.records_seen, 3u);
    EXPECT_TRUE(walked.stats.warnings.empty());
    EXPECT_FALSE(walked.stats.cancelled);
}

TEST(Walk, CancelStopsAtTheProgressCheckpoint) {
    VolumeBuilder volume(table_of(10000));
    volume.set_mft_runs({{16, 1000}}, 10000 * 1024); // maps 4000 of 10000 records
    volume.set_record(3999, deleted_file(u"a"));
    volume.set_record(4000, deleted_file(u"b"));
    auto source = volume.source();
    int polls = 0;
    const Walked walked = walk(*source, [&polls] { return ++polls == 2; });
    EXPECT_EQ(walked.numbers.back(), 3999u);
    EXPECT_TRUE(walked.stats.cancelled);
    EXPECT_TRUE(walked.stats.warnings.empty()); // no "stopped early" after a cancel
    EXPECT_EQ(walked.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{4000, 10000}));
}

// A stop at the checkpoint inside a chunk: the records after it were prepared and consumed ahead, but the
// consumer takes none of them, with or without helper threads.
TEST(Walk, CancelInsideAChunkKeepsTheConsumerToTheRecordsHandedOn) {
    VolumeBuilder volume(table_of(3 * MFT_CHUNK_RECORDS));
    for (std::uint64_t number : {1999, 2000, 2047, 2048}) {
        volume.set_record(number,
                          deleted_file(u"f" + std::u16string(1, static_cast<char16_t>('0' + number % 10))));
    }
    auto source = volume.source();
    for (const bool ahead : {false, true}) {
        const Walked walked = walk(
            *source, [] { return true; }, {}, ahead);
        EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 1999}));
        EXPECT_TRUE(walked.stats.cancelled);
    }
}

TEST(Walk, WarnsWhenRecordZeroMapsOnlyPartOfTheTable) {
    VolumeBuilder volume(table_of(5000));
    volume.set_mft_runs({{16, 750}}, 5000 * 1024); // 3000 records' worth
    volume.set_record(2999, deleted_file(u"a"));
    auto source = volume.source();
    const Walked walked = walk(*source);
    EXPECT_EQ(walked.numbers.back(), 2999u);
    EXPECT_EQ(
        walked.stats.warnings,
        (std::vector<std::string>{"$MFT walk stopped early: record 0 maps 3000 of 5000 records, the rest "
                                  "of the table could not be located"}));
    EXPECT_EQ(walked.progress.back(), (std::pair<std::uint64_t, std::uint64_t>{3000, 5000}));

    // With the list already full the line is dropped, and the closing line counts its 2000 records.
    ScanStats full;
    full.warnings.assign(WARNING_LIMIT, "earlier");
    const Walked capped = walk(*source, never_cancel, full);
    ASSERT_EQ(capped.stats.warnings.size(), WARNING_LIMIT + 1);
    EXPECT_EQ(capped.stats.warnings.back(), "2000 more records were skipped for the same reasons");
}

TEST(Walk, SkipsDamagedRecordsWithCappedWarnings) {
    VolumeBuilder volume(table_of(64));
    for (std::uint64_t number = 30; number < 55; ++number) {
        Bytes torn = deleted_file(u"torn");
        put_le(torn, 1022, 0x7777, 2);
        volume.set_record(number, torn);
    }
    Bytes baad = deleted_file(u"baad");
    std::memcpy(baad.data(), "BAAD", 4);
    volume.set_record(20, baad);
    volume.set_record(21, deleted_file(u"fine"));
    VolumeBuilder partial = volume;
    partial.add_mft_attribute(attribute_list_attr());

    auto source = volume.source();
    const Walked walked = walk(*source);
    EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 21}));
    ASSERT_EQ(walked.stats.warnings.size(), WARNING_LIMIT + 1);
    EXPECT_EQ(walked.stats.warnings[0], "record 20 skipped: marked BAAD by a repair tool");
    EXPECT_EQ(walked.stats.warnings[1], "record 30 skipped: update sequence mismatch in block 1");
    EXPECT_EQ(walked.stats.warnings.back(), "6 more records were skipped for the same reasons");

    auto partial_source = partial.source();
    const Walked partial_walk = walk(*partial_source);
    EXPECT_EQ(partial_walk.stats.warnings[0],
              "$MFT has an attribute list; fragments described elsewhere were not followed");
}

TEST(Walk, SlotsPastTheEndOfTheSourceAreCountedWithoutReading) {
    // A boot sector and record 0 that claim a table of 2^38 records on a volume of a few megabytes.
    constexpr std::uint64_t claimed_clusters = std::uint64_t{1} << 36;
    VolumeBuilder volume(table_of(64));
    volume.set_mft_runs({{16, claimed_clusters}}, claimed_clusters * 4096);
    volume.set_record(30, deleted_file(u"inside.txt"));
    Bytes image = volume.image();
    put_le(image, 40, claimed_clusters * 16, 8); // total sectors
    BytesSource source(image);
    const Walked walked = walk(source);
    EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 30}));
    EXPECT_TRUE(walked.stats.warnings.empty());
    EXPECT_EQ(walked.progress.back(),
              (std::pair<std::uint64_t, std::uint64_t>{claimed_clusters * 4, claimed_clusters * 4}));
}

TEST(Walk, LosesOnlyTheUnreadableRecordsOfAChunk) {
    VolumeBuilder volume(table_of(2048));
    for (std::uint64_t number : {1024, 1499, 1500, 1501, 1502, 2047}) {
        volume.set_record(number, deleted_file(u"f"));
    }
    const std::uint64_t table_start = 16 * 4096;
    const std::uint64_t record_1500 = table_start + 1500 * 1024;
    FailingSource source(volume.image(), {{record_1500, record_1500 + 2048}});
    int polls = 0;
    const Walked walked = walk(source, [&polls] {
        ++polls;
        return false;
    });
    EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 1024, 1499, 1502, 2047}));
    EXPECT_EQ(walked.stats.warnings,
              (std::vector<std::string>{"2 records near offset " + std::to_string(record_1500) +
                                        " could not be read (" +
                                        std::make_error_code(std::errc::io_error).message() +
                                        "); deleted files listed there are missing from this scan"}));
    EXPECT_EQ(polls, 1 + 2); // the checkpoint at 2000, and after each failed record
}

// Record 0's $BITMAP marks records in use: slots it marks that read as zeros were lost, and so were the
// records it marks past the end of a short image. Blank slots it does not mark past the table's initialised
// length (here: after record 0) were never used and stay silent.
TEST(Walk, WarnsOfRecordsInUseThatReadAsZerosOrLiePastTheEnd) {
    VolumeBuilder volume(table_of(64));
    volume.set_mft_initialized_size(1024);
    Bytes in_use(8, std::byte{0});
    for (std::uint64_t number : {0, 6, 10, 11, 12, 13, 14, 15, 20, 40}) {
        in_use[number / 8] |= std::byte{static_cast<unsigned char>(1U << (number % 8))};
    }
    volume.add_mft_attribute(resident_attr(ATTR_BITMAP, in_use));
    volume.set_record(10, deleted_file(u"before.txt"));
    volume.set_record(20, deleted_file(u"after.txt"));
    volume.set_record(40, deleted_file(u"far.txt"));
    Bytes image = volume.image();
    BytesSource whole(image);
    EXPECT_EQ(
        walk(whole).stats.warnings,
        (std::vector<std::string>{"records 11 to 15 of the $MFT read as zeros although $MFT's bitmap marks "
                                  "them in use; deleted files listed there are missing from this scan"}));

    image.resize(16 * 4096 + 32 * 1024); // the image stops after record 31
    BytesSource cut(image);
    const Walked walked = walk(cut);
    EXPECT_EQ(walked.numbers, (std::vector<std::uint64_t>{0, 6, 10, 20}));
    ASSERT_EQ(walked.stats.warnings.size(), 2u);
    EXPECT_EQ(walked.stats.warnings[1], "the image ends inside the $MFT: records 32 to 40 were never read; "
                                        "deleted files listed there are missing from this scan");
}

// Inside the table's initialised length every slot once held a record. A stretch that $BITMAP calls free
// but that reads as zeros, or fails its signature, between records that carry a header held deleted files'
// records: one warning per stretch. A stretch that a BAAD record or the initialised length bounds is not
// one the table shows to be lost.
TEST(Walk, WarnsOfFreeRecordsThatReadAsZerosBetweenRecords) {
    VolumeBuilder volume(table_of(64));
    volume.set_mft_initialized_size(24 * 1024);
    Bytes in_use(8, std::byte{0});
    in_use[0] = std::byte{0x41}; // records 0 and 6
    volume.add_mft_attribute(resident_attr(ATTR_BITMAP, in_use));
    const Bytes free_record = build_record(RecordSpec{.flags = 0});
    for (std::uint64_t number : {1, 2, 3, 4, 5, 7, 8, 9}) {
        volume.set_record(number, free_record);
    }
    volume.set_record(11, Bytes(1024, std::byte{0xEE})); // neither FILE nor BAAD
    volume.set_record(13, deleted_file(u"between.txt"));
    volume.set_record(15, free_record);
    Bytes baad = free_record;
    std::memcpy(baad.data(), "BAAD", 4);
    volume.set_record(16, baad);
    volume.set_record(19, free_record);
    volume.set_record(30, deleted_file(u"past the initialised length.txt"));
    BytesSource source(volume.image());
    EXPECT_EQ(
        walk(source).stats.warnings,
        (std::vector<std::string>{
            "records 10 to 12 of the file table read as zeros: deleted files they held cannot be listed",
            "record 14 of the file table reads as zeros: a deleted file it held cannot be listed",
            "record 16 skipped: marked BAAD by a repair tool"}));
}

// Tables of two chunks or more are read, decoded and consumed ahead on helper threads: the records, their
// decoded names, what the consumer takes, the warnings (zeros, BAAD, damaged, unreadable) and the progress
// come out as the plain walk gives them, across chunk boundaries and around a chunk whose read fails. A
// consumer slow on some chunks lets later chunks finish first and the walk's thread prepare chunks itself.
TEST(Walk, ReadAheadGivesWhatThePlainWalkGives) {
    constexpr std::uint64_t records = 4 * MFT_CHUNK_RECORDS + 100;
    VolumeBuilder volume(table_of(records));
    Bytes in_use(records / 8 + 1, std::byte{0});
    const auto mark = [&in_use](std::uint64_t number) {
        in_use[number / 8] |= std::byte{static_cast<unsigned char>(1U << (number % 8))};
    };
    for (std::uint64_t number = 1020; number < 1030; ++number) {
        mark(number); // zeros across the first chunk boundary
    }
    volume.set_mft_initialized_size(1024); // the free blank slots after record 0 were never used
    volume.add_mft_attribute(non_resident_attr({.type = ATTR_BITMAP,
                                                .run_bytes = encode_runs({{1100, 1}}),
                                                .real_size = in_use.size(),
                                                .allocated_size = 4096}));
    volume.write_clusters(1100, in_use);
    Bytes baad = deleted_file(u"baad");
    std::memcpy(baad.data(), "BAAD", 4);
    volume.set_record(2047, baad);
    for (std::uint64_t number = 2048; number < 2053; ++number) {
        Bytes torn = deleted_file(u"torn");
        put_le(torn, 1022, 0x7777, 2);
        volume.set_record(number, torn);
    }
    for (std::uint64_t number : {1019, 1030, 2046, 3071, 3072, 3100, 3500, 4195}) {
        volume.set_record(
            number, deleted_file(u"file" + std::u16string(1, static_cast<char16_t>('a' + number % 26))));
    }
    const std::uint64_t chunk_three = 16 * 4096 + 3 * MFT_CHUNK_RECORDS * 1024;
    FailingSource source(volume.image(), {{chunk_three + 500 * 1024, chunk_three + 501 * 1024}});

    const Walked plain = walk(source, never_cancel, {}, false);
    for (const Walked& ahead : {walk(source), walk(source, never_cancel, {}, true, {1019, 3100}),
                                walk(source, never_cancel, {}, true, {0, 2046})}) {
        EXPECT_EQ(ahead.numbers, plain.numbers);
        EXPECT_EQ(ahead.names, plain.names);
        EXPECT_EQ(ahead.stats.warnings, plain.stats.warnings);
        EXPECT_EQ(ahead.stats.records_seen, plain.stats.records_seen);
        EXPECT_EQ(ahead.progress, plain.progress);
    }
    EXPECT_EQ(plain.numbers,
              (std::vector<std::uint64_t>{0, 6, 1019, 1030, 2046, 3071, 3072, 3100, 3500, 4195}));
    ASSERT_EQ(plain.stats.warnings.size(), 8u);
    EXPECT_EQ(plain.stats.warnings[0],
              "records 1020 to 1029 of the $MFT read as zeros although $MFT's bitmap "
              "marks them in use; deleted files listed there are missing from this scan");
    EXPECT_EQ(plain.stats.warnings[1], "record 2047 skipped: marked BAAD by a repair tool");
    EXPECT_EQ(plain.stats.warnings[6], "record 2052 skipped: update sequence mismatch in block 1");
    EXPECT_EQ(plain.stats.warnings[7], "1 record near offset " + std::to_string(chunk_three + 500 * 1024) +
                                           " could not be read (" +
                                           std::make_error_code(std::errc::io_error).message() +
                                           "); deleted files listed there are missing from this scan");
}

} // namespace
} // namespace quillmere::ntfs
