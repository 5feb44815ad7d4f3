// SQLite databases: the 100-byte header gives the page size and, when its "version-valid-for" number
// equals its change counter, the database's size in pages, which is then its end. The freelist's trunk
// chain must stay inside that size, never loop, and hold as many pages as the header counts; page 1's
// b-tree, and every page its interior pages point to, must carry a b-tree page's type byte and a header
// that fits the page. A header whose size is stale (written by an old library) leaves only a guess: the
// pages are followed while they look like b-tree pages, and the note says so. Nothing checks the records'
// own bytes, so a whole database is "unknown".
#include <array>
#include <set>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view SIGNATURE{"SQLite format 3\0", 16};
constexpr std::uint64_t HEADER = 100;
constexpr std::uint64_t PAGE_SIZE_AT = 16;
constexpr std::uint64_t WRITE_VERSION_AT = 18;
constexpr std::uint64_t READ_VERSION_AT = 19;
constexpr std::uint64_t RESERVED_AT = 20;
constexpr std::uint64_t FRACTIONS_AT = 21;
constexpr std::uint64_t CHANGE_COUNTER_AT = 24;
constexpr std::uint64_t SIZE_AT = 28;
constexpr std::uint64_t FREELIST_AT = 32;
constexpr std::uint64_t FREELIST_COUNT_AT = 36;
constexpr std::uint64_t VALID_FOR_AT = 92;
constexpr std::uint32_t PAGE_SIZE_65536 = 1;
constexpr std::uint32_t MIN_PAGE_SIZE = 512;
constexpr std::uint32_t MAX_PAGE_SIZE = 65536;
constexpr std::uint32_t MIN_USABLE = 480;
constexpr std::uint8_t LEGACY_VERSION = 1;
constexpr std::uint8_t WAL_VERSION = 2;
constexpr std::array<std::uint8_t, 3> FRACTIONS{64, 32, 32};
constexpr std::uint8_t INDEX_INTERIOR = 2;
constexpr std::uint8_t TABLE_INTERIOR = 5;
constexpr std::uint8_t INDEX_LEAF = 10;
constexpr std::uint8_t TABLE_LEAF = 13;
constexpr std::uint64_t LEAF_HEADER = 8;
constexpr std::uint64_t INTERIOR_HEADER = 12;
constexpr std::uint64_t CELL_COUNT_AT = 3;
constexpr std::uint64_t RIGHT_CHILD_AT = 8;
constexpr std::size_t MAX_DEPTH = 32;
constexpr std::size_t MAX_TREE_PAGES = std::size_t{1} << 20;
constexpr std::uint64_t TRUNK_HEADER = 8;

constexpr std::string_view NOTHING_TO_CHECK =
    "its pages, b-tree headers and freelist check, but the format carries no check of its records' data";
constexpr std::string_view GUESSED_END =
    "its header's page count is stale, so its end is where its pages stop looking like b-tree pages, and "
    "the format carries no check of its records' data";

struct Header {
    std::uint64_t page_size = 0;
    std::uint64_t usable = 0;
    std::uint32_t pages = 0; // 0: stale or absent
    std::uint32_t freelist = 0;
    std::uint32_t freelist_count = 0;
};

std::optional<Header> read_header(CarveReader& reader) {
    const std::vector<std::byte> head = reader.bytes(0, HEADER);
    if (head.size() < HEADER || !bytes_equal(head, 0, SIGNATURE)) {
        return std::nullopt;
    }
    const auto be32 = [&](std::uint64_t at) {
        return (std::uint32_t{u8(head, at)} << 24U) | (std::uint32_t{u8(head, at + 1)} << 16U) |
               (std::uint32_t{u8(head, at + 2)} << 8U) | u8(head, at + 3);
    };
    std::uint32_t page_size = (std::uint32_t{u8(head, PAGE_SIZE_AT)} << 8U) | u8(head, PAGE_SIZE_AT + 1);
    page_size = page_size == PAGE_SIZE_65536 ? MAX_PAGE_SIZE : page_size;
    const auto version_ok = [](std::uint8_t v) { return v == LEGACY_VERSION || v == WAL_VERSION; };
    if (page_size < MIN_PAGE_SIZE || page_size > MAX_PAGE_SIZE || (page_size & (page_size - 1)) != 0 ||
        !version_ok(u8(head, WRITE_VERSION_AT)) || !version_ok(u8(head, READ_VERSION_AT)) ||
        page_size - u8(head, RESERVED_AT) < MIN_USABLE || u8(head, FRACTIONS_AT) != FRACTIONS[0] ||
        u8(head, FRACTIONS_AT + 1) != FRACTIONS[1] || u8(head, FRACTIONS_AT + 2) != FRACTIONS[2]) {
        return std::nullopt;
    }
    const bool size_valid = be32(VALID_FOR_AT) == be32(CHANGE_COUNTER_AT);
    return Header{.page_size = page_size,
                  .usable = page_size - u8(head, RESERVED_AT),
                  .pages = size_valid ? be32(SIZE_AT) : 0,
                  .freelist = be32(FREELIST_AT),
                  .freelist_count = be32(FREELIST_COUNT_AT)};
}

class Walk {
public:
    Walk(CarveReader& reader, const Header& header) : reader_(reader), header_(header) {}

    std::optional<Carved> run() {
        if (!btree_page(1, std::nullopt)) {
            return std::nullopt; // page 1 is not a b-tree page: not a database start
        }
        if (header_.pages == 0) {
            return guessed();
        }
        const std::uint64_t end = header_.pages * header_.page_size;
        if (!reader_.holds(0, end)) {
            return carved_broken(HEADER, "its pages run past the end of the volume");
        }
        if (!tree(1, 0) || !freelist()) {
            return carved_broken(std::min(broke_at_, end), why_);
        }
        return carved_unchecked(end, NOTHING_TO_CHECK);
    }

private:
    [[nodiscard]] std::uint64_t offset_of(std::uint32_t page) const {
        return (std::uint64_t{page} - 1) * header_.page_size;
    }

    bool fail(std::uint32_t page, std::string_view why) {
        broke_at_ = page == 0 ? HEADER : offset_of(page);
        why_ = why;
        return false;
    }

    // The b-tree page header of `page` (at byte 100 on page 1); its type byte when it fits the page and,
    // when `family` is given, is of that family (table or index).
    std::optional<std::uint8_t> btree_page(std::uint32_t page, std::optional<bool> table) {
        const std::uint64_t start = offset_of(page) + (page == 1 ? HEADER : 0);
        const auto type = reader_.byte(start);
        const auto cells = reader_.be16(start + CELL_COUNT_AT);
        if (!type || !cells ||
            (*type != INDEX_INTERIOR && *type != TABLE_INTERIOR && *type != INDEX_LEAF &&
             *type != TABLE_LEAF)) {
            return std::nullopt;
        }
        const bool interior = *type == INDEX_INTERIOR || *type == TABLE_INTERIOR;
        const bool is_table = *type == TABLE_INTERIOR || *type == TABLE_LEAF;
        const std::uint64_t pointers = (interior ? INTERIOR_HEADER : LEAF_HEADER) + 2 * std::uint64_t{*cells};
        if (start - offset_of(page) + pointers > header_.usable || (table && *table != is_table)) {
            return std::nullopt;
        }
        return type;
    }

    // The b-tree from `page`: every page an interior page points to is a b-tree page of its family.
    bool tree(std::uint32_t page, std::size_t depth) {
        const auto type = btree_page(page, std::nullopt);
        if (!type || depth > MAX_DEPTH || !seen_.insert(page).second || seen_.size() > MAX_TREE_PAGES) {
            return fail(page, "a b-tree page is not valid, or two pages point to it");
        }
        if (*type != INDEX_INTERIOR && *type != TABLE_INTERIOR) {
            return true;
        }
        const std::uint64_t start = offset_of(page) + (page == 1 ? HEADER : 0);
        const std::uint16_t cells = *reader_.be16(start + CELL_COUNT_AT);
        std::vector<std::uint32_t> children;
        for (std::uint64_t cell = 0; cell < cells; ++cell) {
            const auto pointer = reader_.be16(start + INTERIOR_HEADER + 2 * cell);
            const auto child = pointer ? reader_.be32(offset_of(page) + *pointer) : std::nullopt;
            if (!pointer || *pointer >= header_.usable || !child) {
                return fail(page, "an interior page's cell lies outside its page");
            }
            children.push_back(*child);
        }
        children.push_back(reader_.be32(start + RIGHT_CHILD_AT).value_or(0));
        for (const std::uint32_t child : children) {
            if (child < 2 || child > header_.pages || !btree_page(child, *type == TABLE_INTERIOR)) {
                return fail(child, "an interior page points to a page that is not one of its b-tree's");
            }
            if (!tree(child, depth + 1)) {
                return false;
            }
        }
        return true;
    }

    // The freelist's trunk chain: inside the database, no loops, as many pages as the header counts.
    bool freelist() {
        const std::uint64_t leaves_per_trunk = header_.usable / 4 - 2;
        std::uint64_t counted = 0;
        std::set<std::uint32_t> trunks;
        for (std::uint32_t trunk = header_.freelist; trunk != 0;) {
            const auto next = reader_.be32(offset_of(trunk));
            const auto leaves = reader_.be32(offset_of(trunk) + 4);
            if (trunk > header_.pages || !trunks.insert(trunk).second || !next || !leaves ||
                *leaves > leaves_per_trunk) {
                return fail(trunk, "the freelist's trunk chain is not valid");
            }
            for (std::uint64_t index = 0; index < *leaves; ++index) {
                const auto leaf = reader_.be32(offset_of(trunk) + TRUNK_HEADER + 4 * index);
                if (!leaf || *leaf < 2 || *leaf > header_.pages) {
                    return fail(trunk, "a freelist page lies outside the database");
                }
            }
            counted += 1 + *leaves;
            trunk = *next;
        }
        return counted == header_.freelist_count ||
               fail(0, "the freelist holds another count of pages than its header says");
    }

    // A stale size: the pages after page 1 are followed while they are b-tree pages.
    Carved guessed() {
        if (!reader_.holds(0, header_.page_size)) {
            return carved_broken(HEADER, "its first page runs past the end of the volume");
        }
        std::uint32_t page = 2;
        while (page < MAX_TREE_PAGES && reader_.holds(offset_of(page), header_.page_size) &&
               btree_page(page, std::nullopt)) {
            ++page;
        }
        return carved_unchecked(offset_of(page), GUESSED_END);
    }

    CarveReader& reader_;
    Header header_;
    std::set<std::uint32_t> seen_;
    std::uint64_t broke_at_ = HEADER;
    std::string why_;
};

class SqliteCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "sqlite"; }
    [[nodiscard]] std::string_view extension() const override { return "sqlite"; }

    [[nodiscard]] bool recognises(ByteView head) const override { return bytes_equal(head, 0, SIGNATURE); }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const auto header = read_header(reader);
        if (!header) {
            return std::nullopt;
        }
        Walk walk(reader, *header);
        return walk.run();
    }
};

} // namespace

const Carver& sqlite_carver() {
    static const SqliteCarver carver;
    return carver;
}

} // namespace quillmere::deep
