// The FAT32 finder: every free cluster of the data area is looked at as it passes; one whose every slot is
// a well-formed folder entry is remembered by its number (and, for a folder's first cluster, the clusters
// its "." and ".." entries name). Clusters in use are today's files and folders, which the ordinary scan
// reads. Nothing of a cluster is kept but those few numbers: the folders are read again when their entries
// are built.
#include <system_error>

#include "quillmere/fat32/finder.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t DOT_INDEX = 0;
constexpr std::size_t DOTDOT_INDEX = 1;
constexpr std::size_t FIRST_ENTRY_AFTER_DOTS = 2 * ENTRY_SIZE;
constexpr std::size_t OFFSET_CASE = 12;
constexpr std::size_t OFFSET_HUNDREDTHS = 13;
constexpr std::size_t OFFSET_DATE = 24;
constexpr std::uint8_t CASE_FLAG_BITS = 0x18;
constexpr std::uint8_t MAX_HUNDREDTHS = 199;

// A short entry as a FAT32 driver writes one, beyond the well-formed bytes of is_directory_cluster: text
// and other file data pass that test now and then, but rarely also carry a real date, a start inside the
// volume and a folder's zero size.
bool plausible_short_entry(const Fat32Geometry& geometry, ByteView entry) {
    if ((u8(entry, OFFSET_CASE) & ~CASE_FLAG_BITS) != 0 || u8(entry, OFFSET_HUNDREDTHS) > MAX_HUNDREDTHS) {
        return false;
    }
    const Slot slot = decode_slot(0, entry, "", "");
    if (!slot.modified && u16(entry, OFFSET_DATE) != 0) {
        return false;
    }
    if (slot.is_label()) {
        return slot.first_cluster == 0 && slot.size == 0;
    }
    const bool start_fits = slot.first_cluster == 0 || geometry.cluster_in_range(slot.first_cluster) ||
                            (slot.deleted && slot.first_cluster <= LOW_WORD_MAX); // a halved start
    return start_fits && (!slot.is_dir() || slot.size == 0);
}

// Every short entry before the end mark is plausible, and there is at least one.
bool entries_plausible(const Fat32Geometry& geometry, ByteView bytes) {
    bool any = false;
    for (std::size_t at = 0; at + ENTRY_SIZE <= bytes.size(); at += ENTRY_SIZE) {
        const ByteView entry = bytes.subspan(at, ENTRY_SIZE);
        if (u8(entry, 0) == END_OF_DIRECTORY) {
            break;
        }
        if (is_long_name_entry(entry)) {
            continue;
        }
        if (!plausible_short_entry(geometry, entry)) {
            return false;
        }
        any = true;
    }
    return any;
}

bool has_end_mark(ByteView bytes) {
    for (std::size_t at = 0; at + ENTRY_SIZE <= bytes.size(); at += ENTRY_SIZE) {
        if (u8(bytes, at) == END_OF_DIRECTORY) {
            return true;
        }
    }
    return false;
}

// The "." or ".." entry at `index`, when it is one.
std::optional<Slot> dot_entry(ByteView bytes, std::size_t index, std::size_t dots) {
    const Slot slot = decode_slot(index, bytes.subspan(index * ENTRY_SIZE, ENTRY_SIZE), "", "");
    const bool named = slot.is_dot && (dots == 1 ? slot.raw_name[1] == ' ' : slot.raw_name[1] == '.');
    if (!named || !slot.is_dir() || slot.deleted) {
        return std::nullopt;
    }
    return slot;
}

class DirectoryFinder final : public deep::Finder {
public:
    explicit DirectoryFinder(BlockSource& source) : walk_{.src = source, .geo = parse_boot(source)} {
        walk_.free_map = read_free_map(source, walk_.geo);
        walk_.layout.cluster_size = walk_.geo.cluster_size();
        walk_.layout.volume_bytes = walk_.geo.total_sectors * walk_.geo.bytes_per_sector;
    }

    [[nodiscard]] std::uint64_t start() const override { return walk_.geo.cluster_offset(2); }
    [[nodiscard]] std::uint64_t unit() const override { return walk_.geo.cluster_size(); }
    [[nodiscard]] std::uint64_t found() const override { return found_.size(); }

    void look_at(std::uint64_t offset, ByteView block) override {
        const std::uint64_t cluster_size = walk_.geo.cluster_size();
        std::uint64_t cluster = 2 + (offset - start()) / cluster_size;
        for (std::size_t at = 0; at + cluster_size <= block.size(); at += cluster_size, ++cluster) {
            if (!walk_.geo.cluster_in_range(cluster)) {
                return;
            }
            const ByteView bytes = block.subspan(at, static_cast<std::size_t>(cluster_size));
            // Most clusters end here: empty ones, and those of today's files and folders.
            if (u8(bytes, 0) == END_OF_DIRECTORY || !map_says_free(*walk_.free_map, cluster)) {
                continue;
            }
            if (auto seen = classify_cluster(walk_.geo, cluster, bytes)) {
                found_.push_back(*seen);
            }
        }
    }

    ReaderScan finish(const ReaderScan& listed, const CancelFn& cancel) override {
        return lost_folder_entries(walk_, found_, listed, cancel);
    }

private:
    Walk walk_;
    std::vector<FoundCluster> found_;
};

} // namespace

std::optional<FoundCluster> classify_cluster(const Fat32Geometry& geometry, std::uint64_t cluster,
                                             ByteView bytes) {
    if (bytes.size() < FIRST_ENTRY_AFTER_DOTS || u8(bytes, 0) == END_OF_DIRECTORY) {
        return std::nullopt;
    }
    const auto dot = dot_entry(bytes, DOT_INDEX, 1);
    if (dot) {
        const auto dotdot = dot_entry(bytes, DOTDOT_INDEX, 2);
        const ByteView rest = bytes.subspan(FIRST_ENTRY_AFTER_DOTS);
        // A folder's first cluster names itself; a copy of one elsewhere does not.
        if (!dotdot || dot->first_cluster != cluster || !is_directory_cluster(rest) ||
            (u8(rest, 0) != END_OF_DIRECTORY && !entries_plausible(geometry, rest))) {
            return std::nullopt;
        }
        const std::uint64_t parent =
            dotdot->first_cluster == 0 ? geometry.root_cluster : dotdot->first_cluster;
        if (!geometry.cluster_in_range(parent) || parent == cluster) {
            return std::nullopt;
        }
        return FoundCluster{.cluster = cluster, .opens = true, .parent = parent, .ends = has_end_mark(rest)};
    }
    if (!is_directory_cluster(bytes) || !entries_plausible(geometry, bytes)) {
        return std::nullopt;
    }
    return FoundCluster{.cluster = cluster, .opens = false, .parent = 0, .ends = has_end_mark(bytes)};
}

std::unique_ptr<deep::Finder> make_finder(BlockSource& source) {
    auto finder = std::make_unique<DirectoryFinder>(source);
    return finder;
}

} // namespace quillmere::fat32
