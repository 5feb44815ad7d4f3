// TIFF and the camera raw formats built on it (CR2, NEF, ARW, DNG): the header, then the chain of image
// file directories (IFDs) and the directories they point to (SubIFDs, the EXIF, GPS and interoperability
// IFDs). Every directory, every value kept outside its entry, and every strip, tile and embedded JPEG
// must lie inside the volume; the file ends at the furthest byte any of them reaches, so an embedded preview
// lies inside the carved file and is not carved again. JPEG-compressed strips must begin with a JPEG start
// marker and end with an end marker. Nothing in the format checks the image data itself, so a whole file
// is "unknown". DateTimeOriginal (else DateTime) and the camera's model name it.
#include <algorithm>
#include <array>
#include <set>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view LITTLE = "II*\0";
constexpr std::string_view BIG = "MM\0*";
constexpr std::string_view CANON_RAW_MARK = "CR";
constexpr std::uint64_t CANON_RAW_MARK_AT = 8;
constexpr std::uint64_t HEADER = 8;
constexpr std::uint64_t FIRST_IFD_AT = 4;
constexpr std::uint64_t ENTRY_BYTES = 12;
constexpr std::uint64_t INLINE_BYTES = 4;
constexpr std::size_t MAX_IFDS = 256;
constexpr std::uint16_t MAX_ENTRIES = 1024;
constexpr std::uint64_t MAX_PIECES = std::uint64_t{1} << 20;
constexpr std::uint64_t MAX_TEXT = 256;

constexpr std::uint16_t TAG_MAKE = 271;
constexpr std::uint16_t TAG_MODEL = 272;
constexpr std::uint16_t TAG_STRIP_OFFSETS = 273;
constexpr std::uint16_t TAG_STRIP_BYTES = 279;
constexpr std::uint16_t TAG_DATE_TIME = 306;
constexpr std::uint16_t TAG_COMPRESSION = 259;
constexpr std::uint16_t TAG_TILE_OFFSETS = 324;
constexpr std::uint16_t TAG_TILE_BYTES = 325;
constexpr std::uint16_t TAG_SUB_IFDS = 330;
constexpr std::uint16_t TAG_JPEG_OFFSET = 513;
constexpr std::uint16_t TAG_JPEG_BYTES = 514;
constexpr std::uint16_t TAG_EXIF_IFD = 34665;
constexpr std::uint16_t TAG_GPS_IFD = 34853;
constexpr std::uint16_t TAG_INTEROP_IFD = 40965;
constexpr std::uint16_t TAG_TAKEN = 36867;
constexpr std::uint16_t TAG_DNG_VERSION = 50706;
constexpr std::uint16_t TYPE_ASCII = 2;
constexpr std::uint16_t TYPE_SHORT = 3;
constexpr std::uint16_t JPEG = 7;
constexpr std::uint16_t JPEG_START = 0xFFD8;
constexpr std::uint16_t JPEG_END = 0xFFD9;

// Bytes per value of each field type (1 to 13); 0 for types the format does not define.
constexpr std::array<std::uint64_t, 14> TYPE_BYTES{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

constexpr std::string_view NOTHING_TO_CHECK =
    "its directories and offsets check, but the format carries no check of its image data";

struct Model {
    std::string_view make;
    std::string_view kind;
};
constexpr std::array<Model, 2> MAKERS{{{"NIKON", "nef"}, {"SONY", "arw"}}};

struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint64_t value_at = 0; // where its values are: inside the entry, or where its offset points
};

class Walk {
public:
    // `canon`: the header carries Canon's raw mark, which decides the kind before any directory does.
    Walk(CarveReader& reader, bool big, bool canon)
        : reader_(reader), big_(big), kind_(canon ? "cr2" : "tiff") {}

    std::optional<Carved> run() {
        const auto first = u32(FIRST_IFD_AT);
        if (!first || *first < HEADER) {
            return std::nullopt;
        }
        queue_.push_back(*first);
        for (std::size_t done = 0; done < queue_.size(); ++done) {
            if (done >= MAX_IFDS) {
                return broken(queue_[done], "it has more directories than a file is taken to have");
            }
            if (!directory(queue_[done], done == 0)) {
                if (!start_read_) {
                    return std::nullopt; // not a TIFF start
                }
                return broken(queue_[done], why_);
            }
        }
        return named(carved_unchecked(end_, NOTHING_TO_CHECK));
    }

private:
    std::optional<std::uint32_t> u16(std::uint64_t at) {
        const auto value = big_ ? reader_.be16(at) : reader_.le16(at);
        return value ? std::optional<std::uint32_t>(*value) : std::nullopt;
    }
    std::optional<std::uint32_t> u32(std::uint64_t at) { return big_ ? reader_.be32(at) : reader_.le32(at); }

    // The `index`-th value of a SHORT or LONG entry.
    std::optional<std::uint32_t> number(const Entry& entry, std::uint64_t index) {
        return entry.type == TYPE_SHORT ? u16(entry.value_at + 2 * index) : u32(entry.value_at + 4 * index);
    }

    Carved broken(std::uint64_t at, std::string_view why) {
        return named(carved_broken(std::min(at, end_), why));
    }

    Carved named(Carved carved) const {
        carved.title = names_;
        carved.modified = taken_;
        carved.kind = kind_;
        carved.extension = kind_ == "tiff" ? "tif" : kind_;
        return carved;
    }

    void reach(std::uint64_t end) { end_ = std::max(end_, end); }

    bool fail(std::string_view why) {
        why_ = why;
        return false;
    }

    // The directory at `at`: its entries, what they point to, and the next directory.
    bool directory(std::uint64_t at, bool first) {
        if (!seen_.insert(at).second) {
            return fail("two directories point to the same place");
        }
        const auto count = u16(at);
        if (!count || *count == 0 || *count > MAX_ENTRIES) {
            return fail("a directory's entry count is not valid");
        }
        const std::uint64_t next_at = at + 2 + ENTRY_BYTES * *count;
        const auto next = u32(next_at);
        if (!next) {
            return fail("a directory runs past the end of the volume");
        }
        reach(next_at + 4);
        std::vector<Entry> entries;
        for (std::uint64_t index = 0; index < *count; ++index) {
            const auto entry = read_entry(at + 2 + ENTRY_BYTES * index);
            if (!entry) {
                return false;
            }
            entries.push_back(*entry);
        }
        start_read_ = true;
        if (!pieces(entries)) {
            return false;
        }
        names(entries, first);
        if (*next != 0) {
            queue_.push_back(*next);
        }
        return true;
    }

    std::optional<Entry> read_entry(std::uint64_t at) {
        const auto tag = u16(at);
        const auto type = u16(at + 2);
        const auto count = u32(at + 4);
        if (!tag || !type || !count || *type == 0 || *type >= TYPE_BYTES.size()) {
            why_ = "a directory entry's type is not valid";
            return std::nullopt;
        }
        Entry entry{.tag = static_cast<std::uint16_t>(*tag),
                    .type = static_cast<std::uint16_t>(*type),
                    .count = *count,
                    .value_at = at + 8};
        const std::uint64_t size = TYPE_BYTES[*type] * *count; // below 2^36: no overflow
        if (size > INLINE_BYTES) {
            const auto offset = u32(at + 8);
            if (!offset || *offset < HEADER || !reader_.holds(*offset, size)) {
                why_ = "an entry's values lie outside the volume";
                return std::nullopt;
            }
            entry.value_at = *offset;
            reach(*offset + size);
        }
        if (entry.tag == TAG_SUB_IFDS || entry.tag == TAG_EXIF_IFD || entry.tag == TAG_GPS_IFD ||
            entry.tag == TAG_INTEROP_IFD) {
            for (std::uint64_t index = 0; index < std::min(entry.count, MAX_PIECES); ++index) {
                const auto child = u32(entry.value_at + 4 * index);
                if (!child || *child < HEADER) {
                    why_ = "a sub-directory's offset is not valid";
                    return std::nullopt;
                }
                queue_.push_back(*child);
            }
        }
        return entry;
    }

    static const Entry* find(const std::vector<Entry>& entries, std::uint16_t tag) {
        const auto found = std::ranges::find(entries, tag, &Entry::tag);
        return found == entries.end() ? nullptr : &*found;
    }

    // The strips, tiles and embedded JPEG the directory points to.
    bool pieces(const std::vector<Entry>& entries) {
        const Entry* compression = find(entries, TAG_COMPRESSION);
        const auto method = compression != nullptr ? number(*compression, 0) : std::nullopt;
        // Old-style JPEG strips need not be whole JPEG streams: only the newer kind is checked.
        const bool jpeg = method == JPEG;
        struct Pair {
            std::uint16_t offsets;
            std::uint16_t bytes;
            bool jpeg;
        };
        for (const Pair pair :
             {Pair{TAG_STRIP_OFFSETS, TAG_STRIP_BYTES, jpeg}, Pair{TAG_TILE_OFFSETS, TAG_TILE_BYTES, jpeg},
              Pair{TAG_JPEG_OFFSET, TAG_JPEG_BYTES, true}}) {
            const Entry* offsets = find(entries, pair.offsets);
            const Entry* bytes = find(entries, pair.bytes);
            if (offsets == nullptr && bytes == nullptr) {
                continue;
            }
            if (offsets == nullptr || bytes == nullptr || offsets->count != bytes->count ||
                offsets->count > MAX_PIECES) {
                return fail("a directory's strip offsets and sizes do not match");
            }
            for (std::uint64_t index = 0; index < offsets->count; ++index) {
                if (!piece(number(*offsets, index), number(*bytes, index), pair.jpeg)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool piece(std::optional<std::uint32_t> offset, std::optional<std::uint32_t> bytes, bool jpeg) {
        if (!offset || !bytes) {
            return fail("a strip's offset or size cannot be read");
        }
        if (*bytes == 0) {
            return true;
        }
        if (*offset < HEADER || !reader_.holds(*offset, *bytes)) {
            return fail("a strip lies outside the volume");
        }
        if (jpeg && (reader_.be16(*offset) != JPEG_START || reader_.be16(*offset + *bytes - 2) != JPEG_END)) {
            return fail("a JPEG-compressed strip does not begin and end with JPEG markers");
        }
        reach(std::uint64_t{*offset} + *bytes);
        return true;
    }

    std::string text(const Entry& entry) {
        if (entry.type != TYPE_ASCII) {
            return {};
        }
        std::string out;
        for (std::uint64_t i = 0; i < std::min(entry.count, MAX_TEXT); ++i) {
            const auto c = reader_.byte(entry.value_at + i);
            if (!c || *c == 0) {
                break;
            }
            out.push_back(static_cast<char>(*c));
        }
        return out;
    }

    void names(const std::vector<Entry>& entries, bool first) {
        for (const Entry& entry : entries) {
            if (entry.tag == TAG_TAKEN || (entry.tag == TAG_DATE_TIME && first && !taken_)) {
                if (const auto stamp = read_stamp(text(entry))) {
                    stamp_ = stamp->text;
                    taken_ = stamp->when;
                }
            } else if (first && (entry.tag == TAG_MAKE || entry.tag == TAG_MODEL)) {
                (entry.tag == TAG_MAKE ? make_ : model_) = name_worthy(text(entry));
            } else if (first && entry.tag == TAG_DNG_VERSION) {
                kind_ = "dng";
            }
        }
        for (const Model& maker : MAKERS) {
            if (first && kind_ == "tiff" && make_.starts_with(maker.make)) {
                kind_ = maker.kind;
            }
        }
        const std::string& camera = model_.empty() ? make_ : model_;
        names_ = stamp_ + (stamp_.empty() || camera.empty() ? "" : " ") + camera;
    }

    CarveReader& reader_;
    bool big_;
    std::vector<std::uint64_t> queue_;
    std::set<std::uint64_t> seen_;
    bool start_read_ = false; // the first directory's entries were read: the start checks
    std::uint64_t end_ = HEADER;
    std::string why_;
    std::string kind_;
    std::string make_;
    std::string model_;
    std::string stamp_;
    std::string names_;
    std::optional<DateTime> taken_;
};

class TiffCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "tiff"; }
    [[nodiscard]] std::string_view extension() const override { return "tif"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, LITTLE) || bytes_equal(head, 0, BIG);
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> head = reader.bytes(0, HEADER + CANON_RAW_MARK.size());
        if (!recognises(head)) {
            return std::nullopt;
        }
        Walk walk(reader, bytes_equal(head, 0, BIG),
                  bytes_equal(head, 0, LITTLE) && bytes_equal(head, CANON_RAW_MARK_AT, CANON_RAW_MARK));
        return walk.run();
    }
};

} // namespace

const Carver& tiff_carver() {
    static const TiffCarver carver;
    return carver;
}

} // namespace quillmere::deep
