// ZIP and the formats built on it (DOCX, XLSX, PPTX, ODT, ODS, ODP, EPUB, JAR): local headers one after the
// other, each entry's data decoded (deflate) or read (stored) and its CRC-32 and sizes checked, then the
// central directory, whose every record must name a local header the walk saw with the same name, CRC and
// sizes, then the end record, whose counts and offsets must match. Only then is the archive whole. An entry
// of another method is skipped by its stated size and the archive graded "unknown". The entries' names say
// what kind of document it is; its core properties (docProps/core.xml, or meta.xml) give its title.
#include <algorithm>
#include <map>

#include "quillmere/deep/carvers/carvers.hpp"
#include "quillmere/deep/carvers/inflate.hpp"
#include "quillmere/deep/carvers/zip.hpp"

namespace quillmere::deep {

namespace {

using zip::Entry;

// Carves one ZIP archive from a reader whose offset 0 is the archive's first byte. ZipCarver hands
// the reader to a fresh Archive, whose walk() calls local() once per entry, and each offset that
// returns is where the next header is looked for. local() parses the header, measures the data
// with inflate_check or stored_crc and appends an Entry to the shared list. The first signature
// that is not a local header ends the loop, and the list then goes to zip::check_directory.
// finish() names the result, broken ones included, from the entries and text gathered so far.
constexpr std::string_view LOCAL_SIGNATURE = "PK\x03\x04";
// LOCAL_SIGNATURE read as a little-endian number: 'P' 0x50, 'K' 0x4B, 3 and 4 give 0x04034B50.
// recognises() compares the bytes while walk() and local_header() compare the number, so the two
// must stay in step.
constexpr std::uint32_t LOCAL_MAGIC = 0x04034B50;
constexpr std::uint32_t CENTRAL_MAGIC = 0x02014B50;
constexpr std::uint64_t LOCAL_HEADER = 30;
constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr std::uint16_t FLAG_DESCRIPTOR = 0x0008;
constexpr std::uint16_t METHOD_STORED = 0;
constexpr std::uint16_t METHOD_DEFLATED = 8;
constexpr std::uint16_t MAX_NAME = 1024;
constexpr std::size_t MAX_ENTRIES = std::size_t{1} << 20;
constexpr std::size_t KEEP_FOR_NAMES = std::size_t{1} << 16;
constexpr std::size_t CRC_PIECE = std::size_t{1} << 16;

constexpr std::string_view NOT_CHECKED = "an entry is compressed in a way whose data is not checked";

// A stored entry's CRC over its `size` bytes from `at`.
std::optional<std::uint32_t> stored_crc(CarveReader& reader, std::uint64_t at, std::uint64_t size,
                                        std::string* keep) {
    // The state runs on across pieces and is finalised once, so the piece size does not change the
    // result and memory stays at one piece. A size of 150000 is read as 65536, 65536 and 18928
    // bytes.
    std::uint32_t state = CRC32_START;
    std::vector<std::byte> piece;
    for (std::uint64_t done = 0; done < size;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(CRC_PIECE, size - done)));
        if (!reader.read(at + done, piece)) {
            return std::nullopt;
        }
        // The append is cut to the room left, so `keep` stops growing at KEEP_FOR_NAMES bytes
        // while the CRC still covers the whole entry.
        if (keep != nullptr && keep->size() < KEEP_FOR_NAMES) {
            keep->append(reinterpret_cast<const char*>(piece.data()),
                         std::min(piece.size(), KEEP_FOR_NAMES - keep->size()));
        }
        state = crc32_update(state, piece);
        done += piece.size();
    }
    return crc32_final(state);
}

struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::string name;
    std::uint64_t data = 0; // offset of its data
};

std::optional<LocalHeader> local_header(CarveReader& reader, std::uint64_t at) {
    const std::vector<std::byte> fixed = reader.bytes(at, LOCAL_HEADER);
    // The length is tested before any field is read, because a read near the end can come back
    // short.
    if (fixed.size() < LOCAL_HEADER || u32(fixed, 0) != LOCAL_MAGIC) {
        return std::nullopt;
    }
    LocalHeader header{.flags = u16(fixed, 6),
                       .method = u16(fixed, 8),
                       .crc = u32(fixed, 14),
                       .compressed = u32(fixed, 18),
                       .size = u32(fixed, 22),
                       .name = {},
                       .data = 0};
    const std::uint16_t name_length = u16(fixed, 26);
    const std::uint16_t extra_length = u16(fixed, 28);
    if (name_length == 0 || name_length > MAX_NAME) {
        return std::nullopt;
    }
    const std::vector<std::byte> name = reader.bytes(at + LOCAL_HEADER, name_length);
    const std::vector<std::byte> extra = reader.bytes(at + LOCAL_HEADER + name_length, extra_length);
    if (name.size() != name_length || extra.size() != extra_length) {
        return std::nullopt;
    }
    header.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
    // Control characters mean this is not a real name. The cast matters where char is signed: a
    // UTF-8 byte such as 0xC3 would be negative there, compare below ' ' and have a good name
    // refused.
    if (std::ranges::any_of(header.name, [](char c) { return static_cast<unsigned char>(c) < ' '; })) {
        return std::nullopt;
    }
    // The uncompressed size goes first, the reverse of the order in LocalHeader; both are 64-bit
    // references, so a swap would still compile. A local header has no offset field, hence the
    // null.
    zip::apply_zip64(extra, header.size, header.compressed, nullptr);
    // With a header at 0, the name "mimetype" and no extra field, the data starts at 30 + 8 = 38.
    header.data = at + LOCAL_HEADER + name_length + extra_length;
    return header;
}

// State of a single walk. The entries and kept text only accumulate, so walk() is meant to run
// once per object, and the reader must outlive it.
class Archive {
public:
    explicit Archive(CarveReader& reader) : reader_(reader) {}

    std::optional<Carved> walk() {
        std::uint64_t at = 0;
        while (true) {
            const auto magic = reader_.le32(at);
            // At MAX_ENTRIES a further local header is no longer followed; it falls through to the
            // central directory test below and the archive ends as broken there.
            if (magic == LOCAL_MAGIC && entries_.size() < MAX_ENTRIES) {
                const auto next = local(at);
                if (!next) {
                    return finish(carved_broken(at, why_));
                }
                at = *next;
                continue;
            }
            // Absent means there was no local signature at offset 0. A first entry that has the
            // signature but fails its checks has already returned as broken above.
            if (entries_.empty()) {
                return std::nullopt;
            }
            if (magic != CENTRAL_MAGIC) {
                return finish(carved_broken(at, "the entries are not followed by the central directory"));
            }
            const auto end = zip::check_directory(reader_, at, entries_, why_);
            if (!end) {
                return finish(carved_broken(at, why_));
            }
            return finish(all_checked_ ? carved_whole(*end) : carved_unchecked(*end, NOT_CHECKED));
        }
    }

private:
    // The entry at `at`, its data checked: the offset after it, or absent with why_ set.
    std::optional<std::uint64_t> local(std::uint64_t at) {
        const auto header = local_header(reader_, at);
        if (!header) {
            why_ = "a local header is not valid";
            return std::nullopt;
        }
        Entry entry{.offset = at,
                    .name = header->name,
                    .crc = header->crc,
                    .compressed = header->compressed,
                    .size = header->size};
        const bool descriptor = (header->flags & FLAG_DESCRIPTOR) != 0;
        const bool readable = (header->flags & FLAG_ENCRYPTED) == 0 &&
                              (header->method == METHOD_STORED || header->method == METHOD_DEFLATED);
        // Indexing the map creates the slot, and std::map does not move its elements, so the
        // pointer holds for the rest of this call.
        std::string* keep = zip::names_worth_keeping(header->name) ? &kept_[header->name] : nullptr;
        std::uint64_t end = 0;
        if (readable && header->method == METHOD_DEFLATED) {
            // With a descriptor the real size follows the data, so the header's size cannot serve
            // as the limit.
            const std::uint64_t most = descriptor ? MAX_CARVED_BYTES : header->size;
            const auto inflated =
                inflate_check(reader_, header->data, most, keep != nullptr ? KEEP_FOR_NAMES : 0);
            if (!inflated) {
                why_ = "an entry's compressed data does not decode";
                return std::nullopt;
            }
            if (keep != nullptr) {
                *keep = inflated->head;
            }
            end = inflated->end;
            // The measured values replace the header's, to be compared with the descriptor below
            // and with the central directory later. Data from 38 to 58 gives a compressed size of
            // 20.
            if (descriptor) {
                entry.crc = inflated->crc;
                entry.compressed = end - header->data;
                entry.size = inflated->size;
            } else if (inflated->crc != header->crc || inflated->size != header->size ||
                       end - header->data != header->compressed) {
                why_ = "an entry's CRC or sizes do not match its data";
                return std::nullopt;
            }
        } else if (!descriptor) {
            // Without decoding, the stated compressed size is the only way to find where the data
            // ends.
            end = header->data + header->compressed;
            if (readable) {
                const auto crc = stored_crc(reader_, header->data, header->compressed, keep);
                if (!crc || *crc != header->crc || header->compressed != header->size) {
                    why_ = "an entry's CRC or sizes do not match its data";
                    return std::nullopt;
                }
            } else {
                // One such entry is enough: nothing sets the flag back to true, so an archive that
                // is otherwise in order ends as unchecked.
                all_checked_ = false;
                if (!reader_.holds(header->data, header->compressed)) {
                    why_ = "an entry runs past the end of the volume";
                    return std::nullopt;
                }
            }
        } else {
            // Reached by stored, encrypted or otherwise unreadable entries with a descriptor: only
            // the deflate decoder finds its own end of data.
            why_ = "an entry's length is given only after its data, in a way that cannot be followed";
            return std::nullopt;
        }
        if (descriptor) {
            const auto after = zip::check_descriptor(reader_, end, entry);
            if (!after) {
                why_ = "an entry's data descriptor does not match its data";
                return std::nullopt;
            }
            end = *after;
        }
        // Appended only after every check, and in walking order, which leaves the list sorted by
        // offset as the binary search in check_directory requires.
        entries_.push_back(std::move(entry));
        return end;
    }

    Carved finish(Carved carved) {
        zip::name_archive(entries_, kept_, carved);
        return carved;
    }

    CarveReader& reader_;
    std::vector<Entry> entries_;
    std::map<std::string, std::string> kept_;
    std::string why_;
    bool all_checked_ = true;
};

class ZipCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "zip"; }
    [[nodiscard]] std::string_view extension() const override { return "zip"; }

    // A cheap test on the head alone, which must reach the name length at bytes 26 and 27. Both
    // stored (0) and deflated (8) pass the method limit; an empty name does not.
    [[nodiscard]] bool recognises(ByteView head) const override {
        constexpr std::size_t METHOD_AT = 8;
        constexpr std::size_t NAME_LENGTH_AT = 26;
        if (!bytes_equal(head, 0, LOCAL_SIGNATURE) || !fits(head, NAME_LENGTH_AT, 2)) {
            return false;
        }
        const std::uint16_t name_length = u16(head, NAME_LENGTH_AT);
        return u16(head, METHOD_AT) <= zip::MAX_METHOD && name_length > 0 && name_length <= MAX_NAME;
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        Archive archive(reader);
        return archive.walk();
    }
};

} // namespace

const Carver& zip_carver() {
    static const ZipCarver carver;
    return carver;
}

} // namespace quillmere::deep
