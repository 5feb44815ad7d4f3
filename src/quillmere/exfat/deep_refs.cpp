// "deep-exfat" references: the byte offset of a lost set's file entry on the volume, then the set's checksum,
// first cluster and length. Finding the set again reads it in place, as the finder read it, and checks it
// against the reference: no pass over the volume. Its folder path is what the pass learned from the other
// folders, so a lookup by reference shows it as "\?".
#include "quillmere/exfat/finder.hpp"
#include "quillmere/text.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t DEEP_FIELDS = 5; // kind, offset, checksum, first cluster, size
constexpr std::string_view UNPLACED_FIELD = "unplaced";
constexpr std::uint64_t CHECKSUM_MAX = 0xFFFF;
constexpr std::string_view LOOKED_UP_FOLDER = "\\?";

struct DeepRef {
    std::uint64_t offset = 0;
    std::uint64_t checksum = 0;
    std::uint64_t first_cluster = 0;
    std::uint64_t size = 0;
    bool placed = true;
};

[[noreturn]] void not_a_deep_ref(std::string_view ref) {
    throw ExfatError("Not an exFAT deep-scan reference: '" + std::string(ref) + "'");
}

DeepRef parse_deep_ref(std::string_view ref) {
    const auto fields = split_at(ref, ':');
    const bool unplaced = fields.size() == DEEP_FIELDS + 1 && fields.back() == UNPLACED_FIELD;
    if ((fields.size() != DEEP_FIELDS && !unplaced) || fields[0] != DEEP_REF_KIND) {
        not_a_deep_ref(ref);
    }
    std::uint64_t numbers[DEEP_FIELDS - 1] = {};
    for (std::size_t i = 1; i < DEEP_FIELDS; ++i) {
        const auto value = parse_decimal(fields[i]);
        if (!value) {
            not_a_deep_ref(ref);
        }
        numbers[i - 1] = *value;
    }
    if (numbers[1] > CHECKSUM_MAX) {
        not_a_deep_ref(ref);
    }
    return {numbers[0], numbers[1], numbers[2], numbers[3], !unplaced};
}

// The set the reference names, or ExfatError when it is not there as the deep scan saw it.
EntrySet found_set(BlockSource& source, const ExfatGeometry& geometry, std::string_view ref) {
    const DeepRef parsed = parse_deep_ref(ref);
    if (parsed.offset < geometry.heap_offset || parsed.offset >= geometry.heap_end()) {
        throw ExfatError("The entry " + std::string(ref) + " lies outside this volume's cluster heap.");
    }
    const auto set = set_in_place(source, geometry, parsed.offset);
    if (!set || set->checksum != parsed.checksum || set->first_cluster != parsed.first_cluster ||
        set->size != parsed.size) {
        throw ExfatError("The entry " + std::string(ref) +
                         " has changed since the deep scan. Run the deep scan again.");
    }
    return *set;
}

// The entry as a lookup by reference lists it. Clusters the bitmap calls free may hold another lost
// file's bytes, which only the pass sees: such a grade is not offered as settled.
ReaderScan listed_by_ref(BlockSource& source, std::string_view ref) {
    const ExfatGeometry geometry = parse_boot(source);
    const EntrySet set = found_set(source, geometry, ref);
    const std::vector<std::byte> bitmap = read_bitmap(source, geometry);
    Graded graded;
    ReaderScan found;
    found.entries.push_back(lost_entry(source, geometry, bitmap, set, std::string(LOOKED_UP_FOLDER),
                                       parse_deep_ref(ref).placed, graded));
    found.settled = !has_free_cluster(bitmap, graded.runs);
    ScanLayout layout{.cluster_size = geometry.cluster_size(),
                      .volume_bytes = geometry.volume_size,
                      .free_extents = {},
                      .entries = {}};
    add_place(layout, geometry, bitmap, 0, found.entries.front(), graded);
    found.layout = std::move(layout);
    found.stats.records_seen = 1;
    found.stats.deleted_found = 1;
    found.stats.count_status(found.entries.front().status);
    return found;
}

Located located_by_ref(BlockSource& source, const ExfatGeometry& geometry, std::string_view ref) {
    const EntrySet set = found_set(source, geometry, ref);
    return {set.first_cluster, set.size, set.no_fat_chain, set.is_dir};
}

// As located_by_ref, for a read of the whole file: a file in pieces is read through its old chain only
// while every cluster of it is free today, as its grade says; otherwise the chain may lead through another
// file's clusters.
Located located_for_read(BlockSource& source, const ExfatGeometry& geometry, std::string_view ref) {
    const Located found = located_by_ref(source, geometry, ref);
    if (found.is_dir || found.no_fat_chain || found.size <= geometry.cluster_size()) {
        return found;
    }
    const std::vector<std::byte> bitmap = read_bitmap(source, geometry);
    const ByteView free_today(bitmap);
    if (!data_clusters(source, geometry, &free_today, found.first_cluster, found.size, false).runs) {
        throw ExfatError(std::string(NOTE_CHAIN_GONE));
    }
    return found;
}

struct DeepGeometry final : ReaderGeometry {
    ExfatGeometry geometry;
};

class DeepParser final : public deep::RefReader {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::exfat; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<DeepGeometry>();
        state->geometry = exfat::parse_boot(source);
        return state;
    }

    // The geometry handed in may be the ordinary reader's: the boot sector is read again, once per call.
    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& /*geometry*/,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const ExfatGeometry geometry = exfat::parse_boot(source);
        return peek_located(source, geometry, located_by_ref(source, geometry, entry.ref), size);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> /*geometry*/,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        SetFinder find = [&source, ref = entry.ref](const ExfatGeometry& read_with) {
            return located_for_read(source, read_with, ref);
        };
        return read_located(source, exfat::parse_boot(source), std::move(find), std::move(progress),
                            std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return listed_by_ref(source, ref);
    }
};

} // namespace

std::string make_deep_ref(const EntrySet& set, bool placed) {
    return std::string(DEEP_REF_KIND) + ":" + std::to_string(set.primary_offset) + ":" +
           std::to_string(set.checksum) + ":" + std::to_string(set.first_cluster) + ":" +
           std::to_string(set.size) + (placed ? "" : ":" + std::string(UNPLACED_FIELD));
}

const FileSystemParser& deep_parser() {
    static const DeepParser reader;
    return reader;
}

} // namespace quillmere::exfat
