// ISO base media files (MP4, MOV, M4A, HEIC, CR3): a run of top-level boxes from `ftyp` on, each a size and
// a type; the file ends after the last box whose type is one the format defines at the top level. The walk
// needs the file's `moov` (or, for a still image, its `meta`) and the `mdat` the offsets point into. Nothing
// in these files checks the media bytes, so a whole one is "unknown": what the walk proves is where it ends
// and that its boxes hang together. The movie header's creation time names it; the brand tells its kind.
#include <array>
#include <chrono>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view FILE_TYPE = "ftyp";
constexpr std::uint64_t BOX_HEADER = 8;
constexpr std::uint64_t LARGE_BOX_HEADER = 16;
constexpr std::uint64_t MAX_FILE_TYPE_BOX = 256;
constexpr std::size_t BRAND_AT = 8;
constexpr std::size_t TYPE_AT = 4;
constexpr std::size_t TYPE_BYTES = 4;
constexpr std::uint32_t LARGE_SIZE = 1;
constexpr std::size_t MAX_BOXES = 1 << 16;
constexpr std::uint64_t MOVIE_HEADER_READ = 32;
// Seconds from 1904-01-01 (the format's epoch) to 1970-01-01.
constexpr std::int64_t EPOCH_1904_TO_1970 = 2082844800;
constexpr std::uint64_t MIN_PLAUSIBLE_TIME = std::uint64_t{2082844800} + 315532800; // 1980

constexpr std::array<std::string_view, 17> TOP_LEVEL{"ftyp", "moov", "mdat", "free", "skip", "wide",
                                                     "uuid", "meta", "moof", "mfra", "pdin", "styp",
                                                     "sidx", "prft", "emsg", "ssix", "junk"};

constexpr std::string_view NOTHING_TO_CHECK =
    "its boxes hang together to their end, but nothing in the format checks the media bytes";

struct Brand {
    std::string_view brand;
    std::string_view kind;
};
constexpr std::array<Brand, 8> BRANDS{{{"qt  ", "mov"},
                                       {"heic", "heic"},
                                       {"heix", "heic"},
                                       {"mif1", "heic"},
                                       {"M4A ", "m4a"},
                                       {"crx ", "cr3"},
                                       {"3gp4", "3gp"},
                                       {"3gp5", "3gp"}}};

bool is_top_level(ByteView type) {
    for (const std::string_view word : TOP_LEVEL) {
        if (bytes_equal(type, 0, word)) {
            return true;
        }
    }
    return false;
}

struct Box {
    std::array<std::byte, TYPE_BYTES> type{};
    std::uint64_t size = 0;
    std::uint64_t header = BOX_HEADER;

    [[nodiscard]] bool is(std::string_view word) const { return bytes_equal(type, 0, word); }
};

std::optional<Box> box_at(CarveReader& reader, std::uint64_t at) {
    Box box;
    const auto size = reader.be32(at);
    if (!size || !reader.read(at + TYPE_AT, box.type) || !is_top_level(box.type)) {
        return std::nullopt;
    }
    box.size = *size;
    if (*size == LARGE_SIZE) {
        const auto high = reader.be32(at + BOX_HEADER);
        const auto low = reader.be32(at + BOX_HEADER + 4);
        if (!high || !low) {
            return std::nullopt;
        }
        box.size = (std::uint64_t{*high} << 32U) | *low;
        box.header = LARGE_BOX_HEADER;
    }
    if (box.size < box.header) {
        return std::nullopt; // a size of 0 ("to the end of the file") gives no end to find
    }
    return box;
}

// The creation time in the movie header inside `moov`, when it is a plausible one.
std::optional<DateTime> creation_time(CarveReader& reader, std::uint64_t moov, std::uint64_t end) {
    for (std::uint64_t at = moov + BOX_HEADER; at + BOX_HEADER <= end;) {
        const auto size = reader.be32(at);
        std::array<std::byte, TYPE_BYTES> type{};
        if (!size || *size < BOX_HEADER || !reader.read(at + TYPE_AT, type)) {
            return std::nullopt;
        }
        if (bytes_equal(type, 0, "mvhd")) {
            const std::vector<std::byte> header = reader.bytes(at + BOX_HEADER, MOVIE_HEADER_READ);
            if (header.size() < MOVIE_HEADER_READ) {
                return std::nullopt;
            }
            const bool wide = u8(header, 0) == 1;
            std::uint64_t seconds = 0;
            for (std::size_t i = 0; i < (wide ? 8U : 4U); ++i) {
                seconds = (seconds << 8U) | u8(header, 4 + i);
            }
            if (seconds < MIN_PLAUSIBLE_TIME || seconds > static_cast<std::uint64_t>(INT64_MAX / 2)) {
                return std::nullopt;
            }
            return DateTime{std::chrono::seconds{static_cast<std::int64_t>(seconds) - EPOCH_1904_TO_1970}};
        }
        at += *size;
    }
    return std::nullopt;
}

class IsoBmffCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "mp4"; }
    [[nodiscard]] std::string_view extension() const override { return "mp4"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        if (!bytes_equal(head, TYPE_AT, FILE_TYPE) || !fits(head, BRAND_AT, TYPE_BYTES)) {
            return false;
        }
        const std::uint32_t size = (std::uint32_t{u8(head, 0)} << 24U) | (std::uint32_t{u8(head, 1)} << 16U) |
                                   (std::uint32_t{u8(head, 2)} << 8U) | u8(head, 3);
        return size >= BOX_HEADER + TYPE_BYTES && size <= MAX_FILE_TYPE_BOX;
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        std::uint64_t at = 0;
        std::optional<std::uint64_t> moov;
        bool media = false;
        bool described = false;
        for (std::size_t count = 0; count < MAX_BOXES; ++count) {
            const auto box = box_at(reader, at);
            if (!box || !reader.holds(at, box->size) || (count == 0 && !box->is(FILE_TYPE))) {
                break;
            }
            media = media || box->is("mdat");
            described = described || box->is("moov") || box->is("meta");
            if (box->is("moov")) {
                moov = at;
            }
            at += box->size;
        }
        if (at == 0) {
            return std::nullopt;
        }
        if (!media || !described) {
            return named(reader,
                         carved_broken(at, "the boxes end before the movie's description and its media "
                                           "data were both seen"),
                         moov);
        }
        return named(reader, carved_unchecked(at, NOTHING_TO_CHECK), moov);
    }

private:
    static Carved named(CarveReader& reader, Carved carved, std::optional<std::uint64_t> moov) {
        const std::vector<std::byte> brand = reader.bytes(BRAND_AT, TYPE_BYTES);
        for (const Brand& known : BRANDS) {
            if (bytes_equal(brand, 0, known.brand)) {
                carved.kind = std::string(known.kind);
                carved.extension = std::string(known.kind);
            }
        }
        if (moov) {
            const auto size = reader.be32(*moov);
            if (const auto when = creation_time(reader, *moov, *moov + size.value_or(0))) {
                carved.modified = when;
                carved.title = stamp_text(*when);
            }
        }
        return carved;
    }
};

} // namespace

const Carver& isobmff_carver() {
    static const IsoBmffCarver carver;
    return carver;
}

} // namespace quillmere::deep
