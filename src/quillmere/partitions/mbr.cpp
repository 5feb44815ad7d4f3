// The master boot record: four primary entries, and for an extended partition the chain of extended boot
// records, each of which describes one logical partition and points to the next record.
#include <set>

#include "quillmere/partitions/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::partitions {

namespace {

constexpr std::size_t PRIMARY_SLOTS = 4;
// Byte offsets within one 16-byte entry; the same layout serves primary entries and extended boot
// records.
constexpr std::size_t ENTRY_STATUS = 0;
constexpr std::size_t ENTRY_TYPE = 4;
constexpr std::size_t ENTRY_FIRST_SECTOR = 8;
constexpr std::size_t ENTRY_SECTORS = 12;
constexpr std::uint8_t STATUS_INACTIVE = 0x00;
constexpr std::uint8_t STATUS_ACTIVE = 0x80;
constexpr unsigned FIRST_LOGICAL_NUMBER = 5;
// Far more logical partitions than any partitioning tool makes; the chain is cut there.
constexpr unsigned MAX_LOGICAL = 128;

struct MbrEntry {
    std::uint8_t status = 0;
    std::uint8_t type = 0;
    std::uint32_t first_sector = 0;
    std::uint32_t sectors = 0;

    // A slot with no type or no length describes nothing, so either zero makes it unused.
    [[nodiscard]] bool used() const { return type != 0 && sectors != 0; }
};

// Slot 1 starts at 446 + 16 = 462, and slot 3 ends at 510, just before the boot mark. The caller
// must pass a slot from 0 to 3 and a sector long enough to hold it.
MbrEntry entry_at(ByteView sector, std::size_t slot) {
    const std::size_t at = MBR_ENTRIES_AT + slot * MBR_ENTRY_BYTES;
    return {u8(sector, at + ENTRY_STATUS), u8(sector, at + ENTRY_TYPE), u32(sector, at + ENTRY_FIRST_SECTOR),
            u32(sector, at + ENTRY_SECTORS)};
}

// These types mark a container for logical partitions, and the same test decides whether a link
// continues the chain.
bool is_extended(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

// The code is kept in front of the name, and stands alone when no name is listed: 0x07 gives "0x07
// NTFS/exFAT", 0xA5 gives "0xA5".
std::string type_text(std::uint8_t type) {
    std::string name;
    switch (type) {
    case 0x01:
        name = "FAT12";
        break;
    case 0x04:
    case 0x06:
    case 0x0E:
        name = "FAT16";
        break;
    case 0x07:
        name = "NTFS/exFAT";
        break;
    case 0x0B:
    case 0x0C:
        name = "FAT32";
        break;
    case 0x17:
        name = "hidden NTFS/exFAT";
        break;
    case 0x1B:
    case 0x1C:
        name = "hidden FAT32";
        break;
    case 0x27:
        name = "Windows recovery";
        break;
    case 0x82:
        name = "Linux swap";
        break;
    case 0x83:
        name = "Linux";
        break;
    case 0x8E:
        name = "Linux LVM";
        break;
    case 0xEF:
        name = "EFI system";
        break;
    default:
        break;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string text = "0x";
    text += HEX[type >> 4U];
    text += HEX[type & 0x0FU];
    return name.empty() ? text : text + " " + name;
}

// Both products are computed in 64 bits, since a 32-bit count of 512-byte sectors can describe far
// more than 4 GiB.
Partition make_partition(unsigned number, std::uint64_t first_sector, std::uint32_t sectors,
                         std::uint8_t type) {
    return {.number = number,
            .start_bytes = first_sector * MBR_SECTOR_BYTES,
            .length_bytes = std::uint64_t{sectors} * MBR_SECTOR_BYTES,
            .type = type_text(type)};
}

// Follows the chain of extended boot records that begins at `base` (the extended partition's first
// sector). Logical partitions count from the record that describes them; the link to the next record
// counts from `base`.
void read_logical_chain(BlockSource& source, std::uint64_t base, unsigned& next_number,
                        PartitionTable& table) {
    // Start sectors already followed. Damaged links can point backwards, and without this set the
    // same partitions would be listed repeatedly until the limit.
    std::set<std::uint64_t> visited;
    std::uint64_t record = base;
    for (unsigned count = 0;; ++count) {
        // Counts records rather than listed partitions, so a chain of empty records is cut as
        // well. Partitions found before any of these stops stay in the table.
        if (count == MAX_LOGICAL) {
            table.warnings.push_back("The chain of logical partitions goes on past " +
                                     std::to_string(MAX_LOGICAL) + " entries: the rest are not listed.");
            return;
        }
        if (!visited.insert(record).second) {
            table.warnings.push_back("The chain of logical partitions loops back to sector " +
                                     std::to_string(record) + ": the partitions after it are not listed.");
            return;
        }
        // Cannot overflow: the record is at most the sum of two 32-bit sector numbers.
        const std::uint64_t offset = record * MBR_SECTOR_BYTES;
        if (offset >= source.size()) {
            table.warnings.push_back(
                "The extended boot record at sector " + std::to_string(record) +
                " lies past the end of the image: the partitions after it are not listed.");
            return;
        }
        const auto sector = source.read_at(offset, MBR_SECTOR_BYTES);
        if (!has_boot_mark(sector)) {
            table.warnings.push_back("The extended boot record at sector " + std::to_string(record) +
                                     " is damaged (it lacks the boot signature): the partitions after it are "
                                     "not listed.");
            return;
        }
        // With `base` 10000, a first record whose entry starts at 63 gives sector 10063. If its
        // link says 5000, the next record is at 15000, and the same 63 there gives 15063. An
        // unused entry adds nothing and takes no number, but its link is still followed.
        if (const MbrEntry logical = entry_at(sector, 0); logical.used()) {
            table.partitions.push_back(
                make_partition(next_number++, record + logical.first_sector, logical.sectors, logical.type));
        }
        const MbrEntry link = entry_at(sector, 1);
        // The ordinary end of the chain, so no warning is given.
        if (!link.used() || !is_extended(link.type)) {
            return;
        }
        record = base + link.first_sector;
    }
}

} // namespace

// The size is tested first, so a short buffer gives false before either mark byte is read.
bool has_boot_mark(ByteView sector) {
    return sector.size() >= MBR_SECTOR_BYTES && u8(sector, MBR_SIGNATURE_AT) == 0x55 &&
           u8(sector, MBR_SIGNATURE_AT + 1) == 0xAA;
}

// Looks at the type alone, in whichever slot it stands, so a protective entry counts even if its
// length is zero.
bool is_protective_mbr(ByteView sector) {
    for (std::size_t slot = 0; slot < PRIMARY_SLOTS; ++slot) {
        if (entry_at(sector, slot).type == MBR_TYPE_GPT_PROTECTIVE) {
            return true;
        }
    }
    return false;
}

// Works in two passes: all four entries are checked before `table` is touched, so a false result
// leaves it unchanged.
bool read_mbr(BlockSource& source, ByteView sector, PartitionTable& table) {
    bool any_used = false;
    for (std::size_t slot = 0; slot < PRIMARY_SLOTS; ++slot) {
        const MbrEntry entry = entry_at(sector, slot);
        if (entry.status != STATUS_INACTIVE && entry.status != STATUS_ACTIVE) {
            return false; // boot code or a volume's boot sector, not a partition table
        }
        any_used = any_used || entry.used();
    }
    // Four empty slots pass the status test, as a zeroed sector would, but they make no partition
    // table.
    if (!any_used) {
        return false;
    }
    table.scheme = PartitionScheme::mbr;
    table.sector_bytes = MBR_SECTOR_BYTES;
    // Shared by every extended partition in the table, so logical numbers run on from one chain to
    // the next instead of starting again at 5.
    unsigned next_logical = FIRST_LOGICAL_NUMBER;
    for (std::size_t slot = 0; slot < PRIMARY_SLOTS; ++slot) {
        const MbrEntry entry = entry_at(sector, slot);
        if (!entry.used()) {
            continue;
        }
        // The extended partition itself is not listed, only the logical partitions found inside
        // it.
        if (is_extended(entry.type)) {
            read_logical_chain(source, entry.first_sector, next_logical, table);
        } else {
            table.partitions.push_back(make_partition(static_cast<unsigned>(slot + 1), entry.first_sector,
                                                      entry.sectors, entry.type));
        }
    }
    return true;
}

} // namespace quillmere::partitions
