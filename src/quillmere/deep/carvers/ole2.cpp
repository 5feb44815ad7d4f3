// OLE2 compound files (DOC, XLS, PPT, MSG): a header, then sectors whose chains the sector table (FAT)
// links. The header and the DIFAT sectors chained after it list the FAT's own sectors, which the FAT must
// mark as such; the directory, the mini FAT and the mini stream are chains of the FAT, and each stream's
// chain (in the FAT, or in the mini FAT inside the mini stream) must stay inside the file, never loop or
// cross another, and be just long enough for the stream's size. The file ends after the last sector the
// FAT marks in use. Nothing checks the streams' own bytes, so a whole file is "unknown". What kind of
// document it is comes from the streams' names (or the root's class), its title from SummaryInformation.
#include <algorithm>

#include "quillmere/deep/carvers/ole2.hpp"

namespace quillmere::deep {

namespace {

using ole2::DirectoryEntry;
using ole2::END_OF_CHAIN;
using ole2::MAX_REGULAR_SECTOR;

// The eight bytes every compound file opens with. recognises tests them alone; read_header tests
// them again along with the fields that follow.
constexpr std::string_view SIGNATURE = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::uint64_t HEADER = 512;
constexpr std::size_t MAJOR_AT = 26;
constexpr std::size_t BYTE_ORDER_AT = 28;
constexpr std::size_t SECTOR_SHIFT_AT = 30;
constexpr std::size_t MINI_SHIFT_AT = 32;
constexpr std::size_t FAT_COUNT_AT = 44;
constexpr std::size_t DIRECTORY_AT = 48;
constexpr std::size_t CUTOFF_AT = 56;
constexpr std::size_t MINI_FAT_AT = 60;
constexpr std::size_t DIFAT_START_AT = 68;
constexpr std::size_t DIFAT_COUNT_AT = 72;
// The first FAT sector numbers fill the rest of the header: 109 entries of 4 bytes from offset 76
// end exactly at 512.
constexpr std::size_t HEADER_DIFAT_AT = 76;
constexpr std::uint32_t HEADER_DIFAT_ENTRIES = 109;
constexpr std::uint16_t ORDER_MARK = 0xFFFE;
constexpr std::uint16_t VERSION_3 = 3;
constexpr std::uint16_t VERSION_4 = 4;
constexpr std::uint16_t SHIFT_3 = 9;
constexpr std::uint16_t SHIFT_4 = 12;
constexpr std::uint16_t MINI_SHIFT = 6;
// A stream shorter than this lives in the mini stream, in units of 64 bytes; one of exactly 4096
// bytes already uses regular sectors. read_header accepts no other cutoff, so the constant can
// stand in for the header's field.
constexpr std::uint32_t CUTOFF = 4096;
constexpr std::uint32_t FREE = 0xFFFFFFFF;
constexpr std::uint32_t FAT_MARK = 0xFFFFFFFD;
constexpr std::uint32_t DIFAT_MARK = 0xFFFFFFFC;
constexpr std::size_t NAME_LENGTH_AT = 64;
constexpr std::size_t TYPE_AT = 66;
constexpr std::size_t CLSID_AT = 80;
constexpr std::size_t START_AT = 116;
constexpr std::size_t SIZE_AT = 120;
constexpr std::uint16_t MAX_NAME_BYTES = 64;
constexpr std::uint8_t TYPE_STREAM = 2;
constexpr std::uint8_t TYPE_ROOT = 5;
constexpr std::uint8_t LAST_TYPE = 5;
constexpr std::uint64_t VERSION_3_SIZE_MASK = 0xFFFFFFFFU;
// Upper bound on how much of the summary stream is read into memory for the title, whatever size
// the directory claims.
constexpr std::size_t MAX_SUMMARY = std::size_t{1} << 16;
constexpr std::string_view SUMMARY_STREAM = "\x05SummaryInformation";

constexpr std::string_view NOTHING_TO_CHECK =
    "its sector chains check, but the format carries no check of its streams' data";

// The header fields the walk needs. sector is the sector size in bytes, while directory, mini_fat
// and difat_start are sector numbers, not offsets.
struct Header {
    std::uint64_t sector = 0;
    bool version_3 = true;
    std::uint32_t fat_count = 0;
    std::uint32_t directory = 0;
    std::uint32_t mini_fat = 0;
    std::uint32_t difat_start = 0;
    std::uint32_t difat_count = 0;
};

// Accepts a header only when its signature, byte order, mini sector size and cutoff hold the
// expected values. The size test comes before the field reads in the same condition, so a head cut
// short by the end of the volume gives nullopt instead of a read past its end.
std::optional<Header> read_header(ByteView bytes) {
    if (!bytes_equal(bytes, 0, SIGNATURE) || bytes.size() < HEADER ||
        u16(bytes, BYTE_ORDER_AT) != ORDER_MARK || u16(bytes, MINI_SHIFT_AT) != MINI_SHIFT ||
        u32(bytes, CUTOFF_AT) != CUTOFF) {
        return std::nullopt;
    }
    const std::uint16_t major = u16(bytes, MAJOR_AT);
    const std::uint16_t shift = u16(bytes, SECTOR_SHIFT_AT);
    // Version and sector size must agree: version 3 has a shift of 9 (1 << 9 = 512 bytes), version
    // 4 a shift of 12 (4096 bytes). A mixed pair is refused, which also keeps the later shift and
    // every sector-sized buffer small.
    if (!(major == VERSION_3 && shift == SHIFT_3) && !(major == VERSION_4 && shift == SHIFT_4)) {
        return std::nullopt;
    }
    return Header{.sector = std::uint64_t{1} << shift,
                  .version_3 = major == VERSION_3,
                  .fat_count = u32(bytes, FAT_COUNT_AT),
                  .directory = u32(bytes, DIRECTORY_AT),
                  .mini_fat = u32(bytes, MINI_FAT_AT),
                  .difat_start = u32(bytes, DIFAT_START_AT),
                  .difat_count = u32(bytes, DIFAT_COUNT_AT)};
}

// Reads the tables in dependency order and checks each chain against them. Every FAT chain shares
// used_, so a sector claimed by the table, the directory, the mini stream or a regular stream
// cannot be claimed again; mini sectors have their own numbering and therefore their own
// mini_used_. A Walk serves one run, since its tables and entries are only ever appended to.
class Walk {
public:
    Walk(CarveReader& reader, const Header& header, ByteView head)
        : reader_(reader), header_(header), head_(head.begin(), head.end()) {
        tables_.sector = header.sector;
    }

    // The four steps must keep this order: the directory's chain needs the FAT, the mini stream's
    // start comes from the root entry, and the streams need both tables. The first failure stops
    // the walk, and its reason in why_ goes into a broken result.
    Carved run() {
        if (!read_fat() || !read_directory() || !read_mini() || !streams()) {
            return carved_broken(HEADER, why_);
        }
        std::uint64_t last = 0;
        // Finds one past the highest sector not marked free. Free sectors in between still count
        // towards the length, while free entries at the table's tail do not.
        for (std::uint64_t index = 0; index < tables_.fat.size(); ++index) {
            last = tables_.fat[index] != FREE ? index + 1 : last;
        }
        // Sector 0 lies one sector after the start of the file, hence the extra one. If sector 9
        // is the last in use, last is 10 and a file of 512-byte sectors ends at 11 * 512 = 5632.
        const std::uint64_t end = (last + 1) * header_.sector;
        if (!reader_.holds(0, end)) {
            return carved_broken(HEADER, "its sectors run past the end of the volume");
        }
        Carved carved = carved_unchecked(end, NOTHING_TO_CHECK);
        carved.kind = ole2::kind_of(entries_);
        carved.extension = carved.kind;
        // The title is read only now, after streams() has proved the chains. Should several
        // streams bear this name, the last one gives the title.
        for (const DirectoryEntry& entry : entries_) {
            if (entry.type == TYPE_STREAM && entry.name == SUMMARY_STREAM) {
                carved.title = ole2::summary_title(tables_.read(reader_, entry, CUTOFF, MAX_SUMMARY));
            }
        }
        return carved;
    }

private:
    // Keeps the reason and returns false, so that a check can fail in a single return statement. A
    // later call replaces an earlier reason, as when read_directory puts its own in place of the
    // one from chain.
    bool fail(std::string_view why) {
        why_ = why;
        return false;
    }

    // Where a sector starts in the file. The number is widened before the addition, so that a
    // large sector number cannot wrap in 32 bits.
    [[nodiscard]] std::uint64_t offset_of(std::uint32_t sector) const {
        return (std::uint64_t{sector} + 1) * header_.sector;
    }

    // The sector's 32-bit entries, appended to `out`.
    bool read_entries(std::uint32_t sector, std::vector<std::uint32_t>& out) {
        std::vector<std::byte> bytes(static_cast<std::size_t>(header_.sector));
        // Numbers above MAX_REGULAR_SECTOR are marks, not places in the file. An END_OF_CHAIN met
        // where a sector is required therefore fails here without a read.
        if (sector > MAX_REGULAR_SECTOR || !reader_.read(offset_of(sector), bytes)) {
            return false;
        }
        for (std::size_t at = 0; at < bytes.size(); at += 4) {
            out.push_back(u32(bytes, at));
        }
        return true;
    }

    // Collects the FAT's sector numbers, first from the header and then from the DIFAT chain, and
    // joins those sectors in that order into one table indexed by sector number. The FAT must be
    // complete before it can be asked whether it marks its own sectors.
    bool read_fat() {
        // The count is untrusted, so it is held against the volume's limit before it sizes
        // anything. The product is 64-bit because the sector size is, so it does not wrap.
        if (header_.fat_count == 0 || header_.fat_count * header_.sector > reader_.limit()) {
            return fail("its sector table is larger than the volume");
        }
        std::vector<std::uint32_t> listed;
        for (std::uint32_t index = 0; index < std::min(header_.fat_count, HEADER_DIFAT_ENTRIES); ++index) {
            listed.push_back(u32(head_, HEADER_DIFAT_AT + std::size_t{4} * index));
        }
        std::vector<std::uint32_t> difat_sectors;
        std::uint32_t next = header_.difat_start;
        // Stops as soon as enough sectors are listed, so a header count that fits in its own 109
        // entries reads no DIFAT sector. The two bounds also end a DIFAT chain that loops;
        // marked() then refuses the repeated sector.
        for (std::uint32_t index = 0; index < header_.difat_count && listed.size() < header_.fat_count;
             ++index) {
            std::vector<std::uint32_t> entries;
            if (!read_entries(next, entries)) {
                return fail("a DIFAT sector lies outside the volume");
            }
            difat_sectors.push_back(next);
            // The last entry of a DIFAT sector is the number of the next one, so it must be taken
            // off before the rest join the list. A 512-byte sector holds 128 entries: 127 FAT
            // sectors and one link.
            next = entries.back();
            entries.pop_back();
            listed.insert(listed.end(), entries.begin(), entries.end());
        }
        if (listed.size() < header_.fat_count) {
            return fail("the DIFAT lists fewer sector-table sectors than the header counts");
        }
        // Drops the unused entries at the end of the last DIFAT sector. With a count of 200, the
        // header gives 109 and one 512-byte DIFAT sector 127 more; the 236 are cut back to 200.
        listed.resize(header_.fat_count);
        for (const std::uint32_t sector : listed) {
            if (!read_entries(sector, tables_.fat)) {
                return fail("a sector-table sector lies outside the volume");
            }
        }
        // Has to follow the reading of the FAT, whose length it takes, and precede marked(), which
        // indexes it.
        used_.assign(tables_.fat.size(), false);
        return marked(listed, FAT_MARK) && marked(difat_sectors, DIFAT_MARK);
    }

    // The table marks each of `sectors` with `mark`, and no chain may use them.
    bool marked(const std::vector<std::uint32_t>& sectors, std::uint32_t mark) {
        for (const std::uint32_t sector : sectors) {
            // The range test guards both lookups after it. The test of used_ catches a sector
            // listed twice, or listed both as a FAT and as a DIFAT sector.
            if (sector >= tables_.fat.size() || tables_.fat[sector] != mark || used_[sector]) {
                return fail("the sector table does not mark its own sectors");
            }
            used_[sector] = true;
        }
        return true;
    }

    // The sectors of the chain from `start`, each used once only.
    std::optional<std::vector<std::uint32_t>>
    chain(std::uint32_t start, const std::vector<std::uint32_t>& table, std::vector<bool>& used) {
        std::vector<std::uint32_t> sectors;
        // The check runs before table[at] is read for the next step, so no link is followed out of
        // bounds. Since each sector is flagged when visited, a loop meets its own flag and the
        // walk takes at most table.size() steps. A start of END_OF_CHAIN gives an empty list, not
        // a failure.
        for (std::uint32_t at = start; at != END_OF_CHAIN; at = table[at]) {
            if (at >= table.size() || used[at]) {
                why_ = "a sector chain leaves the table, loops or crosses another";
                return std::nullopt;
            }
            used[at] = true;
            sectors.push_back(at);
        }
        return sectors;
    }

    // Loads each entry of the directory chain into entries_, unused ones included. An empty chain
    // is refused, which guarantees at least one entry for the front() calls here and in read_mini.
    bool read_directory() {
        const auto sectors = chain(header_.directory, tables_.fat, used_);
        if (!sectors || sectors->empty()) {
            return fail("its directory's sector chain is not valid");
        }
        std::vector<std::byte> bytes(static_cast<std::size_t>(header_.sector));
        for (const std::uint32_t sector : *sectors) {
            if (!reader_.read(offset_of(sector), bytes)) {
                return fail("its directory lies outside the volume");
            }
            // Both permitted sector sizes are multiples of 128, so entries never straddle two
            // sectors: 4 fit in 512 bytes and 32 in 4096.
            for (std::size_t at = 0; at < bytes.size(); at += ole2::ENTRY_BYTES) {
                if (!read_entry(ByteView(bytes).subspan(at, ole2::ENTRY_BYTES))) {
                    return false;
                }
            }
        }
        if (entries_.front().type != TYPE_ROOT) {
            return fail("its directory does not begin with the root entry");
        }
        return true;
    }

    // Decodes one 128-byte entry. The name length is checked first because it bounds the loop over
    // the name, which has only 64 bytes of room.
    bool read_entry(ByteView raw) {
        DirectoryEntry entry;
        entry.type = u8(raw, TYPE_AT);
        const std::uint16_t name_bytes = u16(raw, NAME_LENGTH_AT);
        if (entry.type > LAST_TYPE || name_bytes > MAX_NAME_BYTES || name_bytes % 2 != 0) {
            return fail("a directory entry is not valid");
        }
        // The length counts the closing NUL, which the bound leaves out: 10 bytes give units at 0,
        // 2, 4 and 6, a name of four characters. Units outside ASCII become '?', which is enough
        // for comparing with the ASCII names sought.
        for (std::size_t at = 0; at + 2 < name_bytes; at += 2) {
            const std::uint16_t unit = u16(raw, at);
            entry.name.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
        }
        std::copy_n(raw.begin() + CLSID_AT, entry.clsid.size(), entry.clsid.begin());
        entry.start = u32(raw, START_AT);
        // Version 3 sizes count only in their low 32 bits; the upper half is masked off so that
        // whatever it holds cannot inflate the size.
        entry.size = u64(raw, SIZE_AT) & (header_.version_3 ? VERSION_3_SIZE_MASK : ~std::uint64_t{0});
        entries_.push_back(std::move(entry));
        return true;
    }

    // Loads the mini FAT and the list of sectors that make up the mini stream, which the root
    // entry's start and size describe. Both are optional: without them the tables stay empty, and
    // any non-empty stream below the cutoff then fails in streams().
    bool read_mini() {
        if (header_.mini_fat != END_OF_CHAIN) {
            const auto sectors = chain(header_.mini_fat, tables_.fat, used_);
            if (!sectors) {
                return fail("its mini sector table's chain is not valid");
            }
            for (const std::uint32_t sector : *sectors) {
                if (!read_entries(sector, tables_.mini_fat)) {
                    return fail("its mini sector table lies outside the volume");
                }
            }
        }
        const DirectoryEntry& root = entries_.front();
        if (root.size > 0) {
            const auto sectors = chain(root.start, tables_.fat, used_);
            // The chain may be longer than the root's size needs, but not shorter.
            if (!sectors || sectors->size() * header_.sector < root.size) {
                return fail("its mini stream's chain is not valid");
            }
            tables_.mini_stream = *sectors;
        }
        mini_used_.assign(tables_.mini_fat.size(), false);
        return true;
    }

    // Every stream's chain is valid and just long enough for its size.
    bool streams() {
        const std::uint64_t mini_bytes = tables_.mini_stream.size() * header_.sector;
        for (const DirectoryEntry& entry : entries_) {
            // An empty stream owns no sectors, so its start field is not looked at.
            if (entry.type != TYPE_STREAM || entry.size == 0) {
                continue;
            }
            const bool mini = entry.size < CUTOFF;
            const std::uint64_t unit = mini ? ole2::MINI_SECTOR : header_.sector;
            const auto sectors = mini ? chain(entry.start, tables_.mini_fat, mini_used_)
                                      : chain(entry.start, tables_.fat, used_);
            if (!sectors) {
                return false;
            }
            const std::uint64_t count = sectors->size();
            // The chain must cover the size with no sector to spare. For 5000 bytes in 512-byte
            // sectors, ten fit (5120 >= 5000 and 4608 < 5000) while nine or eleven fail. An empty
            // chain already fails the first test, so count - 1 cannot wrap.
            if (count * unit < entry.size || (count - 1) * unit >= entry.size) {
                return fail("a stream's chain does not fit its size");
            }
            // The mini FAT may have entries beyond the mini stream, so each mini sector must also
            // end inside it. With two 512-byte sectors there are 1024 bytes: mini sector 15 ends
            // at 1024 and passes, 16 ends at 1088 and fails.
            if (mini && std::ranges::any_of(*sectors, [&](std::uint32_t s) {
                    return (std::uint64_t{s} + 1) * unit > mini_bytes;
                })) {
                return fail("a stream lies outside the mini stream");
            }
        }
        return true;
    }

    CarveReader& reader_;
    Header header_;
    // A copy of the header's bytes, kept because read_fat takes the first FAT sector numbers from
    // it.
    std::vector<std::byte> head_;
    ole2::Tables tables_;
    std::vector<bool> used_;
    std::vector<bool> mini_used_;
    std::vector<DirectoryEntry> entries_;
    std::string why_;
};

class Ole2Carver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "ole2"; }
    [[nodiscard]] std::string_view extension() const override { return "ole"; }

    [[nodiscard]] bool recognises(ByteView head) const override { return bytes_equal(head, 0, SIGNATURE); }

    // A header that does not check gives nullopt, no find at all; once it does, later faults are
    // reported as a broken file instead.
    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> head = reader.bytes(0, HEADER);
        const auto header = read_header(head);
        if (!header) {
            return std::nullopt;
        }
        Walk walk(reader, *header, head);
        return walk.run();
    }
};

} // namespace

// Follows the stream's chain without the used-sector checks of Walk. It still ends on a looping
// chain, because each round adds at least one byte or breaks, and wanted bounds the total. A chain
// or a read that stops early yields the bytes gathered so far.
std::vector<std::byte> ole2::Tables::read(CarveReader& reader, const DirectoryEntry& entry,
                                          std::uint64_t cutoff, std::size_t most) const {
    const bool mini = entry.size < cutoff;
    const std::vector<std::uint32_t>& table = mini ? mini_fat : fat;
    const std::uint64_t unit = mini ? MINI_SECTOR : sector;
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, most));
    std::vector<std::byte> out;
    // END_OF_CHAIN lies past the table's end, so the range test also serves as the normal end of
    // the chain.
    for (std::uint32_t at = entry.start; out.size() < wanted && at < table.size(); at = table[at]) {
        std::uint64_t offset = (std::uint64_t{at} + 1) * sector;
        if (mini) {
            // A mini sector's place is found in two steps: its offset in the mini stream, then the
            // regular sector holding that offset. With 512-byte sectors, mini sector 10 is at 640,
            // so it lies 128 bytes into the second sector of mini_stream.
            const std::uint64_t in_stream = std::uint64_t{at} * MINI_SECTOR;
            if (in_stream / sector >= mini_stream.size()) {
                break;
            }
            offset = (std::uint64_t{mini_stream[in_stream / sector]} + 1) * sector + in_stream % sector;
        }
        // The last piece is cut to what is still wanted, so the result never exceeds `most`.
        const std::vector<std::byte> piece = reader.bytes(
            offset, static_cast<std::size_t>(std::min<std::uint64_t>(unit, wanted - out.size())));
        if (piece.empty()) {
            break;
        }
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

// One shared instance, built on the first call; the carver has no state of its own, as each carve
// makes its own Walk.
const Carver& ole2_carver() {
    static const Ole2Carver carver;
    return carver;
}

} // namespace quillmere::deep
