// Boot sector, time stamps, fixups, data runs and the attribute walk.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "quillmere/ntfs/internal.hpp"
#include "support/ntfs_builder.hpp"

namespace quillmere::ntfs {
namespace {

using namespace testkit;
using namespace std::chrono;

// The source holds little more than the boot sector, while some tests claim up to 2^63 sectors, so
// parse_boot has to judge the volume by the sector's own fields and not by the length of the
// source.
NtfsGeometry boot_of(const BootFields& fields) {
    BytesSource source(boot_sector(fields));
    return parse_boot(source);
}

// Returns "accepted" when nothing is thrown, a text that matches none of the expected sentences,
// so a wrongly accepted sector fails its comparison.
std::string boot_error(const BootFields& fields) {
    try {
        boot_of(fields);
    } catch (const NtfsError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(BootSector, SizeBytesFollowTheirConventions) {
    struct Case {
        std::uint16_t bytes_per_sector;
        std::uint8_t sectors_byte;
        std::uint8_t record_byte;
        std::uint64_t sectors_per_cluster;
        std::uint64_t record_size;
    };
    // A record byte with the high bit set is a negative power: 0xF6 is -10, giving 2^10 = 1024
    // bytes, and 0xF0 is -16, giving 65536. A positive one counts clusters, so 0x01 with 512-byte
    // clusters means 512.
    const Case cases[] = {
        {512, 0x80, 0xF6, 128, 1024},                           // 128 and below is the count itself
        {512, 0xF4, 0xF6, 4096, 1024},                          // 2^(256 - 0xF4)
        {512, 8, 0xF4, 8, 4096},       {512, 8, 0x02, 8, 8192}, // two 4096-byte clusters
        {512, 8, 0xF0, 8, 65536},      {512, 1, 0x01, 1, 512},  {4096, 1, 0xF4, 1, 4096},
    };
    for (const Case& c : cases) {
        BootFields fields;
        fields.bytes_per_sector = c.bytes_per_sector;
        fields.sectors_per_cluster = c.sectors_byte;
        fields.record_size_byte = c.record_byte;
        // 2^24 sectors still make 4096 clusters at the largest cluster in the table, so the MFT's
        // cluster stays inside the volume in each case.
        fields.total_sectors = std::uint64_t{1} << 24;
        const NtfsGeometry geometry = boot_of(fields);
        // The cast makes a failure print the byte as a number; a std::uint8_t would be streamed as
        // a character.
        EXPECT_EQ(geometry.sectors_per_cluster, c.sectors_per_cluster) << int(c.sectors_byte);
        EXPECT_EQ(geometry.cluster_size, c.bytes_per_sector * c.sectors_per_cluster);
        EXPECT_EQ(geometry.mft_record_size, c.record_size) << int(c.record_byte);
        EXPECT_EQ(geometry.total_clusters, fields.total_sectors / c.sectors_per_cluster);
        EXPECT_EQ(geometry.volume_size, fields.total_sectors * c.bytes_per_sector);
    }
}

TEST(BootSector, RefusesUnusableGeometryWithItsSentence) {
    const std::string not_ntfs =
        "this volume is not NTFS (the boot sector does not carry the NTFS signature)";
    const std::string bad_cluster = "the boot sector reports an unusable sector or cluster size";
    const std::string bad_record = "the boot sector reports an unusable MFT record size";
    const std::string outside = "the boot sector places the $MFT outside the volume";
    struct Case {
        const char* what;
        BootFields fields;
        std::string sentence;
    };
    // Starts from the default fields, which parse_boot accepts, so a refusal can be put down to
    // what the change did.
    const auto with = [](auto change) {
        BootFields fields;
        change(fields);
        return fields;
    };
    // The record bytes probe both ends of the range: 0xEF means 2^17 = 131072 bytes and is too
    // big, 0xF9 means 2^7 = 128 and is too small. 0x03 means three clusters, which is never a
    // power of two.
    const Case cases[] = {
        {"oem id", with([](BootFields& f) { f.oem_id = "EXFAT   "; }), not_ntfs},
        {"sector size 300", with([](BootFields& f) { f.bytes_per_sector = 300; }), bad_cluster},
        {"sector size 8192", with([](BootFields& f) { f.bytes_per_sector = 8192; }), bad_cluster},
        {"0 sectors per cluster", with([](BootFields& f) { f.sectors_per_cluster = 0; }), bad_cluster},
        {"3 sectors per cluster", with([](BootFields& f) { f.sectors_per_cluster = 3; }), bad_cluster},
        {"record byte 0x00", with([](BootFields& f) { f.record_size_byte = 0x00; }), bad_record},
        {"record byte 0xEF", with([](BootFields& f) { f.record_size_byte = 0xEF; }), bad_record},
        {"record byte 0xF9 (128)", with([](BootFields& f) { f.record_size_byte = 0xF9; }), bad_record},
        {"record byte 0x80 (2^128)", with([](BootFields& f) { f.record_size_byte = 0x80; }), bad_record},
        {"record byte 0x03", with([](BootFields& f) { f.record_size_byte = 0x03; }), bad_record},
        {"zero sectors", with([](BootFields& f) { f.total_sectors = 0; }),
         "the boot sector reports a volume of zero sectors"},
        {"mft past the end", with([](BootFields& f) { f.mft_cluster = 1024; }), outside},
        // 2^127 sectors per cluster is a power of two: only the later checks refuse it, as exact numbers do.
        {"0x81 sectors, negative record byte", with([](BootFields& f) { f.sectors_per_cluster = 0x81; }),
         outside},
        {"0x81 sectors, record in clusters", with([](BootFields& f) {
             // 0x81 stands for 2^(256 - 129) = 2^127 sectors. A record of one such cluster fails
             // the record size check, while the case before it has a record size that does not
             // depend on clusters and so gets as far as the MFT position. The two sentences thus
             // fix the order of the checks.
             f.sectors_per_cluster = 0x81;
             f.record_size_byte = 0x01;
         }),
         bad_record},
        {"0xC0 sectors (2^64)", with([](BootFields& f) {
             // Even 2^64 - 1 sectors do not fill one cluster of 2^64, so the volume has zero whole
             // clusters and the MFT is outside it even at cluster 0.
             f.sectors_per_cluster = 0xC0;
             f.total_sectors = ~std::uint64_t{0};
             f.mft_cluster = 0;
         }),
         outside},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boot_error(c.fields), c.sentence) << c.what;
    }

    // One byte short of a 512-byte sector, the largest source that must be refused for its size.
    BytesSource tiny(Bytes(511));
    try {
        (void)parse_boot(tiny);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below cannot swallow it.
        FAIL() << "a 511-byte volume was accepted";
    } catch (const NtfsError& error) {
        EXPECT_STREQ(error.what(), "the volume is too small to hold a boot sector");
    }
}

TEST(BootSector, ValuesPastSixtyFourBitsAreJudgedExactly) {
    // 2^63 sectors per cluster on a volume of 2^63 sectors: exactly one cluster, holding the MFT.
    BootFields huge_clusters;
    // 0xC1 is 193, and 256 - 193 = 63 gives 2^63 sectors per cluster.
    huge_clusters.sectors_per_cluster = 0xC1;
    huge_clusters.total_sectors = std::uint64_t{1} << 63;
    huge_clusters.mft_cluster = 0;
    const NtfsGeometry one_cluster = boot_of(huge_clusters);
    EXPECT_EQ(one_cluster.total_clusters, 1u);
    // 2^63 sectors have a byte size that does not fit in 64 bits. The sizes are capped at
    // SATURATED and do not wrap to a small number, while the cluster count, which fits, stays
    // exact.
    EXPECT_EQ(one_cluster.cluster_size, SATURATED);
    EXPECT_EQ(one_cluster.volume_size, SATURATED);

    // With exactly one cluster, number 0 is the last valid position and 1 is already past the end.
    huge_clusters.mft_cluster = 1;
    EXPECT_EQ(boot_error(huge_clusters), "the boot sector places the $MFT outside the volume");

    BootFields huge_volume;
    huge_volume.bytes_per_sector = 4096;
    huge_volume.sectors_per_cluster = 1;
    // 2^62 sectors of 4096 bytes are 2^74 bytes, so the volume size is capped although the cluster
    // size and count are ordinary numbers.
    huge_volume.total_sectors = std::uint64_t{1} << 62;
    EXPECT_EQ(boot_of(huge_volume).volume_size, SATURATED);
    EXPECT_EQ(boot_of(huge_volume).total_clusters, std::uint64_t{1} << 62);
}

TEST(Filetime, ConvertsTicksAndRefusesTheEdges) {
    const DateTime epoch{sys_days{year{1601} / 1 / 1}};
    // Zero means that no time was stored, so it gives an empty result and not the year 1601.
    EXPECT_FALSE(filetime_to_datetime(0));
    // A tick is 100 ns and ten make a microsecond. Ticks left over are dropped, so 9 still gives
    // the epoch and 10 gives one microsecond more.
    EXPECT_EQ(filetime_to_datetime(9), epoch);
    EXPECT_EQ(filetime_to_datetime(10), epoch + microseconds{1});
    // The last microsecond of the year 9999. Nine more ticks are rounded away, but ten reach the
    // year 10000, which is refused.
    const DateTime last{sys_days{year{10000} / 1 / 1} - microseconds{1}};
    const std::uint64_t last_ticks = filetime_of(last);
    EXPECT_EQ(filetime_to_datetime(last_ticks + 9), last);
    EXPECT_FALSE(filetime_to_datetime(last_ticks + 10));
    EXPECT_FALSE(filetime_to_datetime(~std::uint64_t{0}));
    const DateTime known{sys_days{year{2024} / 3 / 5} + hours{12}};
    EXPECT_EQ(filetime_to_datetime(filetime_of(known)), known);
}

// A record of `size` bytes whose update sequence array says `count` entries at `offset`.
Bytes protected_record(std::size_t size, std::size_t block) {
    // build_record has already protected the blocks, so the result passes the fixups until a test
    // changes a byte of it.
    RecordSpec spec;
    spec.record_size = size;
    spec.block_size = block;
    spec.attributes.push_back(file_name_attr(RECORD_ROOT, RECORD_ROOT, u"x"));
    Bytes raw = build_record(spec);
    // Recognisable bytes under every tail, so the repair can be seen.
    return raw;
}

std::string fixup_error(const Bytes& raw) {
    try {
        (void)apply_fixups(raw);
    } catch (const NtfsError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(Fixups, RestoreEveryBlockAndLeaveTheInputAlone) {
    // These sizes give records of 2, 8 and 1 blocks, so the block size has to be worked out from
    // the record and its array and cannot be taken as fixed.
    for (const auto& [size, block] :
         {std::pair<std::size_t, std::size_t>{1024, 512}, {4096, 512}, {4096, 4096}}) {
        RecordSpec spec;
        spec.record_size = size;
        spec.block_size = block;
        Bytes plain = build_record(spec);
        // Undo by hand what the builder protected, to know what the repair must give.
        Bytes expected = plain;
        const std::size_t blocks = size / block;
        for (std::size_t i = 0; i < blocks; ++i) {
            // The array starts at byte 48 with the two-byte sequence number, and the saved value
            // of block i follows at 50 + 2 * i. For block 1 of 512 bytes, bytes 52 and 53 go back
            // to 1022 and 1023.
            expected[(i + 1) * block - 2] = plain[48 + 2 + 2 * i];
            expected[(i + 1) * block - 1] = plain[48 + 3 + 2 * i];
        }
        // This copy is compared after the call to show that apply_fixups returns a repaired copy
        // and leaves its input as it was.
        const Bytes before = plain;
        EXPECT_EQ(apply_fixups(plain), expected) << size << "/" << block;
        EXPECT_EQ(plain, before);
    }
}

TEST(Fixups, SavedValuesComeFromTheBytesAsRead) {
    // The array ends exactly at the end of the first block: its last saved value is that block's tail.
    Bytes raw(512);
    std::memcpy(raw.data(), "FILE", 4);
    put_le(raw, 4, 250, 2); // array at 250: sequence number, then two saved values
    // Three entries are the sequence number and two saved values, so the 512 bytes are taken as
    // two blocks of 256 with tails at 254 and 510.
    put_le(raw, 6, 3, 2);
    put_le(raw, 250, 0x1234, 2);
    put_le(raw, 252, 0xBEEF, 2); // saved value of block 0
    put_le(raw, 254, 0x1234, 2); // tail of block 0, also the saved value of block 1
    put_le(raw, 510, 0x1234, 2);
    const Bytes fixed = apply_fixups(raw);
    EXPECT_EQ(u16(fixed, 254), 0xBEEF);
    // Repairing block 0 puts 0xBEEF at 254, the place where the saved value of block 1 lies.
    // Fetching that value from the copy being repaired would give 0xBEEF here; the bytes as read
    // give 0x1234.
    EXPECT_EQ(u16(fixed, 510), 0x1234);
}

TEST(Fixups, RefuseTornAndMalformedRecords) {
    const Bytes good = protected_record(1024, 512);
    // Works on a copy, so each check starts from the same valid record with one field altered.
    const auto changed = [&good](std::size_t offset, std::uint64_t value, std::size_t width) {
        Bytes raw = good;
        put_le(raw, offset, value, width);
        return raw;
    };
    EXPECT_EQ(fixup_error(changed(1022, 0x9999, 2)), "update sequence mismatch in block 1");
    EXPECT_EQ(fixup_error(changed(510, 0x9999, 2)), "update sequence mismatch in block 0");
    // Stored low byte first, this value spells "BAAD" in place of "FILE".
    EXPECT_EQ(fixup_error(changed(0, 0x44414142, 4)), "not a FILE record");
    EXPECT_EQ(fixup_error(changed(6, 0, 2)), "the update sequence array has an impossible size");
    // A count of 1 leaves room for the sequence number but for no saved value, so there would be
    // no block to repair.
    EXPECT_EQ(fixup_error(changed(6, 1, 2)), "the update sequence array has an impossible size");
    EXPECT_EQ(fixup_error(changed(6, 4, 2)), "the update sequence array has an impossible size"); // 3 blocks
    EXPECT_EQ(fixup_error(changed(6, 9, 2)), "the update sequence array is out of bounds"); // 128-byte blocks
    // Offset 40 would place the array inside the 48-byte record header.
    EXPECT_EQ(fixup_error(changed(4, 40, 2)), "the update sequence array is out of bounds");
    // Three entries take 6 bytes, so the array would run from 508 to 514 and cross the end of the
    // first block at 512. Ending exactly on a block's end is allowed, as the test before this one
    // shows.
    EXPECT_EQ(fixup_error(changed(4, 508, 2)), "the update sequence array is out of bounds");
    // The signature is right but the record ends before the fields that locate the array, so the
    // length has to be checked before they are read.
    EXPECT_EQ(fixup_error(bytes_of("FILE\x30")), "the update sequence array is out of bounds");
}

Bytes run_bytes(std::initializer_list<unsigned> values) {
    Bytes out;
    for (unsigned value : values) {
        out.push_back(static_cast<std::byte>(value));
    }
    return out;
}

std::string runs_error(const Bytes& raw) {
    try {
        (void)parse_data_runs(raw);
    } catch (const NtfsError& error) {
        return error.what();
    }
    return "accepted";
}

TEST(DataRuns, DecodeRelativeSignedOffsetsAndHoles) {
    // In a header the low half gives the number of length bytes and the high half the number of
    // offset bytes. 0x21 reads length 0x18 and offset 0x5634; the next offset, 0xF0, is -16 and is
    // added to the previous start, giving 0x5624.
    EXPECT_EQ(parse_data_runs(run_bytes({0x21, 0x18, 0x34, 0x56, 0x11, 0x05, 0xF0, 0x00})),
              (std::vector<DataRun>{{0x5634, 0x18}, {0x5624, 5}}));
    // A hole leaves the running cluster number where it was.
    EXPECT_EQ(parse_data_runs(run_bytes({0x11, 0x04, 0x20, 0x01, 0x08, 0x11, 0x02, 0x10})),
              (std::vector<DataRun>{{0x20, 4}, {std::nullopt, 8}, {0x30, 2}}));
    // The end of the bytes ends the list as a 0 header does.
    EXPECT_EQ(parse_data_runs(run_bytes({0x11, 0x04, 0x20})), (std::vector<DataRun>{{0x20, 4}}));
    EXPECT_TRUE(parse_data_runs({}).empty());
    // Round trip through the builder's encoder.
    const std::vector<DataRun> runs{{100, 3}, {std::nullopt, 7}, {40, 1}, {70000, 65536}};
    // The list takes in a step backwards, from 100 across the hole to 40, which is -60, and then a
    // start and a length that both need more than two bytes.
    EXPECT_EQ(parse_data_runs(encode_runs(runs)), runs);
}

TEST(DataRuns, RefuseMalformedLists) {
    EXPECT_EQ(runs_error(run_bytes({0x11, 0x00, 0x05})), "malformed data run list (zero length run)");
    // The low half of 0x10 is 0, so the run has no length field at all.
    EXPECT_EQ(runs_error(run_bytes({0x10, 0x05})), "malformed data run list");
    // The header asks for two offset bytes and just one is left. The bytes may end between runs
    // but not within one.
    EXPECT_EQ(runs_error(run_bytes({0x21, 0x18, 0x34})), "malformed data run list");
    // The first offset counts from cluster 0, so 0xF0, or -16, is already below the volume.
    EXPECT_EQ(runs_error(run_bytes({0x11, 0x05, 0xF0})), "data run points before the start of the volume");
    // 0xEF is -17, so the second run would start at 16 - 17 = -1. The sum is checked, not the sign
    // of the offset alone.
    EXPECT_EQ(runs_error(run_bytes({0x11, 0x05, 0x10, 0x11, 0x01, 0xEF})),
              "data run points before the start of the volume");
}

TEST(DataRuns, FifteenByteFieldsAreExact) {
    // A 15-byte length of 3 is simply 3.
    Bytes wide_length = run_bytes({0x1F, 3});
    // The header 0x1F promises 15 length bytes and one offset byte. Growing to 16 bytes adds the
    // 14 zero high bytes of the length, and the offset is then appended behind them.
    wide_length.resize(16);
    wide_length.push_back(std::byte{0x07});
    EXPECT_EQ(parse_data_runs(wide_length), (std::vector<DataRun>{{7, 3}}));

    // An offset of 2^100 followed by one of -(2^100) + 5 comes back to cluster 5.
    Bytes swing = run_bytes({0xF1, 1});
    swing.resize(2 + 15);
    // Byte 12 of the offset has the weight 2^96, and 0x10 times that is 2^100.
    swing[2 + 12] = std::byte{0x10}; // 2^100
    swing.push_back(std::byte{0xF1});
    swing.push_back(std::byte{1});
    Bytes back(15); // -(2^100) + 5 in two's complement
    back[0] = std::byte{0x05};
    back[12] = std::byte{0xF0};
    back[13] = std::byte{0xFF};
    back[14] = std::byte{0xFF};
    swing.insert(swing.end(), back.begin(), back.end());
    // The running position must be kept exactly between runs. If it were capped after the first
    // offset, the second would be added to the wrong start and could not lead back to cluster 5.
    const auto swung = parse_data_runs(swing);
    ASSERT_EQ(swung.size(), 2u);
    EXPECT_EQ(swung[0].lcn, SATURATED); // beyond any volume
    EXPECT_EQ(swung[1], (DataRun{5, 1}));

    // A length of 2^64 clusters at cluster 1: the part past 2^64 - 1 starts beyond any volume.
    Bytes long_run = run_bytes({0x19});
    // The header 0x19 promises nine length bytes. Setting the ninth to 1 gives 2^64, one more than
    // a 64-bit length can hold, which is why the result comes as two runs.
    long_run.resize(1 + 9);
    long_run[1 + 8] = std::byte{1};
    long_run.push_back(std::byte{1});
    EXPECT_EQ(parse_data_runs(long_run), (std::vector<DataRun>{{1, SATURATED}, {SATURATED, SATURATED}}));

    Bytes far_back = run_bytes({0xF1, 1});
    // Filling all 15 offset bytes with 0xFF makes the offset -1. The length byte in front keeps
    // its value, since resize fills only what it adds.
    far_back.resize(2 + 15, std::byte{0xFF});
    EXPECT_EQ(runs_error(far_back), "data run points before the start of the volume");
}

// Sets the name and its space and leaves the other fields at their defaults, as the choice under
// test rests on the space and the order in the list.
FileNameAttr named(std::string name, std::uint8_t space) {
    FileNameAttr attr;
    attr.name = std::move(name);
    attr.name_space = space;
    return attr;
}

TEST(FileNames, PreferWin32ThenPosixThenDos) {
    struct Case {
        std::vector<FileNameAttr> names;
        const char* expected;
    };
    // The first case puts the DOS name in front to show that rank beats order. The last has two
    // unknown spaces, and there the first name is taken, so a record with any name still gets one.
    const Case cases[] = {
        {{named("LONGFI~1.TXT", NAMESPACE_DOS), named("Long file.txt", NAMESPACE_WIN32)}, "Long file.txt"},
        {{named("Long file.txt", NAMESPACE_WIN32_AND_DOS), named("LONGFI~1.TXT", NAMESPACE_DOS)},
         "Long file.txt"},
        {{named("SHORT.TXT", NAMESPACE_DOS), named("posix", NAMESPACE_POSIX)}, "posix"},
        {{named("SHORT.TXT", NAMESPACE_DOS)}, "SHORT.TXT"},
        {{named("odd", 7), named("odder", 9)}, "odd"},
    };
    for (const Case& c : cases) {
        // ASSERT ends the test on a null result, which the next line would otherwise dereference.
        ASSERT_NE(preferred_file_name(c.names), nullptr);
        EXPECT_EQ(preferred_file_name(c.names)->name, c.expected);
    }
    EXPECT_EQ(preferred_file_name({}), nullptr);
}

// The record goes through the same build and parse steps as a whole one, with sequence 7 in its
// header and the number 42 supplied by the caller. Flags of 0 mean a deleted file.
MftRecord record_with(std::vector<Bytes> attributes, std::uint16_t flags = 0) {
    RecordSpec spec;
    spec.flags = flags;
    spec.sequence = 7;
    spec.attributes = std::move(attributes);
    return parse_record(build_record(spec), 42);
}

TEST(Record, DecodesHeaderAndAttributes) {
    const DateTime when{sys_days{year{2023} / 6 / 1}};
    const MftRecord record =
        record_with({standard_info_attr(filetime_of(when), 0x20),
                     file_name_attr(1234, 3, u"na\u00efve \U0001F600.txt", NAMESPACE_WIN32, 777),
                     resident_data_attr(bytes_of("hello"), ATTR_FLAG_ENCRYPTED)},
                    RECORD_FLAG_DIRECTORY);
    EXPECT_EQ(record.number(), 42u);
    EXPECT_EQ(record.sequence(), 7);
    EXPECT_FALSE(record.in_use());
    EXPECT_TRUE(record.is_directory());
    EXPECT_EQ(record.base_record(), 0u);
    ASSERT_NE(record.file_name(), nullptr);
    // The stored UTF-16 name comes back as UTF-8: U+00EF takes two bytes, and the surrogate pair
    // of U+1F600 is joined into one four-byte character.
    EXPECT_EQ(record.file_name()->name, "na\xC3\xAFve \xF0\x9F\x98\x80.txt");
    EXPECT_EQ(record.file_name()->parent, 1234u);
    EXPECT_EQ(record.file_name()->parent_seq, 3);
    EXPECT_EQ(record.file_name()->real_size, 777u);
    EXPECT_EQ(record.modified(), when);
    EXPECT_EQ(record.standard_info()->dos_flags, 0x20u);
    ASSERT_TRUE(record.data());
    EXPECT_TRUE(record.data()->resident);
    EXPECT_TRUE(record.data()->encrypted());
    EXPECT_EQ(record.data()->value, bytes_of("hello"));
    EXPECT_EQ(record.data()->real_size, 5u);
    // The five bytes of the resident value are rounded up to the next multiple of 8, while the
    // real size above stays 5.
    EXPECT_EQ(record.data()->allocated_size, 8u);
    EXPECT_EQ(record.attribute_types(), (std::vector<std::uint32_t>{0x10, 0x30, 0x80}));
}

TEST(Record, UnpairedSurrogatesBecomeReplacementCharacters) {
    const MftRecord record =
        record_with({file_name_attr(5, 5, std::u16string{u'a', char16_t(0xD800), u'b', char16_t(0xDC00)})});
    // Each unpaired half becomes U+FFFD, the bytes EF BF BD, and the letter between them survives.
    // The literal is split because a "b" straight after \xBD would be read as a further hex digit.
    EXPECT_EQ(record.file_name()->name, "a\xEF\xBF\xBD"
                                        "b\xEF\xBF\xBD");
}

TEST(Record, AttributeWalkSkipsWhatItCannotUse) {
    const DateTime later{sys_days{year{2020} / 1 / 1}};
    Bytes broken_value = resident_data_attr(bytes_of("zzzz"));
    // Byte 16 of a resident attribute holds the length of its value.
    put_le(broken_value, 16, 4000, 4); // value runs past the attribute
    // The run list begins with a run of length zero, which parse_data_runs refuses. The walk has
    // to drop this attribute and go on, not fail the whole record.
    Bytes bad_runs = non_resident_attr({.run_bytes = run_bytes({0x11, 0x00, 0x05, 0}), .real_size = 10});
    const MftRecord record = record_with({
        resident_attr(ATTR_STANDARD_INFORMATION, Bytes(20)), // too short: no standard info kept
        standard_info_attr(0),                               // modified 0: the name's time is used
        standard_info_attr(filetime_of(later)),              // a second one is not used
        file_name_attr(5, 5, u"x.txt", NAMESPACE_WIN32, 0, filetime_of(later)),
        resident_data_attr(bytes_of("stream"), 0, u"ads"), // a named stream is not the file's data
        broken_value,
        bad_runs, // unusable runs: a later $DATA may serve
        non_resident_attr(
            {.run_bytes = encode_runs({{300, 2}}), .real_size = 5000, .initialized_size = 9000}),
        attribute_list_attr(),
    });
    ASSERT_TRUE(record.standard_info());
    EXPECT_FALSE(record.standard_info()->modified);
    // The standard information kept has no time, so the time in the file name is used. The second
    // standard information carries the same time but must not replace the first, as the empty
    // field checked above shows.
    EXPECT_EQ(record.modified(), later);
    ASSERT_TRUE(record.data());
    EXPECT_FALSE(record.data()->resident);
    // Clusters 300 and 301 belong to the fourth data attribute. The named stream, the value that
    // overruns its attribute and the refused run list were all passed over before it.
    EXPECT_EQ(record.data()->runs, (std::vector<DataRun>{{300, 2}}));
    EXPECT_EQ(record.data()->real_size, 5000u);
    EXPECT_EQ(record.data()->initialized_size, 5000u); // limited to the real size
    EXPECT_TRUE(record.has_attribute_list());
    // The type list holds all nine attributes, including those whose content was not used, since
    // it records what the walk met and not what it kept.
    EXPECT_EQ(record.attribute_types().size(), 9u);

    EXPECT_FALSE(record_with({resident_data_attr(bytes_of("only named"), 0, u"ads")}).data());

    // A length below 16 ends the walk: nothing after it is seen.
    Bytes stopper = resident_attr(0x40, Bytes(8));
    // Byte 4 of an attribute holds its total length, which the walk uses to step to the next one.
    // A length smaller than the 16-byte header cannot be followed.
    put_le(stopper, 4, 8, 4);
    const MftRecord cut = record_with({file_name_attr(5, 5, u"a"), stopper, file_name_attr(5, 5, u"b")});
    EXPECT_EQ(cut.file_names().size(), 1u);
    // The attribute that stops the walk is not listed either: its type 0x40 is absent.
    EXPECT_EQ(cut.attribute_types(), (std::vector<std::uint32_t>{0x30}));
}

TEST(Record, ParseRecordRefusesWhatIsNotAFileRecord) {
    RecordSpec spec;
    Bytes raw = build_record(spec);
    // Only the signature of a well-formed record is changed, so nothing else in it can cause the
    // refusal.
    std::memcpy(raw.data(), "BAAD", 4);
    EXPECT_THROW((void)parse_record(raw, 3), NtfsError);
    try {
        (void)MftRecord(Bytes(1024), 3);
        FAIL();
    } catch (const NtfsError& error) {
        // The constructor makes its own signature check, here on 1024 zero bytes, and names the
        // record number it was given.
        EXPECT_STREQ(error.what(), "record 3 is not a FILE record");
    }
}

} // namespace
} // namespace quillmere::ntfs
