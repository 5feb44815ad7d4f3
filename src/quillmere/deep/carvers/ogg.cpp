// Ogg (Vorbis, Opus and what else it carries): pages one after the other, each "OggS", version 0, its
// flags, its stream's serial number and page number, a CRC of the whole page, and a segment table that
// gives its length. Every page's CRC is checked, and the pages tile the file, so a whole one is proven byte
// for byte. Several streams multiplexed in one file (a film's picture and sound) are followed together:
// all their first pages come first, each stream's pages are numbered in order from its first page to its
// last, and the file ends with the last page of the last stream still open. A chained file (a second
// stream that begins after the first ended) ends where its first link does. The first stream's comment
// packet names the file (TITLE, ARTIST); its first packet says whether it is Opus.
#include <algorithm>
#include <array>
#include <map>

#include "quillmere/deep/carvers/carvers.hpp"
#include "quillmere/deep/carvers/sound_tags.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view CAPTURE = "OggS";
constexpr std::uint64_t PAGE_HEADER = 27;
constexpr std::size_t VERSION_AT = 4;
constexpr std::size_t FLAGS_AT = 5;
constexpr std::size_t SERIAL_AT = 14;
constexpr std::size_t SEQUENCE_AT = 18;
constexpr std::size_t CRC_AT = 22;
constexpr std::size_t SEGMENTS_AT = 26;
constexpr std::uint8_t FLAG_CONTINUED = 0x01;
constexpr std::uint8_t FLAG_FIRST = 0x02;
constexpr std::uint8_t FLAG_LAST = 0x04;
constexpr std::uint8_t KNOWN_FLAGS = FLAG_CONTINUED | FLAG_FIRST | FLAG_LAST;
constexpr std::uint8_t FULL_SEGMENT = 255;
constexpr std::size_t MAX_STREAMS = 64;
constexpr std::size_t MAX_PAGES = std::size_t{1} << 24;
constexpr std::size_t KEEP_FOR_NAMES = std::size_t{1} << 16;
constexpr std::size_t CRC_BYTES = 4;
constexpr std::uint32_t OGG_POLYNOMIAL = 0x04C11DB7U;
constexpr std::size_t BYTE_VALUES = 256;
constexpr std::string_view OPUS_HEAD = "OpusHead";
constexpr std::string_view OPUS_TAGS = "OpusTags";
constexpr std::string_view VORBIS_COMMENT = "\x03vorbis";

std::array<std::uint32_t, BYTE_VALUES> make_ogg_table() {
    std::array<std::uint32_t, BYTE_VALUES> table{};
    for (std::uint32_t value = 0; value < BYTE_VALUES; ++value) {
        std::uint32_t crc = value << 24U;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x80000000U) != 0 ? (crc << 1U) ^ OGG_POLYNOMIAL : crc << 1U;
        }
        table[value] = crc;
    }
    return table;
}

// The Ogg CRC-32 (not reflected, no final inversion) of a page whose CRC field reads as zero.
std::uint32_t ogg_crc(ByteView page) {
    static const std::array<std::uint32_t, BYTE_VALUES> TABLE = make_ogg_table();
    std::uint32_t crc = 0;
    for (std::size_t at = 0; at < page.size(); ++at) {
        const bool in_field = at >= CRC_AT && at < CRC_AT + CRC_BYTES;
        const std::uint32_t value = in_field ? 0 : std::to_integer<std::uint32_t>(page[at]);
        crc = (crc << 8U) ^ TABLE[((crc >> 24U) ^ value) & 0xFFU];
    }
    return crc;
}

struct Page {
    std::vector<std::byte> bytes; // the whole page
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::size_t body = 0; // where its packet data starts
};

// The page at `at` when its header and CRC check; `why` says what did not.
std::optional<Page> page_at(CarveReader& reader, std::uint64_t at, std::string& why) {
    Page page;
    page.bytes = reader.bytes(at, PAGE_HEADER);
    if (page.bytes.size() < PAGE_HEADER || !bytes_equal(page.bytes, 0, CAPTURE) ||
        page.bytes[VERSION_AT] != std::byte{0} || (u8(page.bytes, FLAGS_AT) & ~KNOWN_FLAGS) != 0) {
        why = "no page header follows the last page";
        return std::nullopt;
    }
    const std::size_t segments = u8(page.bytes, SEGMENTS_AT);
    const std::vector<std::byte> table = reader.bytes(at + PAGE_HEADER, segments);
    std::size_t body_length = 0;
    for (const std::byte lacing : table) {
        body_length += std::to_integer<std::size_t>(lacing);
    }
    page.body = PAGE_HEADER + segments;
    const std::vector<std::byte> body = reader.bytes(at + page.body, body_length);
    if (table.size() != segments || body.size() != body_length) {
        why = "a page runs past the end of the volume";
        return std::nullopt;
    }
    page.bytes.insert(page.bytes.end(), table.begin(), table.end());
    page.bytes.insert(page.bytes.end(), body.begin(), body.end());
    if (ogg_crc(page.bytes) != u32(page.bytes, CRC_AT)) {
        why = "a page's CRC does not match";
        return std::nullopt;
    }
    page.flags = u8(page.bytes, FLAGS_AT);
    page.serial = u32(page.bytes, SERIAL_AT);
    page.sequence = u32(page.bytes, SEQUENCE_AT);
    return page;
}

// The first stream's first two packets, put together from its pages: what the file is and its tags.
class HeaderPackets {
public:
    void add(const Page& page) {
        std::size_t at = page.body;
        for (std::size_t segment = 0; segment < page.body - PAGE_HEADER && packets_.size() < 2; ++segment) {
            const auto lacing = std::to_integer<std::size_t>(page.bytes[PAGE_HEADER + segment]);
            const std::size_t room = KEEP_FOR_NAMES - std::min(KEEP_FOR_NAMES, open_.size());
            const auto from = page.bytes.begin() + static_cast<std::ptrdiff_t>(at);
            open_.insert(open_.end(), from, from + static_cast<std::ptrdiff_t>(std::min(lacing, room)));
            at += lacing;
            if (lacing < FULL_SEGMENT) {
                packets_.push_back(std::move(open_));
                open_.clear();
            }
        }
    }

    [[nodiscard]] bool is_opus() const { return !packets_.empty() && bytes_equal(packets_[0], 0, OPUS_HEAD); }

    [[nodiscard]] std::string name() const {
        const ByteView comment = packets_.size() > 1 ? ByteView(packets_[1]) : ByteView(open_);
        if (bytes_equal(comment, 0, OPUS_TAGS)) {
            return vorbis_comment_name(comment.subspan(OPUS_TAGS.size()));
        }
        if (bytes_equal(comment, 0, VORBIS_COMMENT)) {
            return vorbis_comment_name(comment.subspan(VORBIS_COMMENT.size()));
        }
        return {};
    }

private:
    std::vector<std::vector<std::byte>> packets_;
    std::vector<std::byte> open_;
};

class Stream {
public:
    explicit Stream(CarveReader& reader) : reader_(reader) {}

    std::optional<Carved> walk() {
        std::uint64_t at = 0;
        bool opening = true; // still among the streams' first pages
        for (std::size_t count = 0; count < MAX_PAGES; ++count) {
            const auto page = page_at(reader_, at, why_);
            if (!page) {
                return count == 0 ? std::nullopt : std::optional(finish(carved_broken(at, why_)));
            }
            if (!follows(*page, opening)) {
                return count == 0 ? std::nullopt : std::optional(finish(carved_broken(at, why_)));
            }
            if (page->serial == first_serial_) {
                packets_.add(*page);
            }
            at += page->bytes.size();
            if (open_ == 0) {
                return finish(carved_whole(at));
            }
        }
        return finish(carved_broken(at, "it has more pages than a file this carver follows"));
    }

private:
    // Whether `page` is the next page of one of the file's streams; `why_` says why not.
    bool follows(const Page& page, bool& opening) {
        const bool first = (page.flags & FLAG_FIRST) != 0;
        if (first) {
            if (!opening || next_.contains(page.serial) || next_.size() >= MAX_STREAMS ||
                page.sequence != 0 || (page.flags & FLAG_CONTINUED) != 0) {
                why_ = "a stream begins where it cannot";
                return false;
            }
            if (next_.empty()) {
                first_serial_ = page.serial;
            }
            next_[page.serial] = 0;
            ++open_;
        }
        opening = first;
        const auto stream = next_.find(page.serial);
        if (stream == next_.end() || stream->second != page.sequence || ended_.contains(page.serial)) {
            why_ = "a page is not the next one of its stream";
            return false;
        }
        ++stream->second;
        if ((page.flags & FLAG_LAST) != 0) {
            ended_[page.serial] = true;
            --open_;
        }
        return true;
    }

    Carved finish(Carved carved) const {
        carved.title = packets_.name();
        if (packets_.is_opus()) {
            carved.kind = "opus";
            carved.extension = "opus";
        }
        return carved;
    }

    CarveReader& reader_;
    std::map<std::uint32_t, std::uint32_t> next_; // each stream's next page number
    std::map<std::uint32_t, bool> ended_;
    std::size_t open_ = 0;
    std::uint32_t first_serial_ = 0;
    HeaderPackets packets_;
    std::string why_;
};

class OggCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "ogg"; }
    [[nodiscard]] std::string_view extension() const override { return "ogg"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, CAPTURE) && fits(head, SEQUENCE_AT, 4) &&
               head[VERSION_AT] == std::byte{0} && u8(head, FLAGS_AT) == FLAG_FIRST &&
               u32(head, SEQUENCE_AT) == 0;
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        Stream stream(reader);
        return stream.walk();
    }
};

} // namespace

const Carver& ogg_carver() {
    static const OggCarver carver;
    return carver;
}

} // namespace quillmere::deep
