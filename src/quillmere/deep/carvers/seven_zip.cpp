// 7z: a signature header (its own CRC, then where the closing header lies, its length and its CRC), the
// packed streams, and the closing header, which ends the file. The closing header's CRC is checked, and so
// much of it read as tells where the packed streams lie: they must lie inside the file (for a packed
// closing header, its own packed stream). 7z's other CRCs are of the unpacked data, which carving does not
// unpack, so a whole archive is "unknown".
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view SIGNATURE = "7z\xBC\xAF\x27\x1C";
constexpr std::uint64_t SIGNATURE_HEADER = 32;
constexpr std::size_t MAJOR_VERSION_AT = 6;
constexpr std::size_t START_CRC_AT = 8;
constexpr std::size_t START_FIELDS_AT = 12;
constexpr std::size_t START_FIELDS = 20;
constexpr std::size_t NEXT_OFFSET_AT = 12;
constexpr std::size_t NEXT_SIZE_AT = 20;
constexpr std::size_t NEXT_CRC_AT = 28;
constexpr std::size_t PARSE_BYTES = std::size_t{1} << 16;
constexpr std::uint64_t MAX_PACK_STREAMS = std::uint64_t{1} << 20;
constexpr std::uint8_t ID_END = 0x00;
constexpr std::uint8_t ID_HEADER = 0x01;
constexpr std::uint8_t ID_ARCHIVE_PROPERTIES = 0x02;
constexpr std::uint8_t ID_ADDITIONAL_STREAMS = 0x03;
constexpr std::uint8_t ID_MAIN_STREAMS = 0x04;
constexpr std::uint8_t ID_PACK_INFO = 0x06;
constexpr std::uint8_t ID_SIZE = 0x09;
constexpr std::uint8_t ID_ENCODED_HEADER = 0x17;

constexpr std::string_view NOT_CHECKED =
    "its headers check and its packed streams lie inside it, but 7z checks its data only once unpacked, "
    "which carving does not do";

// The closing header's bytes read as 7z numbers (a first byte whose leading 1 bits count the bytes that
// follow); every read past the end fails.
class HeaderBytes {
public:
    explicit HeaderBytes(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

    std::optional<std::uint8_t> byte() {
        if (at_ >= bytes_.size()) {
            return std::nullopt;
        }
        return std::to_integer<std::uint8_t>(bytes_[at_++]);
    }

    std::optional<std::uint64_t> number() {
        const auto first = byte();
        if (!first) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        std::uint8_t mask = 0x80;
        for (unsigned index = 0; index < 8; ++index, mask >>= 1U) {
            if ((*first & mask) == 0) {
                const std::uint64_t high = *first & (mask - 1U);
                return value | (high << (8U * index));
            }
            const auto next = byte();
            if (!next) {
                return std::nullopt;
            }
            value |= std::uint64_t{*next} << (8U * index);
        }
        return value;
    }

private:
    std::vector<std::byte> bytes_;
    std::size_t at_ = 0;
};

// Where the packed streams that a PackInfo describes end, counted from the end of the signature header.
std::optional<std::uint64_t> pack_info_end(HeaderBytes& header) {
    const auto position = header.number();
    const auto count = header.number();
    if (!position || !count || *count > MAX_PACK_STREAMS) {
        return std::nullopt;
    }
    std::optional<std::uint64_t> end = position;
    if (header.byte() != ID_SIZE) {
        return *count == 0 ? end : std::nullopt;
    }
    for (std::uint64_t index = 0; index < *count && end; ++index) {
        const auto size = header.number();
        end = size ? checked_add(*end, *size) : std::nullopt;
    }
    return end;
}

// Passes the archive properties: pairs of a type and a length-prefixed value up to a zero type.
bool skip_properties(HeaderBytes& header) {
    constexpr std::size_t MAX_PROPERTIES = 256;
    for (std::size_t count = 0; count < MAX_PROPERTIES; ++count) {
        const auto type = header.number();
        if (!type) {
            return false;
        }
        if (*type == 0) {
            return true;
        }
        const auto size = header.number();
        for (std::uint64_t index = 0; size && index < *size; ++index) {
            if (!header.byte()) {
                return false;
            }
        }
        if (!size) {
            return false;
        }
    }
    return false;
}

// The end of the packed streams the closing header describes, or 0 when it describes none; absent when it
// cannot be read.
std::optional<std::uint64_t> packed_end(HeaderBytes& header) {
    const auto kind = header.byte();
    if (kind == ID_ENCODED_HEADER) {
        return header.byte() == ID_PACK_INFO ? pack_info_end(header) : std::nullopt;
    }
    if (kind != ID_HEADER) {
        return std::nullopt;
    }
    auto id = header.byte();
    if (id == ID_ARCHIVE_PROPERTIES) {
        if (!skip_properties(header)) {
            return std::nullopt;
        }
        id = header.byte();
    }
    if (id == ID_ADDITIONAL_STREAMS) {
        return std::nullopt; // written by no tool in use; not followed
    }
    if (id != ID_MAIN_STREAMS) {
        return id == ID_END ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    const auto streams = header.byte();
    if (streams != ID_PACK_INFO) {
        return streams == ID_END ? std::optional<std::uint64_t>(0) : std::nullopt;
    }
    return pack_info_end(header);
}

class SevenZipCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "7z"; }
    [[nodiscard]] std::string_view extension() const override { return "7z"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, SIGNATURE) && fits(head, MAJOR_VERSION_AT, 1) &&
               head[MAJOR_VERSION_AT] == std::byte{0};
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> start = reader.bytes(0, SIGNATURE_HEADER);
        if (start.size() < SIGNATURE_HEADER || !recognises(start) ||
            crc32_final(crc32_update(CRC32_START, ByteView(start).subspan(START_FIELDS_AT, START_FIELDS))) !=
                u32(start, START_CRC_AT)) {
            return std::nullopt;
        }
        const std::uint64_t offset = u64(start, NEXT_OFFSET_AT);
        const std::uint64_t size = u64(start, NEXT_SIZE_AT);
        const auto next = checked_add(SIGNATURE_HEADER, offset);
        const auto end = next ? checked_add(*next, size) : std::nullopt;
        if (!end || size == 0 || *end > MAX_CARVED_BYTES) {
            return std::nullopt; // no archive states such a closing header
        }
        const std::uint64_t cut = std::min(*next, reader.limit());
        const auto crc = reader.holds(*next, size) ? crc32_of(reader, *next, size) : std::nullopt;
        if (!crc) {
            return carved_broken(cut, "its closing header lies past the end of the volume");
        }
        if (*crc != u32(start, NEXT_CRC_AT)) {
            return carved_broken(cut, "its closing header's CRC does not match");
        }
        HeaderBytes header(
            reader.bytes(*next, static_cast<std::size_t>(std::min<std::uint64_t>(size, PARSE_BYTES))));
        const auto packed = packed_end(header);
        if (!packed || *packed > offset) {
            return carved_broken(cut, "its closing header places packed streams outside the archive");
        }
        return carved_unchecked(*end, NOT_CHECKED);
    }
};

} // namespace

const Carver& seven_zip_carver() {
    static const SevenZipCarver carver;
    return carver;
}

} // namespace quillmere::deep
