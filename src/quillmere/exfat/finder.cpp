// The exFAT finder: every free cluster of the heap is looked at as it passes; one in which an entry set
// begins (a file entry, then its stream entry, with the set's checksum matching) is remembered by its
// number. Clusters in use are today's files and folders, which the ordinary scan reads. Nothing of a
// cluster is kept but that number: the sets are read again when their entries are built.
#include "quillmere/exfat/finder.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t SECONDARY_COUNT = 1;
constexpr std::size_t SET_CHECKSUM = 2;
constexpr std::uint8_t CODE_MASK = 0x7F;

bool is_code(std::uint8_t type, std::uint8_t code) {
    return (type & CODE_MASK) == code;
}

// Whether a set begins at `at`: a file entry with a plausible count, its stream entry in the same state,
// and the checksum over the whole set; a set that runs past `bytes` counts, its checksum checked later.
bool set_begins(ByteView bytes, std::size_t at) {
    const std::uint8_t type = u8(bytes, at);
    const std::uint8_t secondary = u8(bytes, at + SECONDARY_COUNT);
    if (!is_code(type, CODE_FILE) || secondary < MIN_SECONDARY || secondary > MAX_SECONDARY) {
        return false;
    }
    const std::size_t stream = at + ENTRY_SIZE;
    if (stream + ENTRY_SIZE > bytes.size()) {
        return true;
    }
    const std::uint8_t stream_type = u8(bytes, stream);
    if (!is_code(stream_type, CODE_STREAM) || (stream_type & IN_USE) != (type & IN_USE)) {
        return false;
    }
    const std::size_t set_bytes = (std::size_t{secondary} + 1) * ENTRY_SIZE;
    if (at + set_bytes > bytes.size()) {
        return true;
    }
    const bool deleted = (type & IN_USE) == 0;
    return set_checksum(bytes.subspan(at, set_bytes), deleted) == u16(bytes, at + SET_CHECKSUM);
}

class EntrySetFinder final : public deep::Finder {
public:
    explicit EntrySetFinder(BlockSource& source)
        : source_(source), geometry_(parse_boot(source)), bitmap_(read_bitmap(source, geometry_)) {}

    [[nodiscard]] std::uint64_t start() const override { return geometry_.heap_offset; }
    [[nodiscard]] std::uint64_t unit() const override { return geometry_.cluster_size(); }
    [[nodiscard]] std::uint64_t found() const override { return found_.size(); }

    void look_at(std::uint64_t offset, ByteView block) override {
        const std::uint64_t cluster_size = geometry_.cluster_size();
        std::uint64_t cluster = 2 + (offset - start()) / cluster_size;
        for (std::size_t at = 0; at + cluster_size <= block.size(); at += cluster_size, ++cluster) {
            if (!geometry_.cluster_in_range(cluster)) {
                return;
            }
            // Most clusters end here: empty ones, and those of today's files and folders.
            if (u8(block, at) == END_OF_DIRECTORY || !is_free(bitmap_, cluster)) {
                continue;
            }
            if (auto seen = classify_cluster(cluster, cluster_size, block.subspan(at))) {
                found_.push_back(*seen);
            }
        }
    }

    ReaderScan finish(const ReaderScan& listed, const CancelFn& cancel) override {
        return lost_folder_entries(source_, geometry_, bitmap_, found_, listed, cancel);
    }

private:
    BlockSource& source_;
    ExfatGeometry geometry_;
    std::vector<std::byte> bitmap_;
    std::vector<FoundCluster> found_;
};

} // namespace

std::optional<FoundCluster> classify_cluster(std::uint64_t cluster, std::uint64_t cluster_size,
                                             ByteView bytes) {
    if (bytes.size() < cluster_size) {
        return std::nullopt;
    }
    FoundCluster seen{.cluster = cluster, .ends = false};
    bool begins = false;
    for (std::size_t at = 0; at + ENTRY_SIZE <= cluster_size; at += ENTRY_SIZE) {
        if (u8(bytes, at) == END_OF_DIRECTORY) {
            seen.ends = true;
            break;
        }
        begins = begins || set_begins(bytes, at);
    }
    return begins ? std::optional(seen) : std::nullopt;
}

std::unique_ptr<deep::Finder> make_finder(BlockSource& source) {
    return std::make_unique<EntrySetFinder>(source);
}

} // namespace quillmere::exfat
