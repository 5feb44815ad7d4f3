// The blocks of a RAR archive walked from its marker to its end-of-archive block: RAR5 (each header a
// CRC-32, a length and fields in 7-bit variable-length numbers) and RAR 1.5 to 4.x (each header a CRC-16,
// a type, flags and a length in fixed fields).
#include <algorithm>

#include "quillmere/deep/carvers/rar.hpp"

namespace quillmere::deep::rar {

namespace {

// A block without data moves the walk on by only a few bytes, so this count bounds the work that a
// long run of tiny blocks can cause.
constexpr std::size_t MAX_BLOCKS = std::size_t{1} << 20;
constexpr std::uint64_t CRC_BYTES = 4;

// RAR5.
constexpr std::uint64_t MAX_HEADER_5 = std::uint64_t{2} << 20; // the format's own limit
// Nine bytes of seven bits carry 63 bits, so a 64-bit value can need a tenth.
constexpr std::size_t MAX_VINT_BYTES = 10;
constexpr std::uint64_t TYPE_FILE = 2;
constexpr std::uint64_t TYPE_SERVICE = 3;
constexpr std::uint64_t TYPE_ENCRYPTION = 4;
constexpr std::uint64_t TYPE_END = 5;
constexpr std::uint64_t MAX_TYPE = 5;
constexpr std::uint64_t HAS_EXTRA = 0x0001;
constexpr std::uint64_t HAS_DATA = 0x0002;
constexpr std::uint64_t SPLIT_BEFORE = 0x0008;
constexpr std::uint64_t SPLIT_AFTER = 0x0010;
constexpr std::uint64_t FILE_HAS_TIME = 0x0002;
constexpr std::uint64_t FILE_HAS_CRC = 0x0004;
constexpr std::uint64_t METHOD_SHIFT = 7;
constexpr std::uint64_t METHOD_MASK = 0x7;
constexpr std::uint64_t EXTRA_ENCRYPTION = 0x01;

// RAR 1.5 to 4.x.
constexpr std::uint64_t BLOCK_HEADER_4 = 7;
constexpr std::uint8_t MARK_4 = 0x72;
constexpr std::uint8_t FILE_4 = 0x74;
constexpr std::uint8_t NEW_SUB_4 = 0x7A;
constexpr std::uint8_t END_4 = 0x7B;
constexpr std::uint16_t LONG_BLOCK_4 = 0x8000;
constexpr std::uint16_t SPLIT_4 = 0x0003;
constexpr std::uint16_t ENCRYPTED_4 = 0x0004;
constexpr std::uint16_t LARGE_4 = 0x0100;
constexpr std::uint8_t STORED_4 = 0x30;
// Counted from the end of the 7-byte base header: 7 + 25 puts the end of the file fields at byte
// 32, and the large-file fields carry it to byte 40. The offsets below count from the block's
// start instead.
constexpr std::size_t FILE_FIELDS_4 = 25;
constexpr std::size_t LARGE_FIELDS_4 = 8;
constexpr std::size_t ADD_SIZE_AT_4 = 7;
constexpr std::size_t CRC_AT_4 = 16;
constexpr std::size_t METHOD_AT_4 = 25;
constexpr std::size_t HIGH_PACK_AT_4 = 32;

// A RAR5 header's bytes read as variable-length numbers (seven bits a byte, low bits first).
class Fields {
public:
    explicit Fields(ByteView bytes) : bytes_(bytes) {}

    // Gathers seven bits a byte until one has its top bit clear: 0x85 0x01 gives 5 + (1 << 7) =
    // 133. Absent when the bytes run out or the tenth byte still asks for another; the bytes read
    // stay consumed, so a number read after a failure means nothing.
    std::optional<std::uint64_t> number() {
        std::uint64_t value = 0;
        for (std::size_t index = 0; index < MAX_VINT_BYTES && at_ < bytes_.size(); ++index) {
            const std::uint8_t part = u8(bytes_, at_++);
            value |= std::uint64_t{part & 0x7FU} << (7U * index);
            if ((part & 0x80U) == 0) {
                return value;
            }
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> u32le() {
        if (!fits(bytes_, at_, CRC_BYTES)) {
            return std::nullopt;
        }
        at_ += CRC_BYTES;
        return u32(bytes_, at_ - CRC_BYTES);
    }

    // The count of bytes consumed so far, from which rar5_block learns how long the size number
    // itself was.
    [[nodiscard]] std::size_t at() const { return at_; }

private:
    ByteView bytes_;
    std::size_t at_ = 0;
};

// What a block's header says of its data area.
struct DataArea {
    std::uint64_t size = 0;
    std::optional<std::uint32_t> stored_crc; // present for a stored, unsplit, unencrypted file with a CRC
    bool split = false;
};

// The file (or service) fields of a RAR5 header: whether its data can be checked.
void read_file_fields(Fields& fields, ByteView extra, DataArea& area) {
    // The order is fixed, since each field starts where the one before it ended. When one cannot
    // be read, the area keeps no CRC, so its data counts as unchecked but the walk goes on.
    const auto flags = fields.number();
    const auto unpacked = fields.number();
    const auto attributes = fields.number();
    // The time is read only to step over its four bytes; otherwise they would be taken for the
    // CRC.
    if (!flags || !unpacked || !attributes || ((*flags & FILE_HAS_TIME) != 0 && !fields.u32le())) {
        return;
    }
    const auto crc = (*flags & FILE_HAS_CRC) != 0 ? fields.u32le() : std::nullopt;
    const auto compression = fields.number();
    // An extra record of type 1 says the file is encrypted: its first number is the record's length.
    Fields records(extra);
    const auto record_size = records.number();
    const bool encrypted = record_size && records.number() == EXTRA_ENCRYPTION;
    // Only stored data (method 0, in bits 7 to 9) can be compared with the CRC without unpacking
    // it. A compression value of 0x180 gives method 3, so its CRC is left out. A split file's CRC
    // is not used either, as this area holds just a part of the file.
    if (crc && compression && ((*compression >> METHOD_SHIFT) & METHOD_MASK) == 0 && !encrypted &&
        !area.split && *unpacked == area.size) {
        area.stored_crc = crc;
    }
}

// The end of the data area that begins at `at`, after checking what can be checked.
std::optional<std::uint64_t> pass_data(CarveReader& reader, std::uint64_t at, const DataArea& area,
                                       Walk& walk) {
    if (!reader.holds(at, area.size)) {
        walk.why = "a file's data runs past the end of the volume";
        return std::nullopt;
    }
    if (area.stored_crc) {
        // A read that fails gives an absent CRC, which equals no present one, so it ends the walk
        // here too.
        if (crc32_of(reader, at, area.size) != area.stored_crc) {
            walk.why = "a stored file's data does not match its CRC";
            return std::nullopt;
        }
    } else if (area.size > 0) {
        // One unchecked data area marks the whole walk, and no later block sets this back. An
        // empty area leaves it alone.
        walk.all_checked = false;
    }
    return at + area.size;
}

// The RAR5 block at `walk.at`: its end, or absent with `walk.why` set.
std::optional<std::uint64_t> rar5_block(CarveReader& reader, Walk& walk) {
    const std::uint64_t at = walk.at;
    const std::vector<std::byte> start = reader.bytes(at + CRC_BYTES, MAX_VINT_BYTES);
    Fields size_field(start);
    const auto size = size_field.number();
    // The limit is tested before the header is read into memory, so a damaged size cannot ask for
    // more than 2 MiB.
    if (!size || *size == 0 || *size > MAX_HEADER_5) {
        walk.why = "a block's header is not valid";
        return std::nullopt;
    }
    // The size counts only the bytes after the size number. With a block at 100 and a one-byte
    // size of 13, the header ends at 100 + 4 + 1 + 13 = 118.
    const std::uint64_t header_end = at + CRC_BYTES + size_field.at() + *size;
    const auto stored = reader.le32(at);
    // The CRC covers the size number as well as the fields, bytes 104 to 118 in that example. The
    // test for an absent CRC comes first because two absent values would compare equal.
    if (!stored || crc32_of(reader, at + CRC_BYTES, header_end - at - CRC_BYTES) != stored) {
        walk.why = "a block's header CRC does not match";
        return std::nullopt;
    }
    const std::vector<std::byte> header =
        reader.bytes(at + CRC_BYTES + size_field.at(), static_cast<std::size_t>(*size));
    Fields fields(header);
    const auto type = fields.number();
    const auto flags = fields.number();
    const auto extra_size =
        flags && (*flags & HAS_EXTRA) != 0 ? fields.number() : std::optional<std::uint64_t>(0);
    const auto data_size =
        flags && (*flags & HAS_DATA) != 0 ? fields.number() : std::optional<std::uint64_t>(0);
    if (!type || *type == 0 || *type > MAX_TYPE || !extra_size || !data_size || *extra_size > header.size()) {
        walk.why = "a block's header is not valid";
        return std::nullopt;
    }
    // The headers after this block are encrypted, so their sizes cannot be read and the walk has
    // to stop.
    if (*type == TYPE_ENCRYPTION) {
        walk.why = "its headers are encrypted";
        return std::nullopt;
    }
    DataArea area{
        .size = *data_size, .stored_crc = {}, .split = (*flags & (SPLIT_BEFORE | SPLIT_AFTER)) != 0};
    if (*type == TYPE_FILE || *type == TYPE_SERVICE) {
        // The extra area is the tail of the header, so it is taken from the back. The check of its
        // size against the header above keeps this in range.
        read_file_fields(fields, ByteView(header).last(static_cast<std::size_t>(*extra_size)), area);
    }
    walk.ended = *type == TYPE_END;
    return pass_data(reader, header_end, area, walk);
}

// The RAR 1.5-4.x block at `walk.at`: its end, or absent with `walk.why` set.
std::optional<std::uint64_t> rar4_block(CarveReader& reader, Walk& walk) {
    const std::uint64_t at = walk.at;
    const std::vector<std::byte> fixed = reader.bytes(at, BLOCK_HEADER_4 + 4);
    if (fixed.size() < BLOCK_HEADER_4) {
        walk.why = "a block's header runs past the end of the volume";
        return std::nullopt;
    }
    const std::uint8_t type = u8(fixed, 2);
    const std::uint16_t flags = u16(fixed, 3);
    const std::uint16_t size = u16(fixed, 5);
    const std::vector<std::byte> header = reader.bytes(at, size);
    // The size includes the 7-byte base header, so a smaller one is invalid. Fewer bytes than it
    // states means that the volume ended inside the header.
    if (size < BLOCK_HEADER_4 || header.size() != size || type < MARK_4 || type > END_4) {
        walk.why = "a block's header is not valid";
        return std::nullopt;
    }
    // The stored CRC-16 is the low half of a CRC-32 over the header from its type byte on, past
    // the two CRC bytes: 0x1234ABCD is kept as 0xABCD.
    const std::uint32_t crc = crc32_final(crc32_update(CRC32_START, ByteView(header).subspan(2)));
    if ((crc & 0xFFFFU) != u16(header, 0)) {
        walk.why = "a block's header CRC does not match";
        return std::nullopt;
    }
    DataArea area;
    if ((flags & LONG_BLOCK_4) != 0) {
        if (!fits(header, ADD_SIZE_AT_4, 4)) {
            walk.why = "a block's header is not valid";
            return std::nullopt;
        }
        area.size = u32(header, ADD_SIZE_AT_4);
    }
    const bool file = type == FILE_4 || type == NEW_SUB_4;
    // A large file keeps the upper half of its packed size in a second field: a low half of 16 and
    // a high half of 1 give 4,294,967,312 bytes.
    if (file && (flags & LARGE_4) != 0 && fits(header, HIGH_PACK_AT_4, 4)) {
        area.size |= std::uint64_t{u32(header, HIGH_PACK_AT_4)} << 32U;
    }
    // The length test comes first because it makes the method and CRC reads below stay inside the
    // header.
    if (file && fits(header, BLOCK_HEADER_4, FILE_FIELDS_4 + ((flags & LARGE_4) != 0 ? LARGE_FIELDS_4 : 0)) &&
        u8(header, METHOD_AT_4) == STORED_4 && (flags & (SPLIT_4 | ENCRYPTED_4)) == 0) {
        area.stored_crc = u32(header, CRC_AT_4);
    }
    walk.ended = type == END_4;
    return pass_data(reader, at + size, area, walk);
}

// Runs `block` from the first byte after the marker, moving `walk.at` to each block's end. After a
// failure `walk.at` is still the start of the block that failed, so all before it was accepted.
Walk walk_blocks(CarveReader& reader, std::uint64_t marker,
                 std::optional<std::uint64_t> (*block)(CarveReader&, Walk&)) {
    Walk walk{.at = marker, .ended = false, .all_checked = true, .why = {}};
    for (std::size_t count = 0; count < MAX_BLOCKS && !walk.ended; ++count) {
        const auto end = block(reader, walk);
        if (!end) {
            // An end block sets this before its data area is passed, so a failure there has to
            // take it back.
            walk.ended = false;
            return walk;
        }
        walk.at = *end;
    }
    if (!walk.ended) {
        walk.why = "it has more blocks than an archive this carver follows";
    }
    return walk;
}

} // namespace

// Offsets count from the marker's first byte. The marker is skipped here, not compared.
Walk walk_rar5(CarveReader& reader) {
    return walk_blocks(reader, MARKER_5.size(), rar5_block);
}

Walk walk_rar4(CarveReader& reader) {
    return walk_blocks(reader, MARKER_4.size(), rar4_block);
}

} // namespace quillmere::deep::rar
