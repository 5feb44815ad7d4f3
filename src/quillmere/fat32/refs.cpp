// Entry references: "fat:{dir_cluster}:{index}", followed in the scan's references by what the scan saw
// in the slot (stored first cluster, size, attributes, the 11 bytes of the 8.3 name, and whether the
// folder itself was deleted). Finding the entry again compares all of that, because a slot that still
// holds a deleted entry may hold another deleted file's entry by now.
#include <array>
#include <charconv>
#include <cstdio>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

// Field counts after splitting at ':'. Kind, folder cluster and index make three; the identity
// adds first cluster, size, attributes, name and folder flag. parse_ref accepts no count in
// between.
constexpr std::size_t SHORT_FIELDS = 3;
constexpr std::size_t FULL_FIELDS = 8;
constexpr std::string_view LIVE_FOLDER = "l";
constexpr std::string_view DELETED_FOLDER = "d";
constexpr std::string_view HEX_DIGITS = "0123456789abcdef";
constexpr std::size_t REF_BYTES = 64; // a usual reference's length with room to spare; longer ones grow

[[noreturn]] void not_a_ref(std::string_view ref) {
    throw Fat32Error("Not a FAT32 entry reference: '" + std::string(ref) + "'");
}

// Two lowercase digits per byte, high half first. Hex also keeps a name byte equal to ':' from
// splitting the reference: it is written as "3a".
void append_hex_name(std::string& out, const ShortNameBytes& name) {
    for (std::uint8_t byte : name) {
        out += HEX_DIGITS[byte >> 4];
        out += HEX_DIGITS[byte & 15U];
    }
}

// Writes the separator before the value, so fields can be chained without a trailing ':'. A 64-bit
// value has at most 20 decimal digits, so the 24 characters hold any of them.
void append_field(std::string& out, std::uint64_t value) {
    std::array<char, 24> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
    out += ':';
    out.append(digits.data(), end);
}

// The reverse of append_hex_name, and as strict: exactly two digits per name byte, lowercase only,
// so "e5" is accepted and "E5" is not.
std::optional<ShortNameBytes> parse_hex_name(std::string_view hex) {
    if (hex.size() != 2 * SHORT_NAME_BYTES) {
        return std::nullopt;
    }
    ShortNameBytes name{};
    for (std::size_t i = 0; i < SHORT_NAME_BYTES; ++i) {
        const auto high = HEX_DIGITS.find(hex[2 * i]);
        const auto low = HEX_DIGITS.find(hex[2 * i + 1]);
        if (high == std::string_view::npos || low == std::string_view::npos) {
            return std::nullopt;
        }
        name[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return name;
}

std::string changed_message(std::string_view ref) {
    return "The entry " + std::string(ref) + " has changed since the scan. Scan the drive again.";
}

// The folder's clusters as they are now, refusing a folder that was deleted at the scan and whose first
// cluster has been taken since: it is not read as a folder any more.
std::vector<std::uint64_t> folder_clusters(BlockSource& source, const Fat32Geometry& geometry,
                                           const FatRef& parsed, std::string_view ref, FatCache& cache) {
    const std::uint64_t first = parsed.dir_cluster;
    // The root is not tested, as it cannot be a deleted folder; it is read through its chain.
    const bool now_free = first != geometry.root_cluster && is_free(source, geometry, first, &cache);
    // The test works one way only. A folder in use at the scan and deleted since is still read,
    // through the branch for free folders below.
    if (parsed.identity && parsed.identity->folder_deleted && !now_free) {
        throw Fat32Error(changed_message(ref));
    }
    if (now_free) {
        return deleted_folder_clusters(source, geometry, first,
                                       [&](std::uint64_t c) { return is_free(source, geometry, c, &cache); });
    }
    return cluster_chain(source, geometry, first, &cache, directory_cluster_limit(geometry));
}

} // namespace

// The order of the fields is what parse_ref reads back by position, so both must change together.
// Folder 5, slot 12, first cluster 300, size 1000 and attributes 32 in a live folder give
// "fat:5:12:300:1000:32:", the 22 hex digits of the name, then ":l".
std::string make_ref(std::uint64_t dir_cluster, std::uint64_t index, const EntryIdentity& identity) {
    // Built in one buffer: a scan makes one reference per deleted entry.
    std::string ref;
    ref.reserve(REF_BYTES);
    ref += REF_KIND;
    append_field(ref, dir_cluster);
    append_field(ref, index);
    append_field(ref, identity.stored_first);
    append_field(ref, identity.size);
    append_field(ref, identity.attr);
    ref += ':';
    append_hex_name(ref, identity.name);
    ref += ':';
    ref += identity.folder_deleted ? DELETED_FOLDER : LIVE_FOLDER;
    return ref;
}

// Accepts the short form too, and then leaves `identity` empty, which makes locate skip the
// comparison with the scan. Malformed text throws; whether the folder cluster lies on the volume
// is left to locate, which knows the geometry.
FatRef parse_ref(std::string_view ref) {
    const auto fields = split_at(ref, ':');
    if ((fields.size() != SHORT_FIELDS && fields.size() != FULL_FIELDS) || fields[0] != REF_KIND) {
        not_a_ref(ref);
    }
    const auto dir = parse_decimal(fields[1]);
    const auto index = parse_decimal(fields[2]);
    // Data clusters are numbered from 2 on a FAT volume.
    if (!dir || !index || *dir < 2) {
        not_a_ref(ref);
    }
    FatRef parsed{.dir_cluster = *dir, .index = *index};
    if (fields.size() == FULL_FIELDS) {
        const auto stored = parse_decimal(fields[3]);
        const auto size = parse_decimal(fields[4]);
        const auto attr = parse_decimal(fields[5]);
        const auto name = parse_hex_name(fields[6]);
        const bool folder_known = fields[7] == LIVE_FOLDER || fields[7] == DELETED_FOLDER;
        // The attributes must be checked before the cast below: 256 would be cut to 0 and pass for
        // another value.
        if (!stored || !size || !attr || *attr > 0xFF || !name || !folder_known) {
            not_a_ref(ref);
        }
        parsed.identity = EntryIdentity{.stored_first = *stored,
                                        .size = *size,
                                        .attr = static_cast<std::uint8_t>(*attr),
                                        .name = *name,
                                        .folder_deleted = fields[7] == DELETED_FOLDER};
    }
    return parsed;
}

// Goes from reference to folder, slot and start, throwing Fat32Error when the slot no longer
// matches. An undecidable start is no error here: it comes back empty. `free_map` and `settled`
// may both be null; then the table and the candidates' first bytes are read instead.
LocatedEntry locate(BlockSource& source, const Fat32Geometry& geometry, std::string_view ref,
                    const FreeMap* free_map, const SettledStarts* settled) {
    const FatRef parsed = parse_ref(ref);
    if (!geometry.cluster_in_range(parsed.dir_cluster)) {
        throw Fat32Error("The folder of " + std::string(ref) + " is outside this volume.");
    }
    FatCache cache;
    const std::vector<std::uint64_t> clusters = folder_clusters(source, geometry, parsed, ref, cache);
    const std::uint64_t per_cluster = geometry.cluster_size() / ENTRY_SIZE;
    // The index counts slots through the whole folder, not within a cluster. With 4096-byte
    // clusters there are 128 slots in each, so index 300 is slot 44 of the third cluster, 1408
    // bytes into it.
    const std::uint64_t position = parsed.index / per_cluster;
    if (position >= clusters.size()) {
        throw Fat32Error("The entry " + std::string(ref) + " is no longer in its folder.");
    }
    const std::uint64_t offset = geometry.cluster_offset(clusters[static_cast<std::size_t>(position)]) +
                                 (parsed.index % per_cluster) * ENTRY_SIZE;
    const std::vector<std::byte> entry = read_bytes(source, offset, ENTRY_SIZE);
    // The length comes first, since a read at the end of the source may return fewer bytes.
    // Long-name slots carry the same deleted mark, so they need their own test.
    if (entry.size() < ENTRY_SIZE || u8(entry, 0) != DELETED_MARK || is_long_name_entry(entry)) {
        throw Fat32Error("The entry " + std::string(ref) +
                         " is not a deleted file any more. Scan the drive again.");
    }
    const Slot slot = decode_slot(parsed.index, entry, "", "");
    if (parsed.identity) {
        // The folder flag is copied from the reference, so it cannot cause a mismatch;
        // folder_clusters has already checked the folder's state.
        const EntryIdentity now{.stored_first = slot.stored_first,
                                .size = slot.size,
                                .attr = slot.attr,
                                .name = slot.raw_name,
                                .folder_deleted = parsed.identity->folder_deleted};
        if (now != *parsed.identity) {
            throw Fat32Error(changed_message(ref));
        }
    }
    std::vector<StartCandidate> by_type;
    StartResolution resolved =
        resolve_start(source, geometry, slot.first_cluster, slot.size, slot.is_dir(), nullptr, free_map,
                      slot.ext, settled != nullptr ? &by_type : nullptr);
    // The list is filled only when `settled` was passed, so the pointer is not null in this
    // branch.
    if (!by_type.empty()) {
        // The scan's answer saves reading the candidates again. The key holds what the candidates
        // and their test depend on, so files equal in all three share one answer.
        const auto known = settled->find({.stored = slot.stored_first, .size = slot.size, .ext = slot.ext});
        if (known != settled->end()) {
            return {known->second, slot.size, slot.is_dir()};
        }
        // Declared outside the lambda because the returned view points into it; each call replaces
        // the bytes of the one before.
        std::vector<std::byte> head;
        resolved = narrow_by_type(by_type, slot.ext, [&](std::uint64_t cluster) -> std::optional<ByteView> {
            head = read_bytes(source, geometry.cluster_offset(cluster), SIGNATURE_BYTES);
            return ByteView(head);
        });
    }
    return {resolved.start, slot.size, slot.is_dir()};
}

// For callers that need a definite start and have no scan results at hand: an unknown start
// becomes an error carrying the same note.
Location locate_entry(BlockSource& source, const Fat32Geometry& geometry, std::string_view ref) {
    const LocatedEntry found = locate(source, geometry, ref);
    if (!found.start) {
        throw Fat32Error(std::string(NOTE_HIGH_UNKNOWN));
    }
    return {*found.start, found.size, found.is_folder};
}

} // namespace quillmere::fat32
