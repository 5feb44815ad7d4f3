// The cluster allocation bitmap ($Bitmap, record 6): cluster n is in use when bit n % 8 of byte n / 8 is
// set. It is held whole and counted a word at a time.
#include <bit>
#include <cstring>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// Answers how many clusters of a range, or of a file's runs, the volume has marked as in use.
// read_bitmap fetches the bytes through the record reader and turns device errors into NtfsError;
// the caller keeps them and passes them to the query functions, which share no state.
// count_allocated throws on a range beyond the bitmap, so run_allocation tests each run against
// the limit first and returns an absent result instead.
constexpr std::uint64_t BITS_PER_BYTE = 8;
constexpr std::size_t WORD_BYTES = 8;

// Has no bounds check, so callers must first make sure the cluster is below clusters_covered.
// Cluster 19 is bit 3 of byte 2.
bool bit_set(ByteView bitmap, std::uint64_t cluster) {
    const auto byte = std::to_integer<unsigned>(bitmap[static_cast<std::size_t>(cluster / BITS_PER_BYTE)]);
    return ((byte >> (cluster % BITS_PER_BYTE)) & 1U) != 0;
}

std::uint64_t clusters_covered(ByteView bitmap) {
    return saturating_mul(bitmap.size(), BITS_PER_BYTE);
}

// Set bits in whole bytes, eight bytes at a time.
std::uint64_t population(ByteView bytes) {
    std::uint64_t count = 0;
    std::size_t i = 0;
    for (; i + WORD_BYTES <= bytes.size(); i += WORD_BYTES) {
        // memcpy works at any alignment, and the byte order does not matter because only the
        // number of set bits is used.
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, WORD_BYTES);
        count += static_cast<std::uint64_t>(std::popcount(word));
    }
    for (; i < bytes.size(); ++i) {
        count += static_cast<std::uint64_t>(std::popcount(std::to_integer<unsigned>(bytes[i])));
    }
    return count;
}

std::vector<std::byte> read_bitmap_stream(BlockSource& source, const NtfsGeometry& geometry,
                                          const MftInfo* mft) {
    const MftRecord record = read_record(source, geometry, RECORD_BITMAP, mft);
    const auto& data = record.data();
    if (!data) {
        throw NtfsError("$Bitmap has no data");
    }
    if (data->compressed() || data->sparse() || data->real_size > MAX_BITMAP_BYTES) {
        throw NtfsError("$Bitmap is not readable");
    }
    if (data->resident) {
        return data->value;
    }
    if (const std::string problem = data_problem(record, geometry); !problem.empty()) {
        throw NtfsError(problem);
    }
    std::vector<std::byte> bitmap;
    bitmap.reserve(static_cast<std::size_t>(data->real_size));
    RunBytes chunks(source, data->runs, geometry.cluster_size, data->real_size, data->initialized_size,
                    DATA_CHUNK_BYTES);
    while (auto chunk = chunks.next()) {
        bitmap.insert(bitmap.end(), chunk->begin(), chunk->end());
    }
    return bitmap;
}

} // namespace

std::vector<std::byte> read_bitmap(BlockSource& source, const NtfsGeometry& geometry, const MftInfo* mft) {
    try {
        return read_bitmap_stream(source, geometry, mft);
    } catch (const std::system_error& error) {
        throw NtfsError("the drive reported a read error: " + read_error_text(error));
    }
}

bool cluster_is_allocated(ByteView bitmap, std::uint64_t cluster) {
    if (cluster >= clusters_covered(bitmap)) {
        throw NtfsError("cluster " + std::to_string(cluster) + " is beyond the bitmap");
    }
    return bit_set(bitmap, cluster);
}

std::uint64_t count_allocated(ByteView bitmap, std::uint64_t start, std::uint64_t length) {
    if (run_passes(start, length, clusters_covered(bitmap))) {
        throw NtfsError("cluster range is beyond the bitmap");
    }
    const std::uint64_t end = start + length;
    std::uint64_t cluster = start;
    std::uint64_t count = 0;
    // The range is cut into a head up to a byte boundary, whole bytes and a tail. For start 5 and
    // length 20 the end is 25: bits 5 to 7 singly, bytes 1 and 2 through population, then cluster
    // 24.
    for (; cluster < end && cluster % BITS_PER_BYTE != 0; ++cluster) {
        count += bit_set(bitmap, cluster) ? 1 : 0;
    }
    const std::uint64_t whole_end = end - end % BITS_PER_BYTE;
    // False for a range inside one byte: clusters 2 to 4 end at 5, so whole_end is 0 and the head
    // loop has counted them already.
    if (cluster < whole_end) {
        count += population(bitmap.subspan(static_cast<std::size_t>(cluster / BITS_PER_BYTE),
                                           static_cast<std::size_t>((whole_end - cluster) / BITS_PER_BYTE)));
        cluster = whole_end;
    }
    for (; cluster < end; ++cluster) {
        count += bit_set(bitmap, cluster) ? 1 : 0;
    }
    return count;
}

std::optional<RunAllocation> run_allocation(ByteView bitmap, const std::vector<DataRun>& runs,
                                            std::uint64_t cluster_size, std::uint64_t real_size,
                                            std::uint64_t total_clusters) {
    if (cluster_size == 0) {
        return std::nullopt;
    }
    // The bitmap comes in whole bytes and can cover more clusters than the volume has, so the
    // smaller figure is the limit.
    const std::uint64_t limit = std::min(total_clusters, clusters_covered(bitmap));
    // Rounded up to whole clusters: 10000 bytes in clusters of 4096 need 3. Clusters mapped past
    // that are not counted.
    std::uint64_t needed = real_size / cluster_size + (real_size % cluster_size != 0 ? 1 : 0);
    RunAllocation allocation;
    for (const DataRun& run : runs) {
        if (needed == 0) {
            break;
        }
        const std::uint64_t supplied = std::min(run.length, needed);
        needed -= supplied;
        if (!run.lcn) {
            continue; // a hole occupies no clusters
        }
        if (run_passes(*run.lcn, supplied, limit)) {
            return std::nullopt;
        }
        allocation.in_use += count_allocated(bitmap, *run.lcn, supplied);
        allocation.counted += supplied;
    }
    // Runs too short for the stated size give no answer rather than a partial count.
    if (needed > 0) {
        return std::nullopt;
    }
    return allocation;
}

} // namespace quillmere::ntfs
