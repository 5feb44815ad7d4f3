// "deep-fat" references: the byte offset of a lost short entry on the volume, then what the deep scan saw
// in it, written as the ordinary reference writes a slot's identity. Finding the entry again reads that one
// cluster (and the one before it, for a long name that began there), checks the slot against what the
// reference carries, and grades it from today's table: no pass over the volume. Its folder path is what
// the pass learned from the other folders, so a lookup by reference shows it as "\?".
#include <system_error>

#include "quillmere/fat32/finder.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t DEEP_FIELDS = 8; // kind, slot offset, name offset, then the identity's five fields
constexpr std::size_t IDENTITY_FIRST_FIELD = 3; // where the identity begins in an ordinary reference
constexpr std::string_view LOOKED_UP_FOLDER = "\\?";
// A stand-in folder and slot that give make_ref and parse_ref an ordinary reference to carry the identity.
constexpr std::uint64_t CARRIER_FOLDER = 2;

struct DeepRef {
    std::uint64_t offset = 0;
    std::uint64_t name_offset = 0;
    EntryIdentity identity;
};

// The longest long-name run: 20 parts before the short entry.
constexpr std::uint64_t MAX_NAME_RUN_BYTES = 20 * ENTRY_SIZE;

EntryIdentity identity_of(const Slot& slot) {
    return {.stored_first = slot.stored_first,
            .size = slot.size,
            .attr = slot.attr,
            .name = slot.raw_name,
            .folder_deleted = true};
}

// The identity's fields as the ordinary reference writes them, from their first colon on.
std::string identity_fields(const EntryIdentity& identity) {
    const std::string carrier = make_ref(CARRIER_FOLDER, 0, identity);
    std::size_t at = 0;
    for (std::size_t colons = 0; colons < IDENTITY_FIRST_FIELD; ++colons) {
        at = carrier.find(':', at) + 1;
    }
    return carrier.substr(at - 1);
}

[[noreturn]] void not_a_deep_ref(std::string_view ref) {
    throw Fat32Error("Not a FAT32 deep-scan reference: '" + std::string(ref) + "'");
}

DeepRef parse_deep_ref(std::string_view ref) {
    const auto fields = split_at(ref, ':');
    if (fields.size() != DEEP_FIELDS || fields[0] != DEEP_REF_KIND) {
        not_a_deep_ref(ref);
    }
    const auto offset = parse_decimal(fields[1]);
    const auto name_offset = parse_decimal(fields[2]);
    if (!offset || !name_offset || *offset % ENTRY_SIZE != 0 || *name_offset % ENTRY_SIZE != 0) {
        not_a_deep_ref(ref);
    }
    const std::size_t identity_at = fields[0].size() + 1 + fields[1].size() + 1 + fields[2].size();
    const std::string carrier = std::string(REF_KIND) + ":" + std::to_string(CARRIER_FOLDER) + ":0" +
                                std::string(ref.substr(identity_at));
    try {
        return {*offset, *name_offset, *parse_ref(carrier).identity};
    } catch (const Fat32Error&) {
        not_a_deep_ref(ref);
    }
}

// The cluster that holds the volume byte `offset`, or absent outside the data area.
std::optional<std::uint64_t> cluster_at(const Fat32Geometry& geometry, std::uint64_t offset) {
    const std::uint64_t data = geometry.cluster_offset(2);
    if (offset < data) {
        return std::nullopt;
    }
    const std::uint64_t cluster = 2 + (offset - data) / geometry.cluster_size();
    return geometry.cluster_in_range(cluster) ? std::optional(cluster) : std::nullopt;
}

// The slot the reference names, named as the finder names it, or Fat32Error when it changed.
Slot found_slot(BlockSource& source, const Fat32Geometry& geometry, const DeepRef& parsed,
                std::string_view ref) {
    const auto cluster = cluster_at(geometry, parsed.offset);
    if (!cluster) {
        throw Fat32Error("The entry " + std::string(ref) + " lies outside this volume's data area.");
    }
    const std::uint64_t cluster_size = geometry.cluster_size();
    const std::vector<std::byte> bytes = read_bytes(source, geometry.cluster_offset(*cluster), cluster_size);
    const std::uint64_t at = parsed.offset - geometry.cluster_offset(*cluster);
    const auto changed = [&ref] {
        return Fat32Error("The entry " + std::string(ref) +
                          " has changed since the deep scan. Run the deep scan again.");
    };
    if (bytes.size() < at + ENTRY_SIZE) {
        throw changed();
    }
    SlotNamer namer;
    std::uint64_t from = 0; // where in this cluster the naming starts
    const std::uint64_t cluster_start = geometry.cluster_offset(*cluster);
    const auto name_cluster = cluster_at(geometry, parsed.name_offset);
    if (name_cluster == cluster && parsed.name_offset < parsed.offset) {
        from = parsed.name_offset - cluster_start;
    } else if (name_cluster && name_cluster != cluster) {
        // The long name began at the end of the folder's cluster before this one, wherever that lies.
        const std::uint64_t name_start = geometry.cluster_offset(*name_cluster);
        const std::uint64_t tail = name_start + cluster_size - parsed.name_offset;
        if (tail + at <= MAX_NAME_RUN_BYTES) {
            const std::vector<std::byte> before = read_bytes(source, name_start, cluster_size);
            for (std::uint64_t entry = parsed.name_offset - name_start; entry + ENTRY_SIZE <= before.size();
                 entry += ENTRY_SIZE) {
                (void)namer.take(0, ByteView(before).subspan(static_cast<std::size_t>(entry), ENTRY_SIZE));
            }
        }
    }
    std::optional<Slot> slot;
    for (std::uint64_t entry = from; entry <= at; entry += ENTRY_SIZE) {
        slot = namer.take(entry / ENTRY_SIZE,
                          ByteView(bytes).subspan(static_cast<std::size_t>(entry), ENTRY_SIZE));
    }
    if (!slot || u8(bytes, static_cast<std::size_t>(at)) == END_OF_DIRECTORY ||
        identity_of(*slot) != parsed.identity) {
        throw changed();
    }
    return *slot;
}

// The entry as a lookup by reference lists it.
// Its layout goes with it, so that a scan that adds it to the ordinary scan's entries weighs its claims
// on free clusters against theirs; alone, such a grade is not offered as settled.
ReaderScan listed_by_ref(BlockSource& source, std::string_view ref) {
    ReaderScan found;
    const DeepRef parsed = parse_deep_ref(ref);
    Walk walk{.src = source, .geo = parse_boot(source)};
    walk.layout.cluster_size = walk.geo.cluster_size();
    walk.layout.volume_bytes = walk.geo.total_sectors * walk.geo.bytes_per_sector;
    const Slot slot = found_slot(source, walk.geo, parsed, ref);
    const LostSlot graded = grade_lost_slot(walk, slot);
    walk.entries.push_back(DeletedEntry{.name = slot.name,
                                        .folder = std::string(LOOKED_UP_FOLDER),
                                        .size_bytes = slot.size,
                                        .modified = slot.modified,
                                        .created = slot.created,
                                        .status = graded.status,
                                        .file_system = FileSystem::fat32,
                                        .ref = std::string(ref),
                                        .is_dir = slot.is_dir(),
                                        .notes = graded.notes});
    if (graded.start && *graded.start != 0) {
        walk.add_layout(0, *graded.start, slot.size, slot.is_dir(), written_time(slot));
    }
    found.settled = walk.layout.free_extents.empty();
    found.stats.records_seen = 1;
    found.stats.deleted_found = 1;
    found.stats.count_status(graded.status);
    found.entries = std::move(walk.entries);
    found.layout = std::move(walk.layout);
    return found;
}

LocatedEntry located_by_ref(BlockSource& source, const Fat32Geometry& geometry, std::string_view ref) {
    const DeepRef parsed = parse_deep_ref(ref);
    const Slot slot = found_slot(source, geometry, parsed, ref);
    Walk walk{.src = source, .geo = geometry};
    return {grade_lost_slot(walk, slot).start, slot.size, slot.is_dir()};
}

struct DeepGeometry final : ReaderGeometry {
    Fat32Geometry geometry;
};

class DeepParser final : public deep::RefReader {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::fat32; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<DeepGeometry>();
        state->geometry = fat32::parse_boot(source);
        return state;
    }

    // The geometry handed in may be the ordinary reader's: the boot sector is read again, once per call.
    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& /*geometry*/,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const Fat32Geometry geometry = fat32::parse_boot(source);
        return peek_located(source, geometry, located_by_ref(source, geometry, entry.ref), size);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> /*geometry*/,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        const Fat32Geometry geometry = fat32::parse_boot(source);
        EntryFinder find = [&source, geometry, ref = entry.ref] {
            return located_by_ref(source, geometry, ref);
        };
        return read_located(source, geometry, std::move(find), std::move(progress), std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return listed_by_ref(source, ref);
    }
};

} // namespace

std::string make_deep_ref(std::uint64_t slot_offset, std::uint64_t name_offset, const Slot& slot) {
    return std::string(DEEP_REF_KIND) + ":" + std::to_string(slot_offset) + ":" +
           std::to_string(name_offset) + identity_fields(identity_of(slot));
}

const FileSystemParser& deep_parser() {
    static const DeepParser reader;
    return reader;
}

} // namespace quillmere::fat32
