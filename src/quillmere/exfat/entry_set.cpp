// Entry sets: a file entry, its stream entry and its name entries, decoded together. A delete clears the
// in-use bit of every entry of the set and leaves the rest, so a deleted set still carries its name, first
// cluster and length.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t SECONDARY_COUNT = 1;
constexpr std::size_t SET_CHECKSUM = 2;
constexpr std::size_t ATTRIBUTES = 4;
constexpr std::size_t CREATED = 8;
constexpr std::size_t CREATED_TEN_MS = 20;
constexpr std::size_t CREATED_UTC_OFFSET = 22;
constexpr std::size_t MODIFIED = 12;
constexpr std::size_t MODIFIED_TEN_MS = 21;
constexpr std::size_t MODIFIED_UTC_OFFSET = 23;
constexpr std::size_t STREAM_FLAGS = 1;
constexpr std::size_t NAME_LENGTH = 3;
constexpr std::size_t FIRST_CLUSTER = 20;
constexpr std::size_t DATA_LENGTH = 24;
constexpr std::size_t NAME_START = 2;
constexpr std::uint8_t CODE_MASK = 0x7F;

std::uint8_t type_of(const FolderItem& item) {
    return u8(item.bytes, 0);
}

bool is_code(const FolderItem& item, std::uint8_t code, bool deleted) {
    const std::uint8_t type = type_of(item);
    return (type & CODE_MASK) == code && ((type & IN_USE) == 0) == deleted;
}

} // namespace

std::optional<EntrySet> decode_set(FolderEntries& items, std::uint64_t index) {
    const auto file = items.at(index);
    if (!file) {
        return std::nullopt;
    }
    EntrySet set;
    set.index = index;
    set.primary_offset = file->offset;
    set.deleted = (type_of(*file) & IN_USE) == 0;
    const std::uint8_t secondary = u8(file->bytes, SECONDARY_COUNT);
    const auto stream = items.at(index + 1);
    if (secondary < MIN_SECONDARY || secondary > MAX_SECONDARY || !stream ||
        !is_code(*stream, CODE_STREAM, set.deleted)) {
        return std::nullopt;
    }
    const std::uint16_t attributes = u16(file->bytes, ATTRIBUTES);
    const std::uint32_t modified = u32(file->bytes, MODIFIED);
    const std::uint8_t ten_ms = u8(file->bytes, MODIFIED_TEN_MS);
    const std::uint8_t utc_offset = u8(file->bytes, MODIFIED_UTC_OFFSET);
    const std::uint16_t stored_checksum = u16(file->bytes, SET_CHECKSUM);

    // The set as bytes, for its checksum: the views of earlier entries may not outlive later reads.
    std::vector<std::byte> whole(file->bytes.begin(), file->bytes.end());
    whole.insert(whole.end(), stream->bytes.begin(), stream->bytes.end());
    set.stream_offset = stream->offset;
    const std::size_t name_length = u8(stream->bytes, NAME_LENGTH);
    set.no_fat_chain = (u8(stream->bytes, STREAM_FLAGS) & FLAG_NO_FAT_CHAIN) != 0;
    set.first_cluster = u32(stream->bytes, FIRST_CLUSTER);
    set.size = u64(stream->bytes, DATA_LENGTH);

    std::vector<std::byte> units;
    std::uint64_t accepted = 0;
    for (std::uint64_t i = index + 2; i <= index + secondary; ++i) {
        const auto name = items.at(i);
        if (!name || !is_code(*name, CODE_NAME, set.deleted)) {
            break;
        }
        units.insert(units.end(), name->bytes.begin() + NAME_START, name->bytes.end());
        whole.insert(whole.end(), name->bytes.begin(), name->bytes.end());
        ++accepted;
    }
    const std::size_t gathered = units.size() / 2;
    set.name_cut = gathered < name_length;
    units.resize(2 * std::min(gathered, name_length));
    set.name = utf16le_to_utf8(units);
    if (set.name.empty()) {
        set.name = "?";
    }
    set.is_dir = (attributes & ATTR_DIRECTORY) != 0;
    set.modified = exfat_datetime(modified, ten_ms, utc_offset);
    set.created = exfat_datetime(u32(file->bytes, CREATED), u8(file->bytes, CREATED_TEN_MS),
                                 u8(file->bytes, CREATED_UTC_OFFSET));
    set.consumed = 2 + accepted;
    set.whole = set.consumed == std::uint64_t{secondary} + 1;
    set.checksum = stored_checksum;
    // Only a set read whole can be checked; a cut one already says that part of it is gone.
    if (set.whole) {
        set.checksum_ok = set_checksum(whole, set.deleted) == stored_checksum;
    }
    return set;
}

} // namespace quillmere::exfat
