// Short entries of one directory as decoded slots, named from the long-name run before them, and the
// test that tells a cluster of directory entries from file data, which lets the walk follow a deleted
// folder past its first cluster.
#include <algorithm>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t OFFSET_ATTR = 11;
constexpr std::size_t OFFSET_CASE = 12;
constexpr std::size_t OFFSET_CREATED_HUNDREDTHS = 13;
constexpr std::size_t OFFSET_CREATED_TIME = 14;
constexpr std::size_t OFFSET_CREATED_DATE = 16;
constexpr std::uint8_t MAX_HUNDREDTHS = 199; // up to two seconds in hundredths
constexpr std::size_t OFFSET_FIRST_HIGH = 20;
constexpr std::size_t OFFSET_TIME = 22;
constexpr std::size_t OFFSET_DATE = 24;
constexpr std::size_t OFFSET_FIRST_LOW = 26;
constexpr std::size_t OFFSET_SIZE = 28;
constexpr std::size_t OFFSET_LFN_TYPE = 12;
constexpr std::size_t OFFSET_LFN_CLUSTER = 26;
constexpr std::uint8_t ATTR_RESERVED_BITS = 0xC0;
constexpr std::uint8_t MAX_LFN_PARTS = 20; // 255 characters in parts of 13
constexpr std::string_view FORBIDDEN_SHORT = "\"*+,./:;<=>?[\\]|";

// The match is exact: `dots` dots and then spaces to the end, so a name that merely starts with a
// dot fails.
bool dot_name(const ShortNameBytes& name, std::size_t dots) {
    for (std::size_t i = 0; i < SHORT_NAME_BYTES; ++i) {
        if (name[i] != static_cast<std::uint8_t>(i < dots ? '.' : ' ')) {
            return false;
        }
    }
    return true;
}

// Bytes that an 8.3 name may hold at position `i` (the first byte of a deleted entry is the mark).
bool valid_short_name(const ShortNameBytes& name) {
    // Tested first because the dot is among the forbidden characters and the loop below would
    // refuse both names.
    if (dot_name(name, 1) || dot_name(name, 2)) {
        return true;
    }
    if (name[0] == ' ') {
        return false;
    }
    for (std::size_t i = 0; i < SHORT_NAME_BYTES; ++i) {
        const std::uint8_t c = name[i];
        // The two marks are excused only as the first byte; further on they are judged like other
        // bytes.
        const bool mark = i == 0 && (c == DELETED_MARK || c == KANJI_E5);
        if (!mark && (c < 0x20 || FORBIDDEN_SHORT.find(static_cast<char>(c)) != std::string_view::npos)) {
            return false;
        }
    }
    return true;
}

bool valid_long_name_part(ByteView entry) {
    return u8(entry, OFFSET_ATTR) == ATTR_LONG_NAME && u8(entry, OFFSET_LFN_TYPE) == 0 &&
           u16(entry, OFFSET_LFN_CLUSTER) == 0;
}

} // namespace

Slot decode_slot(std::uint64_t index, ByteView entry, std::string name, std::string note) {
    Slot slot;
    slot.index = index;
    slot.name = std::move(name);
    slot.note = std::move(note);
    slot.attr = u8(entry, OFFSET_ATTR);
    // The cluster number is stored in two halves: a high half of 1 and a low half of 5 give 65,536
    // + 5 = 65,541.
    slot.first_cluster =
        (std::uint64_t{u16(entry, OFFSET_FIRST_HIGH)} << 16) | std::uint64_t{u16(entry, OFFSET_FIRST_LOW)};
    slot.stored_first = slot.first_cluster;
    slot.size = u32(entry, OFFSET_SIZE);
    slot.modified = local_to_utc(dos_datetime(u16(entry, OFFSET_DATE), u16(entry, OFFSET_TIME)));
    slot.created =
        local_to_utc(dos_datetime(u16(entry, OFFSET_CREATED_DATE), u16(entry, OFFSET_CREATED_TIME)));
    // DOS times count in steps of two seconds and this byte fills in the rest: 150 adds 1500 ms. A
    // value above 199 is ignored and the coarser time kept.
    if (const std::uint8_t hundredths = u8(entry, OFFSET_CREATED_HUNDREDTHS);
        slot.created && hundredths <= MAX_HUNDREDTHS) {
        *slot.created += std::chrono::milliseconds(10 * hundredths);
    }
    slot.deleted = u8(entry, 0) == DELETED_MARK;
    slot.raw_name = name_bytes(entry);
    slot.is_dot = dot_name(slot.raw_name, 1) || dot_name(slot.raw_name, 2);
    slot.ext = extension_key(slot.raw_name);
    return slot;
}

bool is_live_file(ByteView entry) {
    const std::uint8_t first = u8(entry, 0);
    return first != DELETED_MARK && first != END_OF_DIRECTORY && !is_long_name_entry(entry) &&
           (u8(entry, OFFSET_ATTR) & ATTR_DIRECTORY) == 0;
}

// The views point into `run` and share one reused buffer, so they hold only until the run changes
// or the next call.
const std::vector<ByteView>& SlotNamer::views_of(const std::vector<RawEntry>& run) {
    views_.assign(run.begin(), run.end());
    return views_;
}

// Forgets both pending runs, so that parts collected earlier cannot name a later, unrelated entry.
void SlotNamer::pass_over() {
    deleted_run_.clear();
    live_run_.clear();
}

// Entries must come in the order they have on disk, because a long name's parts precede their
// short entry. A part is only collected and yields no slot; the short entry that follows uses up
// the run.
std::optional<Slot> SlotNamer::take(std::uint64_t index, ByteView entry) {
    const bool deleted = u8(entry, 0) == DELETED_MARK;
    if (is_long_name_entry(entry)) {
        // A part of one kind ends a run of the other, so deleted and in-use parts are never joined
        // into one name.
        auto& run = deleted ? deleted_run_ : live_run_;
        (deleted ? live_run_ : deleted_run_).clear();
        // Copied rather than viewed, since a run may begin in one cluster's buffer and end in
        // another's, after the first is gone.
        std::copy_n(entry.begin(), ENTRY_SIZE, run.emplace_back().begin());
        return std::nullopt;
    }
    const ShortNameBytes name = name_bytes(entry);
    const std::uint8_t case_flags = u8(entry, OFFSET_CASE);
    std::string shown;
    std::string note;
    if (deleted) {
        // Parts that cannot be matched to this short entry leave the 8.3 name, with a note because
        // the delete mark replaced its first character.
        if (auto rebuilt = deleted_long_name(views_of(deleted_run_), name)) {
            shown = std::move(rebuilt->first);
            note = std::move(rebuilt->second);
        } else {
            shown = short_name(name, true, case_flags);
            note = NOTE_FIRST_LETTER;
        }
    } else if (auto rebuilt = live_long_name(views_of(live_run_), name)) {
        shown = std::move(*rebuilt);
    } else {
        shown = short_name(name, false, case_flags);
    }
    // Only after the name is built, as the views used for it point into these runs.
    pass_over();
    return decode_slot(index, entry, std::move(shown), std::move(note));
}

// Meant for clusters after a folder's first. One odd entry is enough to refuse the cluster, but
// entries behind the end mark are not looked at, so a cluster that opens with that mark passes.
bool is_directory_cluster(ByteView cluster) {
    // The in-use long-name run being followed: the part number expected next and its checksum.
    std::optional<std::pair<std::uint8_t, std::uint8_t>> run;
    for (std::size_t at = 0; at + ENTRY_SIZE <= cluster.size(); at += ENTRY_SIZE) {
        const ByteView entry = cluster.subspan(at, ENTRY_SIZE);
        const std::uint8_t first = u8(entry, 0);
        if (first == END_OF_DIRECTORY) {
            return !run; // a run cut off by the end mark is not a folder's entries
        }
        if (is_long_name_entry(entry)) {
            if (!valid_long_name_part(entry)) {
                return false;
            }
            // The delete mark has overwritten the part number, so the order can no longer be
            // checked and the run is dropped.
            if (first == DELETED_MARK) {
                run.reset();
                continue;
            }
            const auto part = static_cast<std::uint8_t>(first & LFN_ORDINAL_MASK);
            const std::uint8_t checksum = u8(entry, 13);
            if ((first & ~(LFN_LAST_PART | LFN_ORDINAL_MASK)) != 0 || part == 0 || part > MAX_LFN_PARTS) {
                return false;
            }
            if ((first & LFN_LAST_PART) != 0 || (!run && at == 0)) {
                run.emplace(part, checksum); // a new name, or one carried over from the previous cluster
            } else if (!run || run->first != part || run->second != checksum) {
                return false;
            }
            // Parts lie on disk from last to first. A three-part name comes as 3 (flagged as
            // last), 2, 1, and the expected number falls to 2, 1 and then 0, which tells the short
            // entry that the run is complete.
            run->first = static_cast<std::uint8_t>(part - 1);
            continue;
        }
        const ShortNameBytes name = name_bytes(entry);
        if ((u8(entry, OFFSET_ATTR) & ATTR_RESERVED_BITS) != 0 || !valid_short_name(name) ||
            dot_name(name, 1) || dot_name(name, 2)) {
            return false; // "." and ".." open a folder's first cluster, never a later one
        }
        // An in-use short entry must close a complete run with the same checksum. A deleted one is
        // exempt, because its changed first byte alters the checksum. Without a run there is
        // nothing to compare, as a plain 8.3 name has no parts.
        if (run && first != DELETED_MARK && (run->first != 0 || run->second != lfn_checksum(name))) {
            return false;
        }
        run.reset();
    }
    return true; // a long-name run may go on into the next cluster
}

// Assumes the folder's clusters lay side by side and adds neighbours while they fit. `first` is
// taken without being tested, so the result is never empty; it must be in range, or cluster_offset
// throws.
std::vector<std::uint64_t> deleted_folder_clusters(BlockSource& source, const Fat32Geometry& geometry,
                                                   std::uint64_t first,
                                                   const std::function<bool(std::uint64_t)>& free) {
    std::vector<std::uint64_t> clusters{first};
    const std::uint64_t cluster_size = geometry.cluster_size();
    // Caps the walk at the clusters a directory of the largest size fills, and at one cluster at
    // least.
    const std::uint64_t most = std::max<std::uint64_t>(1, MAX_DIRECTORY_ENTRIES * ENTRY_SIZE / cluster_size);
    const auto has_end_mark = [](ByteView bytes) {
        for (std::size_t at = 0; at + ENTRY_SIZE <= bytes.size(); at += ENTRY_SIZE) {
            if (u8(bytes, at) == END_OF_DIRECTORY) {
                return true;
            }
        }
        // Too few bytes for even one entry count as the end, which stops the walk.
        return bytes.size() < ENTRY_SIZE;
    };
    std::vector<std::byte> bytes = read_bytes(source, geometry.cluster_offset(first), cluster_size);
    while (!has_end_mark(bytes) && bytes.size() == cluster_size && clusters.size() < most) {
        const std::uint64_t next = clusters.back() + 1;
        // A neighbour that is in use now holds something else, so the walk stops there rather than
        // skipping over it.
        if (!geometry.cluster_in_range(next) || !free(next)) {
            break;
        }
        bytes = read_bytes(source, geometry.cluster_offset(next), cluster_size);
        if (bytes.size() < cluster_size || !is_directory_cluster(bytes)) {
            break;
        }
        clusters.push_back(next);
    }
    return clusters;
}

// True when the last cluster was read in full and shows no end mark, so the listing may continue
// in a cluster that was not found. It is a hint, not proof: a folder that exactly fills its
// clusters has no end mark either.
bool runs_on_elsewhere(BlockSource& source, const Fat32Geometry& geometry,
                       const std::vector<std::uint64_t>& clusters) {
    if (clusters.empty()) {
        return false;
    }
    const std::vector<std::byte> last =
        read_bytes(source, geometry.cluster_offset(clusters.back()), geometry.cluster_size());
    for (std::size_t at = 0; at + ENTRY_SIZE <= last.size(); at += ENTRY_SIZE) {
        if (u8(last, at) == END_OF_DIRECTORY) {
            return false;
        }
    }
    return last.size() == geometry.cluster_size();
}

} // namespace quillmere::fat32
