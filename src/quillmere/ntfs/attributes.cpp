// The attribute walk of one fixed-up record, and the three attributes the reader uses:
// $STANDARD_INFORMATION, $FILE_NAME and the unnamed $DATA stream. A damaged attribute never raises: the
// walk stops or skips it, and the record simply lacks what could not be read.
#include "quillmere/ntfs/internal.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::ntfs {

namespace {

// Attribute header.
constexpr std::size_t ATTR_TYPE = 0;
constexpr std::size_t ATTR_LENGTH = 4;
constexpr std::size_t ATTR_NON_RESIDENT = 8;
constexpr std::size_t ATTR_NAME_LENGTH = 9;
constexpr std::size_t ATTR_NAME_OFFSET = 10;
constexpr std::size_t ATTR_FLAGS = 12;
constexpr std::size_t ATTR_HEADER_BYTES = 16;
constexpr std::size_t RESIDENT_VALUE_LENGTH = 16;
constexpr std::size_t RESIDENT_VALUE_OFFSET = 20;
constexpr std::size_t RESIDENT_HEADER_BYTES = 24;
constexpr std::size_t NON_RESIDENT_START_VCN = 16;
constexpr std::size_t NON_RESIDENT_RUNS_OFFSET = 32;
constexpr std::size_t NON_RESIDENT_ALLOCATED = 40;
constexpr std::size_t NON_RESIDENT_REAL = 48;
constexpr std::size_t NON_RESIDENT_INITIALIZED = 56;
constexpr std::size_t NON_RESIDENT_HEADER_BYTES = 64;
constexpr std::uint64_t RESIDENT_ALIGNMENT = 8;
constexpr std::size_t TYPICAL_ATTRIBUTES = 8;

// $STANDARD_INFORMATION value.
constexpr std::size_t SI_CREATED = 0;
constexpr std::size_t SI_MODIFIED = 8;
constexpr std::size_t SI_MFT_CHANGED = 16;
constexpr std::size_t SI_ACCESSED = 24;
constexpr std::size_t SI_DOS_FLAGS = 32;
// The last field read is four bytes at 32, so 36 bytes cover every read in parse_standard_info;
// bytes after them are ignored.
constexpr std::size_t SI_MIN_BYTES = 36;

// $FILE_NAME value.
constexpr std::size_t FN_PARENT = 0;
constexpr std::size_t FN_CREATED = 8;
constexpr std::size_t FN_MODIFIED = 16;
constexpr std::size_t FN_ALLOCATED = 40;
constexpr std::size_t FN_REAL = 48;
constexpr std::size_t FN_FLAGS = 56;
constexpr std::size_t FN_NAME_LENGTH = 64;
constexpr std::size_t FN_NAMESPACE = 65;
constexpr std::size_t FN_NAME = 66;
// The parent reference packs two numbers in 64 bits: the shift leaves the upper 16 as the sequence
// number, so 0x0003000000000005 means record 5 with sequence 3.
constexpr unsigned SEQUENCE_SHIFT = 48;

std::optional<StandardInfo> parse_standard_info(ByteView value) {
    if (value.size() < SI_MIN_BYTES) {
        return std::nullopt;
    }
    return StandardInfo{.created = filetime_to_datetime(u64(value, SI_CREATED)),
                        .modified = filetime_to_datetime(u64(value, SI_MODIFIED)),
                        .mft_changed = filetime_to_datetime(u64(value, SI_MFT_CHANGED)),
                        .accessed = filetime_to_datetime(u64(value, SI_ACCESSED)),
                        .dos_flags = u32(value, SI_DOS_FLAGS)};
}

// The fixed fields end at byte 66, where the name begins, so the first check covers their offsets.
// A name that runs past the value makes the whole attribute absent rather than shortened.
std::optional<FileNameAttr> parse_file_name(ByteView value) {
    if (value.size() < FN_NAME) {
        return std::nullopt;
    }
    // The length byte counts UTF-16 units of two bytes: 5 means 10 bytes, so the value must then
    // hold at least 76.
    const std::size_t name_bytes = 2 * std::size_t{u8(value, FN_NAME_LENGTH)};
    if (!fits(value, FN_NAME, name_bytes)) {
        return std::nullopt;
    }
    const std::uint64_t parent = u64(value, FN_PARENT);
    return FileNameAttr{.parent = parent & RECORD_NUMBER_MASK,
                        .parent_seq = static_cast<std::uint16_t>(parent >> SEQUENCE_SHIFT),
                        .name = utf16le_to_utf8(value.subspan(FN_NAME, name_bytes)),
                        .name_space = u8(value, FN_NAMESPACE),
                        .real_size = u64(value, FN_REAL),
                        .allocated_size = u64(value, FN_ALLOCATED),
                        .flags = u32(value, FN_FLAGS),
                        .created = filetime_to_datetime(u64(value, FN_CREATED)),
                        .modified = filetime_to_datetime(u64(value, FN_MODIFIED))};
}

// The allocated size is the length rounded up to eight: 13 leaves 5, so 3 are added to make 16,
// while 16 and 0 stay as they are. The bytes are copied, so the result does not depend on the
// record's buffer staying alive.
DataAttr resident_data(ByteView value, std::uint16_t flags) {
    const std::uint64_t length = value.size();
    const std::uint64_t rounded = length % RESIDENT_ALIGNMENT == 0
                                      ? length
                                      : length + (RESIDENT_ALIGNMENT - length % RESIDENT_ALIGNMENT);
    return DataAttr{.resident = true,
                    .flags = flags,
                    .real_size = length,
                    .allocated_size = rounded,
                    .initialized_size = length,
                    .value = std::vector<std::byte>(value.begin(), value.end()),
                    .runs = {},
                    .start_vcn = 0};
}

// The non-resident unnamed $DATA, or absent when its header or run list cannot be used.
std::optional<DataAttr> non_resident_data(ByteView attribute, std::uint16_t flags) {
    if (attribute.size() < NON_RESIDENT_HEADER_BYTES) {
        return std::nullopt;
    }
    const std::size_t runs_offset = u16(attribute, NON_RESIDENT_RUNS_OFFSET);
    // An offset below 64 would make header fields pass for runs, and one past the end would break
    // the precondition of subspan. An offset equal to the size is let through and hands
    // parse_data_runs an empty view.
    if (runs_offset < NON_RESIDENT_HEADER_BYTES || runs_offset > attribute.size()) {
        return std::nullopt;
    }
    std::vector<DataRun> runs;
    try {
        runs = parse_data_runs(attribute.subspan(runs_offset));
    } catch (const NtfsError&) {
        return std::nullopt;
    }
    // The initialized size is capped at this one, so later code can rely on it being no larger:
    // 5000 initialized with 4096 real is stored as 4096.
    const std::uint64_t real = u64(attribute, NON_RESIDENT_REAL);
    return DataAttr{.resident = false,
                    .flags = flags,
                    .real_size = real,
                    .allocated_size = u64(attribute, NON_RESIDENT_ALLOCATED),
                    .initialized_size = std::min(u64(attribute, NON_RESIDENT_INITIALIZED), real),
                    .value = {},
                    .runs = std::move(runs),
                    .start_vcn = u64(attribute, NON_RESIDENT_START_VCN)};
}

// The value of a resident attribute as a DataAttr, or absent when its header does not fit.
std::optional<DataAttr> resident_value(ByteView attribute, std::uint16_t flags) {
    if (attribute.size() < RESIDENT_HEADER_BYTES) {
        return std::nullopt;
    }
    const std::size_t value_length = u32(attribute, RESIDENT_VALUE_LENGTH);
    const std::size_t value_offset = u16(attribute, RESIDENT_VALUE_OFFSET);
    if (!fits(attribute, value_offset, value_length)) {
        return std::nullopt;
    }
    return resident_data(attribute.subspan(value_offset, value_length), flags);
}

// The first usable standard information, unnamed data and unnamed bitmap win, and later ones are
// dropped. A standard information too short to parse leaves its field empty, so a later one can
// still fill it. Every file name that parses is collected, since a record may carry several, and
// preferred_file_name picks among them.
void take_resident(RecordAttributes& found, std::uint32_t type, ByteView attribute, bool unnamed,
                   std::uint16_t flags) {
    if (attribute.size() < RESIDENT_HEADER_BYTES) {
        return;
    }
    const std::size_t value_length = u32(attribute, RESIDENT_VALUE_LENGTH);
    const std::size_t value_offset = u16(attribute, RESIDENT_VALUE_OFFSET);
    if (!fits(attribute, value_offset, value_length)) {
        return;
    }
    const ByteView value = attribute.subspan(value_offset, value_length);
    if (type == ATTR_STANDARD_INFORMATION && !found.standard_info) {
        found.standard_info = parse_standard_info(value);
    } else if (type == ATTR_FILE_NAME) {
        if (auto name = parse_file_name(value)) {
            found.file_names.push_back(std::move(*name));
        }
    } else if (type == ATTR_DATA && unnamed && !found.data) {
        found.data = resident_data(value, flags);
    } else if (type == ATTR_BITMAP && unnamed && !found.bitmap) {
        found.bitmap = resident_data(value, flags);
    }
}

// Keeps a named $DATA stream: resident, or the piece that begins the stream; a later piece of a stream split
// across records is kept aside for the attribute list to join.
void take_named_stream(RecordAttributes& found, ByteView attribute, std::uint16_t flags) {
    const std::size_t name_bytes = 2 * std::size_t{u8(attribute, ATTR_NAME_LENGTH)};
    const std::size_t name_offset = u16(attribute, ATTR_NAME_OFFSET);
    if (!fits(attribute, name_offset, name_bytes)) {
        return;
    }
    std::string name = utf16le_to_utf8(attribute.subspan(name_offset, name_bytes));
    auto data = u8(attribute, ATTR_NON_RESIDENT) == 0 ? resident_value(attribute, flags)
                                                      : non_resident_data(attribute, flags);
    if (!data) {
        return;
    }
    // Only a non-resident attribute can have a start other than 0 here, as resident_data sets 0.
    // Pieces are kept without a check for equal names, because the pieces of one stream share its
    // name.
    if (data->start_vcn != 0) {
        found.stream_pieces.push_back(NamedStream{.name = std::move(name), .data = std::move(*data)});
        return;
    }
    // The first beginning seen for a name is kept and a second one is dropped, so the names in
    // streams stay unique during the walk.
    for (const NamedStream& known : found.streams) {
        if (known.name == name) {
            return;
        }
    }
    found.streams.push_back(NamedStream{.name = std::move(name), .data = std::move(*data)});
}

} // namespace

// Steps from header to header by each attribute's own length, starting at first_attribute. It ends
// at the end marker, at a zero type, or at the first header or length that does not fit, and
// returns what was gathered until then.
RecordAttributes walk_attributes(ByteView record, std::uint16_t first_attribute) {
    RecordAttributes found;
    found.types.reserve(TYPICAL_ATTRIBUTES);
    std::size_t position = first_attribute;
    while (fits(record, position, ATTR_HEADER_BYTES)) {
        const std::uint32_t type = u32(record, position + ATTR_TYPE);
        if (type == ATTR_END || type == 0) {
            break;
        }
        const std::size_t length = u32(record, position + ATTR_LENGTH);
        // A length below 16 must stop the walk: with 0 the position would not move and the loop
        // would not end.
        if (length < ATTR_HEADER_BYTES || !fits(record, position, length)) {
            break;
        }
        // Recorded before the contents are decoded, so the list also names attributes whose value
        // turns out unusable.
        found.types.push_back(type);
        const ByteView attribute = record.subspan(position, length);
        position += length;

        const bool unnamed = u8(attribute, ATTR_NAME_LENGTH) == 0;
        const std::uint16_t flags = u16(attribute, ATTR_FLAGS);
        if (type == ATTR_ATTRIBUTE_LIST) {
            // Set apart from the content, so a list that is present but unreadable can be told
            // from no list at all.
            found.has_attribute_list = true;
            if (!found.attribute_list) {
                found.attribute_list = u8(attribute, ATTR_NON_RESIDENT) == 0
                                           ? resident_value(attribute, flags)
                                           : non_resident_data(attribute, flags);
            }
            continue;
        }
        if (type == ATTR_DATA && !unnamed) {
            take_named_stream(found, attribute, flags);
        } else if (u8(attribute, ATTR_NON_RESIDENT) == 0) {
            take_resident(found, type, attribute, unnamed, flags);
        } else if (type == ATTR_DATA && unnamed && !found.data) {
            // The start cluster is not looked at here: a first piece from the middle of a file is
            // stored too, and read_refusal turns it down later.
            found.data = non_resident_data(attribute, flags);
        } else if (type == ATTR_BITMAP && unnamed && !found.bitmap) {
            found.bitmap = non_resident_data(attribute, flags);
        }
    }
    return found;
}

// Tries one group of name spaces at a time over the whole list, so a Win32 name in last place
// still beats a DOS name in first. The pointer leads into the given vector and holds only while
// that vector is unchanged.
const FileNameAttr* preferred_file_name(const std::vector<FileNameAttr>& names) {
    const auto first_in = [&names](auto accepts) -> const FileNameAttr* {
        for (const auto& name : names) {
            if (accepts(name.name_space)) {
                return &name;
            }
        }
        return nullptr;
    };
    if (const auto* win32 = first_in([](std::uint8_t space) {
            return space == NAMESPACE_WIN32 || space == NAMESPACE_WIN32_AND_DOS;
        })) {
        return win32;
    }
    if (const auto* posix = first_in([](std::uint8_t space) { return space == NAMESPACE_POSIX; })) {
        return posix;
    }
    if (const auto* dos = first_in([](std::uint8_t space) { return space == NAMESPACE_DOS; })) {
        return dos;
    }
    // Reached when no entry has one of the name spaces tried above; null therefore means an empty
    // list.
    return names.empty() ? nullptr : &names.front();
}

} // namespace quillmere::ntfs
