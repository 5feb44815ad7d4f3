// Writes small NTFS volumes to start the fuzzer from: 512-byte clusters and records, a few deleted files
// of every kind the reader tells apart.
#include <chrono>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <vector>

#include "support/ntfs_builder.hpp"

using namespace quillmere;
using namespace quillmere::ntfs;
using namespace quillmere::ntfs::testkit;

namespace {

// Binary mode keeps the image's bytes as they are. The folder must already exist, and the
// temporary closes the file when the statement ends.
void write(const std::string& path, const Bytes& image) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// A record, a sector and a cluster are all 512 bytes here, so the 16 records fill clusters 2 to
// 17, after the bitmap in cluster 1. The seeds place file data from cluster 20 on and use records
// 8 to 15 for their files, which keeps both clear of the volume's own structures.
VolumeBuilder small_volume() {
    return VolumeBuilder(VolumeLayout{.cluster_size = 512,
                                      .total_clusters = 64,
                                      .record_size = 512,
                                      .mft_cluster = 2,
                                      .mft_records = 16,
                                      .bitmap_cluster = 1});
}

} // namespace

int main(int argc, char** argv) {
    const std::string folder = argc > 1 ? argv[1] : ".";
    VolumeBuilder tree = small_volume();
    const auto add = [&tree](std::uint64_t number, FileSpec spec) {
        tree.set_record(number, file_record(spec, 512));
    };
    // NTFS raises a record's sequence number when it frees the record. The deleted folder
    // therefore carries 3 while its children below still name it by 2, and the reader has to
    // accept that difference of one.
    add(8, {.name = u"docs", .sequence = 3, .directory = true});
    // Five bytes of content held in the record itself, so no cluster can be reused under it.
    add(9,
        {.name = u"a.txt", .parent = 8, .parent_seq = 2, .data_attr = resident_data_attr(bytes_of("alpha"))});
    // The runs map four clusters: 20 and 21, a hole, then 30. Only the first 1500 of the 1800
    // bytes are initialised and the hole covers bytes 1024 to 1535, so what cluster 30 holds lies
    // wholly past the initialised part, where NTFS reads zeros.
    add(10, {.name = u"b.bin",
             .parent = 8,
             .parent_seq = 2,
             .data_attr = non_resident_attr({.run_bytes = encode_runs({{20, 2}, {std::nullopt, 1}, {30, 1}}),
                                             .real_size = 1800,
                                             .initialized_size = 1500})});
    // The two clusters cover 1024 of the 2000 bytes, and the record also has an attribute list, so
    // the run list here is not the whole story.
    add(11, {.name = u"c.bin",
             .data_attr = non_resident_attr({.run_bytes = encode_runs({{40, 2}}), .real_size = 2000}),
             .extra_attributes = {attribute_list_attr()}});
    add(12, {.name = u"live", .in_use = true, .directory = true});
    tree.write_clusters(20, Bytes(1024, std::byte{0x5A}));
    // Marks the last cluster of b.bin as used again while its first two stay free, so one file has
    // both kinds.
    tree.set_allocated(30, 1);
    write(folder + "/seed-tree", tree.image());

    VolumeBuilder torn = small_volume();
    Bytes damaged = file_record({.name = u"torn"}, 512);
    // Bytes 510 and 511 end the record's only sector, where NTFS keeps the update sequence number
    // that shows a write was completed. Changing one of them makes the record look torn.
    damaged[510] = std::byte{0x77};
    torn.set_record(9, damaged);
    // The table claims 16 records but its run covers 12 clusters, so records 12 to 15 have no
    // place on the volume.
    torn.set_mft_runs({{2, 12}}, 16 * 512);
    write(folder + "/seed-torn", torn.image());
    // A deleted file whose runs continue in extension record 13, and a live folder whose name lies in
    // extension record 15: the attribute lists the reader follows.
    VolumeBuilder split = small_volume();
    // Four clusters in two pieces: clusters 20 and 21 from this record, then 30 and 31 from record
    // 13, which starts at file cluster 2. The list names both records by the sequence numbers they
    // had before the delete, 2 and 4, where the records now carry 3 and 5.
    split.set_record(
        9,
        file_record({.name = u"split.bin",
                     .sequence = 3,
                     .data_attr = non_resident_attr({.run_bytes = encode_runs({{20, 2}}), .real_size = 2048}),
                     .extra_attributes = {attribute_list_attr(
                         {{.type = ATTR_DATA, .record = 9, .sequence = 2},
                          {.type = ATTR_DATA, .start_vcn = 2, .record = 13, .sequence = 4}})}},
                    512));
    // The base reference packs the record number into the low 48 bits and the sequence number into
    // the top 16: record 9, sequence 2. It must agree with the list entry in record 9 for the two
    // to be joined.
    split.set_record(13, build_record({.sequence = 5,
                                       .flags = 0,
                                       .base_record = 9 | (std::uint64_t{2} << 48),
                                       .attributes = {non_resident_attr(
                                           {.run_bytes = encode_runs({{30, 2}}), .start_vcn = 2})},
                                       .record_size = 512}));
    // This folder is live, so the sequence numbers match exactly. Its record holds no name, and a
    // reader that ignored the attribute list could not name it.
    split.set_record(
        14, build_record(
                {.sequence = 1,
                 .flags = RECORD_FLAG_IN_USE | RECORD_FLAG_DIRECTORY,
                 .attributes = {standard_info_attr(0),
                                attribute_list_attr({{.type = ATTR_FILE_NAME, .record = 15, .sequence = 1}})},
                 .record_size = 512}));
    split.set_record(15,
                     build_record({.sequence = 1,
                                   .base_record = 14 | (std::uint64_t{1} << 48),
                                   .attributes = {file_name_attr(RECORD_ROOT, RECORD_ROOT, u"big folder")},
                                   .record_size = 512}));
    // Each piece gets its own fill byte, so content joined in the wrong order can be told apart.
    split.write_clusters(20, Bytes(1024, std::byte{0x41}));
    split.write_clusters(30, Bytes(1024, std::byte{0x42}));
    write(folder + "/seed-attribute-list", split.image());

    // Named streams as the stream fixtures hold them: a deleted file whose stream "thumb" begins in
    // its record and continues in extension records 13 and 14 (named entries of its attribute list), and a
    // deleted folder with a stream in its record and one in clusters.
    VolumeBuilder streams = small_volume();
    // NTFS keeps an attribute's sizes in the piece that starts at cluster 0, so the later pieces
    // pass a real size of 0. The name has to be repeated on each piece, or it would not belong to
    // the stream.
    const auto piece = [](DataRun run, std::uint64_t start_vcn, std::uint64_t real_size) {
        return non_resident_attr({.run_bytes = encode_runs({run}),
                                  .real_size = real_size,
                                  .start_vcn = start_vcn,
                                  .name = u"thumb"});
    };
    // The 3000 bytes need six clusters, two from each of the three records, with 72 bytes left
    // over at the end. No unnamed data is given here, so the stream is the content there is to
    // find.
    streams.set_record(
        9,
        file_record({.name = u"photo.jpg",
                     .sequence = 3,
                     .extra_attributes = {piece({20, 2}, 0, 3000),
                                          attribute_list_attr({
                                              {.record = 9, .sequence = 2, .name = u"thumb"},
                                              {.start_vcn = 2, .record = 13, .sequence = 4, .name = u"thumb"},
                                              {.start_vcn = 4, .record = 14, .sequence = 4, .name = u"thumb"},
                                          })}},
                    512));
    // Record 13 continues at file cluster 2 with clusters 30 and 31, record 14 at file cluster 4
    // with 40 and 41, matching the start clusters in the list above.
    for (const auto& [record, run, vcn] :
         {std::tuple{13, DataRun{30, 2}, 2}, std::tuple{14, DataRun{40, 2}, 4}}) {
        streams.set_record(record, build_record({.sequence = 5,
                                                 .flags = 0,
                                                 .base_record = 9 | (std::uint64_t{2} << 48),
                                                 .attributes = {piece(run, vcn, 0)},
                                                 .record_size = 512}));
    }
    // Streams can hang from a folder too: "summary" lies in the record, the other one has 900
    // bytes in clusters 50 and 51.
    streams.set_record(
        10, file_record({.name = u"Albums",
                         .sequence = 4,
                         .directory = true,
                         .extra_attributes = {resident_data_attr(bytes_of("summary"), 0, u"summary"),
                                              non_resident_attr({.run_bytes = encode_runs({{50, 2}}),
                                                                 .real_size = 900,
                                                                 .name = u"Zone.Identifier"})}},
                        512));
    streams.write_clusters(20, Bytes(1024, std::byte{0x61}));
    streams.write_clusters(30, Bytes(1024, std::byte{0x62}));
    streams.write_clusters(40, Bytes(1024, std::byte{0x63}));
    streams.write_clusters(50, Bytes(1024, std::byte{0x64}));
    write(folder + "/seed-streams", streams.image());

    // The fragmented fixture's shape in small: a deleted film whose attribute list lies in a cluster of its
    // own and names three extension records, each holding a piece of its run list of one-cluster runs laid
    // into the gaps between deleted small files; one small file lost its clusters to the film, written
    // later, one kept them, and the list's cluster lies in a third one's gap.
    VolumeBuilder gaps = small_volume();
    // Takes every second cluster, each run one cluster long: from 20 with a count of 3 it gives
    // 20, 22 and 24.
    const auto runs_from = [](std::uint64_t first, std::uint64_t count) {
        std::vector<DataRun> runs;
        for (std::uint64_t i = 0; i < count; ++i) {
            runs.push_back({first + 2 * i, 1});
        }
        return runs;
    };
    // Twelve runs at three to a record make four pieces: the base record and three extensions. The
    // start clusters 3, 6 and 9 in the list below follow from this and must change with it.
    constexpr std::uint64_t FILM_RUNS = 12;
    constexpr std::uint64_t PIECE_RUNS = 3;
    const Bytes list_attribute = attribute_list_attr({{.type = ATTR_DATA, .record = 9, .sequence = 2},
                                                      {.start_vcn = 3, .record = 13, .sequence = 4},
                                                      {.start_vcn = 6, .record = 14, .sequence = 4},
                                                      {.start_vcn = 9, .record = 15, .sequence = 4}});
    // Positions in the header of a resident attribute: the value's length at byte 16 and its
    // offset at byte 20. The builder returns the list as a resident attribute, and these cut out
    // the bare value, so that it can be stored in a cluster instead.
    constexpr std::size_t RESIDENT_VALUE_LENGTH = 16;
    constexpr std::size_t RESIDENT_VALUE_OFFSET = 20;
    // Reads the low two bytes of the length, little-endian, which is enough for a list of four
    // entries.
    const auto value_length = std::to_integer<std::size_t>(list_attribute[RESIDENT_VALUE_LENGTH]) |
                              std::to_integer<std::size_t>(list_attribute[RESIDENT_VALUE_LENGTH + 1]) << 8U;
    const auto value_offset = std::to_integer<std::size_t>(list_attribute[RESIDENT_VALUE_OFFSET]);
    const auto value_start = list_attribute.begin() + static_cast<std::ptrdiff_t>(value_offset);
    const Bytes list_value(value_start, value_start + static_cast<std::ptrdiff_t>(value_length));
    // The film's last run is cluster 42 and small-0002.bin has 44 and 45, so 46 is the next one
    // free for the list.
    constexpr std::uint64_t LIST_CLUSTER = 46;
    using namespace std::chrono;
    // The small files are dated a day before the film, which marks the film as the later owner
    // where both claim a cluster.
    const std::uint64_t small_written = filetime_of(DateTime{sys_days{year{2024} / 3 / 1}});
    const std::uint64_t film_written = filetime_of(DateTime{sys_days{year{2024} / 3 / 2}});
    // This record holds the first three runs, 20, 22 and 24, and the size of the whole film, 12 *
    // 512 = 6144 bytes. Its attribute list is itself non-resident, so the list must be read from
    // its cluster before the other pieces can be found.
    gaps.set_record(
        9, file_record({.name = u"film.mp4",
                        .sequence = 3,
                        .modified_filetime = film_written,
                        .data_attr = non_resident_attr({.run_bytes = encode_runs(runs_from(20, PIECE_RUNS)),
                                                        .real_size = FILM_RUNS * 512}),
                        .extra_attributes = {non_resident_attr({.type = ATTR_ATTRIBUTE_LIST,
                                                                .run_bytes = encode_runs({{LIST_CLUSTER, 1}}),
                                                                .real_size = list_value.size()})}},
                       512));
    // Extension 1 is record 13 and starts at file cluster 3 with volume clusters 26, 28 and 30;
    // extension 2 goes on at 32 and extension 3 at 38, ending at 42.
    for (std::uint64_t extension = 1; extension <= 3; ++extension) {
        gaps.set_record(
            12 + extension,
            build_record({.sequence = 5,
                          .flags = 0,
                          .base_record = 9 | (std::uint64_t{2} << 48),
                          .attributes = {non_resident_attr({.run_bytes = encode_runs(runs_from(
                                                                20 + 2 * PIECE_RUNS * extension, PIECE_RUNS)),
                                                            .start_vcn = PIECE_RUNS * extension})},
                          .record_size = 512}));
    }
    struct Small {
        std::uint64_t record;
        const char16_t* name;
        std::uint64_t first;
    };
    // The first file claims clusters 20 and 21, and the film has a run at 20. The second has 44
    // and 45, past the film's end. The third claims 46 and 47, and the attribute list sits in 46.
    for (const Small& small : {Small{10, u"small-0000.bin", 20}, Small{11, u"small-0002.bin", 44},
                               Small{12, u"small-0004.bin", LIST_CLUSTER}}) {
        gaps.set_record(small.record,
                        file_record({.name = small.name,
                                     .sequence = 2,
                                     .modified_filetime = small_written,
                                     .data_attr = non_resident_attr(
                                         {.run_bytes = encode_runs({{small.first, 2}}), .real_size = 1024})},
                                    512));
    }
    // Fills clusters 20 to 43, the film's runs and the gaps between them alike, and stops just
    // before small-0002.bin.
    gaps.write_clusters(20, Bytes(FILM_RUNS * 2 * 512, std::byte{0x66}));
    Bytes list_clusters = list_value;
    // The padding is zeros and reaches through cluster 47, so the third small file's two clusters
    // hold the list and then nothing.
    list_clusters.resize(2 * 512);
    gaps.write_clusters(LIST_CLUSTER, list_clusters);
    write(folder + "/seed-fragments", gaps.image());
    std::cout << "wrote seeds to " << folder << "\n";
    return 0;
}
