// JPEG: segments from the start-of-image marker to end-of-image, each inside the file, and the coded data
// of each scan. A sequential Huffman-coded image (nearly every camera's and program's) has its coded data
// decoded block by block, so a whole one is checked from start to end; progressive and other codings are
// walked to their end marker without that check and graded "unknown". The EXIF block names the file after
// when the photo was taken and the camera's model. An embedded thumbnail lies inside its segment and is
// walked over with it.
#include <variant>

#include "quillmere/deep/carvers/jpeg.hpp"

namespace quillmere::deep {

namespace {

using jpeg::ScanComponent;
using jpeg::Tables;

constexpr std::uint8_t MARKER = 0xFF;
constexpr std::uint8_t START_OF_IMAGE = 0xD8;
constexpr std::uint8_t END_OF_IMAGE = 0xD9;
constexpr std::uint8_t START_OF_SCAN = 0xDA;
constexpr std::uint8_t DEFINE_HUFFMAN = 0xC4;
constexpr std::uint8_t DEFINE_RESTART = 0xDD;
constexpr std::uint8_t DEFINE_QUANTISATION = 0xDB;
constexpr std::uint8_t BASELINE_FRAME = 0xC0;
constexpr std::uint8_t EXTENDED_FRAME = 0xC1;
constexpr std::uint8_t FIRST_FRAME = 0xC0;
constexpr std::uint8_t LAST_FRAME = 0xCF;
constexpr std::uint8_t ARITHMETIC_TABLES = 0xCC;
constexpr std::uint8_t FIRST_APP = 0xE0;
constexpr std::uint8_t LAST_APP = 0xEF;
constexpr std::uint8_t EXIF_APP = 0xE1;
constexpr std::uint8_t COMMENT = 0xFE;
constexpr std::uint8_t FIRST_RESTART = 0xD0;
constexpr std::uint8_t LAST_RESTART = 0xD7;
constexpr std::uint8_t TEMPORARY = 0x01;
// The length is given because the mark ends in two NULs: built from a plain character pointer, the
// view would stop at the first one.
constexpr std::string_view EXIF_MARK{"Exif\0\0", 6};
// Precision (1 byte), height (2), width (2) and component count (1) come before the per-component
// entries.
constexpr std::size_t FRAME_HEADER = 6;
constexpr std::size_t FRAME_COMPONENT_BYTES = 3;
constexpr std::size_t SCAN_COMPONENT_BYTES = 2;
constexpr std::size_t MAX_COMPONENTS = 4;
constexpr std::uint8_t MAX_SAMPLING = 4;
constexpr std::uint64_t MAX_BLOCKS_PER_MCU = 10;
constexpr std::uint8_t NIBBLE = 4;
constexpr std::uint8_t LOW_NIBBLE = 0x0F;
constexpr std::uint8_t EIGHT_BIT = 8;
constexpr std::uint8_t TWELVE_BIT = 12;
constexpr std::uint64_t SEGMENT_START = 2; // after the start-of-image marker
constexpr std::uint64_t LENGTH_BYTES = 2;

constexpr std::string_view NOT_CHECKED = "its coded data is not of the kind whose blocks are checked "
                                         "(progressive or arithmetic): it was walked to "
                                         "its end marker only";

// What the walk has seen so far.
struct Walk {
    // Kept for the whole walk, so Huffman tables and a restart interval declared before one scan
    // still hold for later ones until a segment replaces them.
    Tables tables;
    bool frame = false;
    bool decodable = false; // the frame is sequential and Huffman-coded
    bool scanned = false;
    // Starts true and is only ever cleared: one scan that was skipped instead of decoded is enough
    // to grade the whole file unchecked.
    bool all_checked = true;
    jpeg::ExifNames names;
};

// Fills the frame's part of the tables from a frame header's payload and settles whether its scans
// can be decoded. A second frame header is refused, since it would append its components to the
// first one's. On false the components may be half filled, which does no harm because the walk
// stops there.
bool read_frame(ByteView payload, std::uint8_t marker, Walk& walk) {
    if (walk.frame || !fits(payload, 0, FRAME_HEADER)) {
        return false;
    }
    Tables& tables = walk.tables;
    tables.precision = u8(payload, 0);
    // Two-byte numbers are big-endian: 0x0F 0xA0 gives 0x0FA0, a height of 4000.
    tables.height = (std::uint32_t{u8(payload, 1)} << 8U) | u8(payload, 2);
    tables.width = (std::uint32_t{u8(payload, 3)} << 8U) | u8(payload, 4);
    const std::size_t count = u8(payload, 5);
    if (count == 0 || count > MAX_COMPONENTS || tables.width == 0 ||
        !fits(payload, FRAME_HEADER, count * FRAME_COMPONENT_BYTES)) {
        return false;
    }
    std::uint64_t blocks = 0;
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t at = FRAME_HEADER + index * FRAME_COMPONENT_BYTES;
        // One byte holds both factors, horizontal in the high nibble: 0x21 means 2 across and 1
        // down, adding 2 blocks to the sum.
        const std::uint8_t sampling = u8(payload, at + 1);
        const jpeg::FrameComponent component{.id = u8(payload, at),
                                             .horizontal = static_cast<std::uint8_t>(sampling >> NIBBLE),
                                             .vertical = static_cast<std::uint8_t>(sampling & LOW_NIBBLE)};
        if (component.horizontal == 0 || component.horizontal > MAX_SAMPLING || component.vertical == 0 ||
            component.vertical > MAX_SAMPLING) {
            return false;
        }
        blocks += std::uint64_t{component.horizontal} * component.vertical;
        tables.components.push_back(component);
    }
    // Set only once every component has passed. Until then the walk has no proof of a JPEG, and
    // carve() returns nothing instead of a broken file.
    walk.frame = true;
    // A height of 0 is declared later (DNL): the number of blocks is not known up front.
    walk.decodable = (marker == BASELINE_FRAME || marker == EXTENDED_FRAME) && tables.height != 0 &&
                     (tables.precision == EIGHT_BIT || tables.precision == TWELVE_BIT) &&
                     (count == 1 || blocks <= MAX_BLOCKS_PER_MCU);
    return true;
}

// Ties each component a scan names to its place in the frame and to its Huffman table slots. It
// needs the frame header to have been read first, and it checks only that the slot numbers are in
// range, not that those tables were defined.
std::optional<std::vector<ScanComponent>> read_scan_header(ByteView payload, const Tables& tables) {
    if (!fits(payload, 0, 1)) {
        return std::nullopt;
    }
    const std::size_t count = u8(payload, 0);
    if (count == 0 || count > MAX_COMPONENTS || !fits(payload, 1, count * SCAN_COMPONENT_BYTES)) {
        return std::nullopt;
    }
    std::vector<ScanComponent> scan;
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t at = 1 + index * SCAN_COMPONENT_BYTES;
        const std::uint8_t id = u8(payload, at);
        const std::uint8_t selectors = u8(payload, at + 1);
        // The component count serves as "not found": no valid index equals it, so if it is still
        // there after the search, the scan names an id the frame never declared.
        ScanComponent component{.frame_index = tables.components.size(),
                                .dc_table = static_cast<std::uint8_t>(selectors >> NIBBLE),
                                .ac_table = static_cast<std::uint8_t>(selectors & LOW_NIBBLE)};
        for (std::size_t frame = 0; frame < tables.components.size(); ++frame) {
            if (tables.components[frame].id == id) {
                component.frame_index = frame;
            }
        }
        if (component.frame_index == tables.components.size() || component.dc_table >= jpeg::TABLE_SLOTS ||
            component.ac_table >= jpeg::TABLE_SLOTS) {
            return std::nullopt;
        }
        scan.push_back(component);
    }
    return scan;
}

// The frame markers share their range with two that declare tables, 0xC4 and 0xCC, so those must
// be left out or a Huffman segment would be parsed as a frame header.
bool is_frame(std::uint8_t marker) {
    return marker >= FIRST_FRAME && marker <= LAST_FRAME && marker != DEFINE_HUFFMAN &&
           marker != ARITHMETIC_TABLES;
}

class JpegCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "jpeg"; }
    [[nodiscard]] std::string_view extension() const override { return "jpg"; }

    // Two marker bytes and a third 0xFF are a weak signature, so the fourth byte must also be a
    // segment that plausibly comes first. This check is what lets carve() start straight after the
    // start-of-image marker.
    [[nodiscard]] bool recognises(ByteView head) const override {
        if (head.size() < 4 || u8(head, 0) != MARKER || u8(head, 1) != START_OF_IMAGE ||
            u8(head, 2) != MARKER) {
            return false;
        }
        const std::uint8_t first = u8(head, 3);
        return (first >= FIRST_APP && first <= LAST_APP) || first == DEFINE_QUANTISATION ||
               first == DEFINE_HUFFMAN || first == COMMENT || first == BASELINE_FRAME;
    }

    // Drives step() from one marker to the next until it yields a Carved in place of an offset. A
    // plain segment moves the walk on by at least four bytes, its marker and its length field.
    // Whatever the ending, whole or broken, the names gathered so far are put on it.
    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        Walk walk;
        std::uint64_t at = SEGMENT_START;
        while (true) {
            const auto result = step(reader, at, walk);
            if (std::holds_alternative<std::uint64_t>(result)) {
                at = std::get<std::uint64_t>(result);
                continue;
            }
            const auto& end = std::get<Carved>(result);
            if (!walk.frame) {
                return std::nullopt; // it broke before its frame header: nothing says it is a JPEG
            }
            Carved named = end;
            named.title = walk.names.title;
            named.modified = walk.names.taken;
            return named;
        }
    }

private:
    // One segment (with its scan's coded data): the offset of the next marker, or how the file ended.
    static std::variant<std::uint64_t, Carved> step(CarveReader& reader, std::uint64_t at, Walk& walk) {
        // A marker may be preceded by extra 0xFF bytes: for FF FF D9 the walk moves to the second
        // FF, so that the byte after it is the marker code.
        while (reader.byte(at) == MARKER && reader.byte(at + 1) == MARKER) {
            ++at; // fill bytes
        }
        const auto marker = reader.byte(at + 1);
        if (reader.byte(at) != MARKER || !marker) {
            return carved_broken(at, "a segment does not begin with a marker");
        }
        if (*marker == END_OF_IMAGE) {
            if (!walk.scanned) {
                return carved_broken(at, "the image ends before its coded data");
            }
            // The end offset is one past the two-byte end marker, so the marker belongs to the
            // file.
            return walk.all_checked ? carved_whole(at + 2) : carved_unchecked(at + 2, NOT_CHECKED);
        }
        // These markers carry no length field, so there is nothing to step over; restart markers
        // belong inside coded data, which the scan consumes itself.
        if (*marker == START_OF_IMAGE || *marker == TEMPORARY ||
            (*marker >= FIRST_RESTART && *marker <= LAST_RESTART)) {
            return carved_broken(at, "a marker stands where a segment should begin");
        }
        const auto length = reader.be16(at + 2);
        // The length counts its own two bytes, so 2 is the smallest and means an empty payload. A
        // length of 16 gives 14 payload bytes, and the next marker is expected at `at` + 18.
        // Without the lower bound the subtraction below would wrap around.
        if (!length || *length < LENGTH_BYTES || !reader.holds(at + 2, *length)) {
            return carved_broken(at, "a segment's length is not valid");
        }
        const std::vector<std::byte> payload = reader.bytes(at + 2 + LENGTH_BYTES, *length - LENGTH_BYTES);
        const std::uint64_t next = at + 2 + *length;
        if (*marker == DEFINE_HUFFMAN && !jpeg::read_huffman_tables(payload, walk.tables)) {
            return carved_broken(at, "a Huffman table is not valid");
        }
        if (*marker == DEFINE_RESTART && payload.size() >= 2) {
            walk.tables.restart_interval = (std::uint32_t{u8(payload, 0)} << 8U) | u8(payload, 1);
        }
        if (is_frame(*marker) && !read_frame(payload, *marker, walk)) {
            return carved_broken(at, "the frame header is not valid");
        }
        // Other data also travels in this kind of segment, hence the test for the mark. Once a
        // block has given a title, later ones are ignored; one that gave none can still be
        // replaced.
        if (*marker == EXIF_APP && bytes_equal(payload, 0, EXIF_MARK) && walk.names.title.empty()) {
            walk.names = jpeg::read_exif(ByteView(payload).subspan(EXIF_MARK.size()));
        }
        if (*marker == START_OF_SCAN) {
            // The coded data has no length of its own, so `next` is only where it begins; scan()
            // has to find where it ends.
            return scan(reader, next, payload, walk, at);
        }
        return next;
    }

    // Handles the coded data at `data`, after the scan header, and returns the offset of the
    // marker following it so that step() can go on, as images may hold several scans. `at` is the
    // scan's own marker, used to report a bad header.
    static std::variant<std::uint64_t, Carved> scan(CarveReader& reader, std::uint64_t data, ByteView header,
                                                    Walk& walk, std::uint64_t at) {
        const auto components = walk.frame ? read_scan_header(header, walk.tables) : std::nullopt;
        if (!components) {
            return carved_broken(at, "a scan header is not valid");
        }
        walk.scanned = true;
        if (!walk.decodable) {
            walk.all_checked = false;
            // The tables are not used here: the data is passed over up to the next marker that is
            // not a restart marker.
            const auto end = jpeg::skip_scan(reader, data);
            if (!end) {
                return carved_broken(data, "the coded data runs past the end of the volume");
            }
            return *end;
        }
        const JoinSpace* joins = reader.join_space();
        jpeg::ScanCheckpoints checkpoints;
        // Checkpoints are spaced by cluster because a file's pieces meet at cluster boundaries.
        // The spacing is 0 when there is no join space or when this reader already reads across a
        // join, which keeps a joined read from starting another search.
        checkpoints.every = joins != nullptr && !reader.place().joined() ? joins->cluster_size() : 0;
        const jpeg::ScanEnd end = jpeg::check_scan(reader, data, walk.tables, *components, &checkpoints);
        if (!end.broken.empty()) {
            // A break may mean that the file continues elsewhere on the volume. A joined result
            // already covers the file to its end, so it is returned as the final answer and the
            // walk does not resume; otherwise the break is reported where decoding stopped.
            if (auto whole =
                    jpeg::join_second_piece(reader, checkpoints, data, end.at, walk.tables, *components)) {
                return *whole;
            }
            return carved_broken(end.at, end.broken);
        }
        return end.at;
    }
};

} // namespace

// One shared instance is enough: the carver has no fields, and everything learnt about a file
// lives in the Walk local to carve().
const Carver& jpeg_carver() {
    static const JpegCarver carver;
    return carver;
}

} // namespace quillmere::deep
