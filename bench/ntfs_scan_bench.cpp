// Measures the NTFS scan on a synthetic table of 1,000,000 records held in memory (about half of them
// deleted files, in a few thousand folders), or on a volume image given on the command line:
//
//   bench_ntfs_scan [--records N] [--runs R] [IMAGE]
//
// It reports records per second and the scan's own peak memory (the high-water mark of the process
// above what it held before the scan, so the synthetic image itself is not counted).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>

#include "quillmere/ntfs.hpp"
#include "quillmere/volumes.hpp"
#include "support/ntfs_builder.hpp"

namespace {

using namespace quillmere;
using namespace quillmere::ntfs;
using namespace quillmere::ntfs::testkit;

// A cluster holds four records of 1024 bytes, which is why the table of N records takes N / 4
// clusters below.
constexpr std::uint64_t CLUSTER = 4096;
constexpr std::size_t RECORD = 1024;
constexpr std::uint64_t FOLDERS = 4000;
// Records below this one stay as the builder made them; folders take records 64 to 4063 and files
// everything after.
constexpr std::uint64_t FIRST_USER_RECORD = 64;
constexpr std::uint64_t MFT_CLUSTER = 64;

// Kilobytes of a "VmHWM:" or "VmRSS:" line of /proc/self/status; 0 where there is none.
std::uint64_t status_kib(const char* field) {
#ifdef __linux__
    // The field must include its colon, because a line matches by prefix alone. stoull skips the
    // blanks after it and stops at the unit, so "VmRSS:   5120 kB" gives 5120.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoull(line.substr(std::strlen(field)));
        }
    }
#else
    (void)field;
#endif
    return 0;
}

// Resets the high-water mark to the current resident size, where the system allows it.
void reset_peak() {
#ifdef __linux__
    // The temporary stream is flushed and closed at the end of this statement, so the reset is
    // done before the caller reads any figure. A failed write is ignored, and the mark then keeps
    // its earlier peak.
    std::ofstream("/proc/self/clear_refs") << "5";
#endif
}

// Builds the volume in two steps: the builder lays out the boot structures and the bitmap, then
// the user records are copied straight into its finished image. Record n has cluster data_first +
// n to itself, so no two files share one. For 1,000,000 records the table takes 250,000 clusters,
// data starts at cluster 250,064 and the volume has 1,250,064 clusters.
Bytes synthetic_image(std::uint64_t records) {
    const std::uint64_t mft_clusters = records * RECORD / CLUSTER;
    const std::uint64_t data_first = MFT_CLUSTER + mft_clusters;
    VolumeLayout layout{.cluster_size = CLUSTER,
                        .total_clusters = data_first + records,
                        .record_size = RECORD,
                        .mft_cluster = MFT_CLUSTER,
                        .mft_records = records,
                        .bitmap_cluster = 8};
    VolumeBuilder builder(layout);
    // Every fourth deleted file's cluster is in use again.
    for (std::uint64_t n = FIRST_USER_RECORD + 3; n < records; n += 8) {
        builder.set_allocated(data_first + n, 1);
    }
    // Clusters have to be marked before this, since the image is taken here and the builder is not
    // used again.
    Bytes image = builder.image();
    // Needs the table in one piece from MFT_CLUSTER on, and a record of at least RECORD bytes.
    // Record 64 lands at byte 64 * 4096 + 64 * 1024 = 327,680.
    const auto put = [&image](std::uint64_t number, const Bytes& record) {
        std::memcpy(image.data() + MFT_CLUSTER * CLUSTER + number * RECORD, record.data(), RECORD);
    };
    for (std::uint64_t n = FIRST_USER_RECORD; n < records; ++n) {
        FileSpec spec;
        const std::uint64_t index = n - FIRST_USER_RECORD;
        if (index < FOLDERS) {
            spec.name =
                u"folder " + std::u16string(std::to_string(index).begin(), std::to_string(index).end());
            spec.directory = true;
            // Every tenth folder is deleted, among them some of the top forty: folder 40 is
            // deleted and so is its parent, folder 0.
            spec.in_use = index % 10 != 0;
            // The first forty folders hang from the root and the others are spread under them, so
            // folder 45 has record 69 (folder 5) as its parent.
            spec.parent = index < 40 ? RECORD_ROOT : FIRST_USER_RECORD + index % 40;
            spec.parent_seq = index < 40 ? RECORD_ROOT : 2;
        } else {
            const std::string digits = std::to_string(index);
            spec.name = u"document " + std::u16string(digits.begin(), digits.end()) + u".txt";
            spec.in_use = index % 2 == 0;
            // Files go round the folders in turn: index 4011 belongs to folder 11, record 75. As
            // FOLDERS is even, an odd index meets an odd folder, so a deleted file's own folder is
            // a live one.
            spec.parent = FIRST_USER_RECORD + index % FOLDERS;
            // Neighbouring files differ by one FILETIME tick of 100 nanoseconds, so no two share a
            // time.
            spec.modified_filetime = 133000000000000000ULL + index;
            // Half of the deleted files keep their 200 bytes inside the record and need no
            // cluster; live files and the other deleted ones take one cluster each.
            if (index % 4 == 1) {
                spec.data_attr = resident_data_attr(Bytes(200, std::byte{0x41}));
            } else {
                spec.data_attr =
                    non_resident_attr(NonResident{.run_bytes = encode_runs({{data_first + n, 1}}),
                                                  .real_size = 3000,
                                                  .allocated_size = CLUSTER});
            }
        }
        put(n, file_record(spec, RECORD));
    }
    return image;
}

} // namespace

// An option without a value after it, like any other word, is taken as the image path, and the
// last such word wins. A value that is not a number throws and ends the program.
int main(int argc, char** argv) {
    std::uint64_t records = 1000000;
    int runs = 3;
    std::string image_path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--records" && i + 1 < argc) {
            records = std::stoull(argv[++i]);
        } else if (arg == "--runs" && i + 1 < argc) {
            runs = std::stoi(argv[++i]);
        } else {
            image_path = arg;
        }
    }

    std::unique_ptr<BlockSource> source;
    if (image_path.empty()) {
        const auto built = std::chrono::steady_clock::now();
        source = std::make_unique<BytesSource>(synthetic_image(records));
        std::printf("synthesised %llu records in %.1f s\n", static_cast<unsigned long long>(records),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count());
    } else {
        source = std::make_unique<FileSource>(image_path);
        std::printf("image %s\n", image_path.c_str());
    }

    // Larger than a real run takes, so the first run replaces it.
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        // The order matters: the mark is reset first, then the resident size is read as the
        // baseline, so the peak read after the scan belongs to this run alone.
        reset_peak();
        const std::uint64_t before = status_kib("VmRSS:");
        // Counts the processor time of the whole process, which can differ from the scan's own
        // elapsed seconds when it waits or uses several threads.
        const std::clock_t cpu_start = std::clock();
        const ReaderScan result = ntfs::scan(*source);
        const double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
        // Read while the result is still alive. Without /proc both figures are 0 and the peak
        // prints as 0.0.
        const std::uint64_t peak = status_kib("VmHWM:");
        best = std::min(best, result.stats.seconds);
        std::printf("run %d: %.3f s (%.3f s of processor time), %llu records seen, %llu deleted (%llu "
                    "intact, %llu partly, %llu overwritten, "
                    "%llu unknown), %zu warnings, scan peak %.1f MB\n",
                    run + 1, result.stats.seconds, cpu,
                    static_cast<unsigned long long>(result.stats.records_seen),
                    static_cast<unsigned long long>(result.stats.deleted_found),
                    static_cast<unsigned long long>(result.stats.intact),
                    static_cast<unsigned long long>(result.stats.partly),
                    static_cast<unsigned long long>(result.stats.overwritten),
                    static_cast<unsigned long long>(result.stats.unknown), result.stats.warnings.size(),
                    peak > before ? static_cast<double>(peak - before) / 1024.0 : 0.0);
    }
    std::printf("best: %.3f s, %.0f records/s\n", best, static_cast<double>(records) / best);
    return 0;
}
