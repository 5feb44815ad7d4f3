// The GUID partition table: a header in the second logical sector with a copy in the last one, each
// pointing to an array of partition entries; both header and array carry a CRC-32. Logical sectors are
// 512 or 4096 bytes; the header's place tells which.
#include <algorithm>
#include <array>
#include <vector>

#include "quillmere/partitions/internal.hpp"

namespace quillmere::partitions {

namespace {

// Tried in this order; the first size that finds a signature at either end of the disk is taken.
constexpr std::array<std::uint32_t, 2> SECTOR_SIZES = {512, 4096};
constexpr std::string_view SIGNATURE = "EFI PART";
constexpr std::size_t HEADER_SIZE_AT = 12;
constexpr std::size_t HEADER_CRC_AT = 16;
constexpr std::size_t MY_LBA_AT = 24;
constexpr std::size_t ALTERNATE_LBA_AT = 32;
constexpr std::size_t ENTRIES_LBA_AT = 72;
constexpr std::size_t ENTRY_COUNT_AT = 80;
constexpr std::size_t ENTRY_SIZE_AT = 84;
constexpr std::size_t ENTRIES_CRC_AT = 88;
// The last field read, the array's CRC at 88, ends at byte 92, so a header of this size holds
// every field used here.
constexpr std::uint32_t MIN_HEADER_SIZE = 92;
constexpr std::uint32_t MIN_ENTRY_SIZE = 128;
// Tools write 128 entries of 128 bytes; a damaged count must not size a huge read.
constexpr std::uint64_t MAX_ENTRY_ARRAY_BYTES = 4ULL << 20U;

// Byte offsets within one array entry, unlike `ENTRY_COUNT_AT` and `ENTRY_SIZE_AT` above, which
// lie in the header.
constexpr std::size_t ENTRY_TYPE_GUID = 0;
constexpr std::size_t ENTRY_FIRST_LBA = 32;
constexpr std::size_t ENTRY_LAST_LBA = 40;
constexpr std::size_t GUID_BYTES = 16;

// Filled only by `read_header`, after both checksums match, so `add_entries` can rely on an entry
// size that is not zero and divides the array evenly.
struct GptHeader {
    std::uint64_t alternate_lba = 0;
    std::vector<std::byte> entries;
    std::uint32_t entry_size = 0;
};

// The header at `lba` with its entry array, when every check passes.
std::optional<GptHeader> read_header(BlockSource& source, std::uint32_t sector_bytes, std::uint64_t lba) {
    // The LBA may come from a damaged disk layout, so a product that overflows is refused like one
    // past the end of the source.
    const auto offset = checked_mul(lba, sector_bytes);
    if (!offset || *offset >= source.size()) {
        return std::nullopt;
    }
    std::vector<std::byte> header = source.read_at(*offset, sector_bytes);
    if (!bytes_equal(header, 0, SIGNATURE)) {
        return std::nullopt;
    }
    const std::uint32_t header_size = u32(header, HEADER_SIZE_AT);
    // The upper limit keeps the checksummed range inside the one sector that was read. The header
    // must also name the sector it was found in, which rejects a copy lying in the wrong place.
    if (header_size < MIN_HEADER_SIZE || header_size > sector_bytes || u64(header, MY_LBA_AT) != lba) {
        return std::nullopt;
    }
    const std::uint32_t stored_crc = u32(header, HEADER_CRC_AT);
    // The header's checksum is defined with its own field set to zero, so the stored value is
    // saved first and then cleared; otherwise the comparison would fail for a good header.
    std::fill_n(header.begin() + HEADER_CRC_AT, 4, std::byte{0});
    if (crc32(ByteView(header).first(header_size)) != stored_crc) {
        return std::nullopt;
    }
    const std::uint32_t count = u32(header, ENTRY_COUNT_AT);
    const std::uint32_t entry_size = u32(header, ENTRY_SIZE_AT);
    // Widened before multiplying, so two 32-bit values cannot overflow. The usual 128 entries of
    // 128 bytes give 16384, far below the limit of 4194304.
    const std::uint64_t array_bytes = std::uint64_t{count} * entry_size;
    // The minimum entry size also protects `add_entries`, which divides by it and reads fields up
    // to byte 48 of each entry.
    if (entry_size < MIN_ENTRY_SIZE || entry_size % 8 != 0 || count == 0 ||
        array_bytes > MAX_ENTRY_ARRAY_BYTES) {
        return std::nullopt;
    }
    const auto array_offset = checked_mul(u64(header, ENTRIES_LBA_AT), sector_bytes);
    if (!array_offset || *array_offset >= source.size()) {
        return std::nullopt;
    }
    GptHeader parsed{.alternate_lba = u64(header, ALTERNATE_LBA_AT),
                     .entries = source.read_at(*array_offset, array_bytes),
                     .entry_size = entry_size};
    // Covers the whole array, unused slots included. The expected value is itself protected by the
    // header checksum tested above.
    if (crc32(parsed.entries) != u32(header, ENTRIES_CRC_AT)) {
        return std::nullopt;
    }
    return parsed;
}

// Needs 16 bytes. Stored bytes A2 A0 D0 EB come out as "EBD0A0A2"; the upper-case digits matter,
// because `type_name` compares the text exactly.
std::string guid_text(ByteView bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    // The first three groups are stored little-endian, the last two as they are written.
    static constexpr std::array<int, GUID_BYTES> ORDER = {3, 2, 1,  0,  5,  4,  7,  6,
                                                          8, 9, 10, 11, 12, 13, 14, 15};
    std::string text;
    for (std::size_t i = 0; i < ORDER.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        const auto value = std::to_integer<unsigned>(bytes[static_cast<std::size_t>(ORDER[i])]);
        text += HEX[value >> 4U];
        text += HEX[value & 0x0FU];
    }
    return text;
}

std::string type_name(const std::string& guid) {
    static constexpr std::pair<std::string_view, std::string_view> KNOWN[] = {
        {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", "Microsoft basic data"},
        {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "EFI system"},
        {"E3C9E316-0B5C-4DB8-817D-F92DF00215AE", "Microsoft reserved"},
        {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", "Windows recovery"},
        {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", "Linux filesystem"},
        {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", "Linux swap"},
        {"48465300-0000-11AA-AA11-00306543ECAC", "Apple HFS+"},
        {"7C3457EF-0000-11AA-AA11-00306543ECAC", "Apple APFS"},
    };
    for (const auto& [known, name] : KNOWN) {
        if (guid == known) {
            return std::string(name);
        }
    }
    return guid;
}

// Turns used entries into partitions in slot order. A damaged entry costs only itself: it leaves a
// warning and the loop goes on.
void add_entries(const GptHeader& header, std::uint32_t sector_bytes, PartitionTable& table) {
    const std::size_t count = header.entries.size() / header.entry_size;
    for (std::size_t slot = 0; slot < count; ++slot) {
        const ByteView entry = ByteView(header.entries).subspan(slot * header.entry_size, header.entry_size);
        const ByteView type = entry.subspan(ENTRY_TYPE_GUID, GUID_BYTES);
        // An all-zero type marks an unused slot. It still counts towards the numbering, so used
        // slots 1 and 3 become partitions 1 and 3.
        if (std::all_of(type.begin(), type.end(), [](std::byte b) { return b == std::byte{0}; })) {
            continue;
        }
        const auto number = static_cast<unsigned>(slot + 1);
        const std::uint64_t first = u64(entry, ENTRY_FIRST_LBA);
        const std::uint64_t last = u64(entry, ENTRY_LAST_LBA);
        const auto start = checked_mul(first, sector_bytes);
        // The last LBA belongs to the partition, hence the added one. Sectors 2048 to 4095 of 512
        // bytes run from byte 1048576 to 2097152, a length of 1048576. The checked addition
        // catches a last LBA at the 64-bit maximum.
        const auto sectors = checked_add(last, 1);
        const auto end = sectors ? checked_mul(*sectors, sector_bytes) : std::nullopt;
        // Equal first and last sectors are valid and mean one sector. Once this test has passed,
        // `*end - *start` cannot wrap.
        if (last < first || !start || !end) {
            table.warnings.emplace_back(
                "GPT entry " + std::to_string(number) +
                " is damaged (its sectors are out of order or out of range): it is not "
                "listed.");
            continue;
        }
        table.partitions.push_back({.number = number,
                                    .start_bytes = *start,
                                    .length_bytes = *end - *start,
                                    .type = type_name(guid_text(type))});
    }
}

} // namespace

// The scheme is set before anything is read, so the table says GPT even when the result is false
// and no partition could be listed.
bool read_gpt(BlockSource& source, PartitionTable& table) {
    table.scheme = PartitionScheme::gpt;
    for (const std::uint32_t sector_bytes : SECTOR_SIZES) {
        // Two sectors are the least that can hold a header at LBA 1; this also keeps the
        // `last_lba` subtraction from wrapping.
        if (source.size() < 2ULL * sector_bytes) {
            continue;
        }
        const auto signature = source.read_at(sector_bytes, SIGNATURE.size());
        // The division drops a partial sector at the end: 1000000 bytes in 512-byte sectors give
        // 1953 whole ones, so the last LBA is 1952.
        const std::uint64_t last_lba = source.size() / sector_bytes - 1;
        const bool primary_signed = bytes_equal(signature, 0, SIGNATURE);
        const auto backup_signature = source.read_at(last_lba * sector_bytes, SIGNATURE.size());
        // Either signature is enough to settle the sector size, so a disk whose first header was
        // wiped is still recognised by its backup.
        if (!primary_signed && !bytes_equal(backup_signature, 0, SIGNATURE)) {
            continue;
        }
        table.sector_bytes = sector_bytes;
        if (const auto primary = read_header(source, sector_bytes, 1)) {
            add_entries(*primary, sector_bytes, table);
            return true;
        }
        if (const auto backup = read_header(source, sector_bytes, last_lba)) {
            table.warnings.emplace_back(
                "The primary GPT header is damaged: the backup copy at the end of the disk "
                "was used.");
            add_entries(*backup, sector_bytes, table);
            return true;
        }
        // A signature has already fixed the sector size, so the other size is not tried when both
        // headers fail their checks.
        break;
    }
    table.warnings.emplace_back(
        "Both copies of the GPT header are damaged (they fail their checksums or lie outside "
        "the image): the partitions cannot be listed.");
    return false;
}

} // namespace quillmere::partitions
