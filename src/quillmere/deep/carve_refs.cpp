// "deep-carve" references: where a carved file starts, its type and its length. Reading one back walks the
// file's structure again in place and checks that it ends where the deep scan saw it end: no pass over the
// volume, and nothing read that is not still the same file.
#include <algorithm>
#include <array>

#include "quillmere/deep/carve.hpp"
#include "quillmere/text.hpp"

namespace quillmere::deep {

namespace {

// Writes references to carved files and reads the files back through them. CarveParser offers this
// as a RefReader: its methods parse the reference first, then peek at the bytes, hand them out in
// chunks, or rebuild the list entry. Chunks and entries both depend on walked_again, which runs
// the carver over the same place and throws if the length differs, so no chunk is given out before
// that check. Entries also need the start of each piece to be free still. make_carve_ref and
// parse_carve_ref must agree on the order and number of fields.
constexpr std::size_t REF_FIELDS = 4;        // kind, offset, type, length
constexpr std::size_t JOINED_REF_FIELDS = 6; // and the second piece's place: where in the file, how far on
constexpr std::size_t READ_CHUNK = std::size_t{1} << 20;

struct CarveRef {
    CarvedPlace place;
    const Carver* carver = nullptr;
    std::uint64_t length = 0;
};

// Deriving from both types lets a handler for carving errors and one for cancelled reads each
// catch it.
class CarveCancelled final : public CarveError, public ReadCancelled {
public:
    CarveCancelled() : CarveError("The read was cancelled.") {}
};

// Accepts "deep-carve:4096:bmp:1078" for a file in one piece, and the same with ":512:8192" added
// for one whose byte 512 and those after it lie 8192 bytes further on. Anything else throws,
// including a type that no carver has.
CarveRef parse_carve_ref(std::string_view ref) {
    const auto fields = split_at(ref, ':');
    const bool joined = fields.size() == JOINED_REF_FIELDS;
    const bool sized = fields.size() == REF_FIELDS || joined;
    // `sized` guards each use of an index, since a reference with too few fields has no fields[3]
    // to read.
    const auto offset = sized ? parse_decimal(fields[1]) : std::nullopt;
    const auto length = sized ? parse_decimal(fields[3]) : std::nullopt;
    const Carver* carver = sized ? carver_for(fields[2]) : nullptr;
    // A file in one piece gets zeros for both values, the same place that CarveReader's
    // constructor from a plain start builds.
    const auto second_at = joined ? parse_decimal(fields[4]) : std::optional<std::uint64_t>(0);
    const auto gap = joined ? parse_decimal(fields[5]) : std::optional<std::uint64_t>(0);
    // make_carve_ref writes six fields only for a gap other than 0, so a six-field reference with
    // a zero gap is refused.
    const bool pieces_valid = !joined || (second_at && gap && *gap != 0 && *second_at != 0);
    if (fields.empty() || fields[0] != CARVE_REF_KIND || !offset || !length || carver == nullptr ||
        !pieces_valid) {
        throw CarveError("Not a reference to a carved file: '" + std::string(ref) + "'.");
    }
    return {CarvedPlace{.start = *offset, .second_at = *second_at, .gap = *gap}, carver, *length};
}

// Fills `out` with the file's bytes from its byte `at` on, from whichever piece holds each.
void read_piecewise(BlockSource& source, const CarvedPlace& place, std::uint64_t at,
                    std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t here = at + done;
        std::size_t count = out.size() - done;
        // A read stops at the seam, and the next round takes the rest from the second piece. With
        // second_at 512, a request for 100 bytes from byte 500 reads 12 and then 88.
        if (place.joined() && here < place.second_at) {
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, place.second_at - here));
        }
        source.read_into(place.volume_offset(here), out.subspan(done, count));
        done += count;
    }
}

// The file the reference names walked again, or CarveError when it no longer ends where it did.
Carved walked_again(BlockSource& source, std::string_view ref, const CarveRef& parsed) {
    // The stated length is also the reader's limit, so a file that was cut short checks again. A
    // BMP that claims 5000 bytes but was carved with 3000 at the volume's end runs into the limit
    // at 3000 and gives the same length.
    CarveReader reader(source, parsed.place, parsed.length);
    const std::optional<Carved> carved = parsed.carver->carve(reader);
    if (!carved || carved->length != parsed.length) {
        throw CarveError("The carved file " + std::string(ref) +
                         " has changed since the deep scan. Run the deep scan again.");
    }
    Carved again = *carved;
    // The reader has already joined the pieces, so the carver walks them as one file. The place is
    // copied from the reference so that carved_entry writes the same note and reference as before.
    again.second_at = parsed.place.second_at;
    again.gap = parsed.place.gap;
    return again;
}

// The file's bytes in chunks, once its walk has checked again.
class CarvedChunks final : public ByteChunks {
public:
    CarvedChunks(BlockSource& source, std::string ref, ProgressFn progress, CancelFn cancel)
        : source_(source), ref_(std::move(ref)), progress_(std::move(progress)), cancel_(std::move(cancel)) {}

    std::optional<std::vector<std::byte>> next() override {
        // Parsing and checking wait for the first call, so a bad reference or a changed file
        // throws from here and not from read_data. Later calls find parsed_ set and skip the walk.
        if (!parsed_) {
            parsed_ = parse_carve_ref(ref_);
            (void)walked_again(source_, ref_, *parsed_);
        }
        if (done_ >= parsed_->length) {
            return std::nullopt;
        }
        // Cancelling is looked at once before each chunk, so the first walk and a read under way
        // run to their end.
        if (cancel_ && cancel_()) {
            throw CarveCancelled();
        }
        std::vector<std::byte> chunk(
            static_cast<std::size_t>(std::min<std::uint64_t>(READ_CHUNK, parsed_->length - done_)));
        read_piecewise(source_, parsed_->place, done_, chunk);
        done_ += chunk.size();
        if (progress_) {
            progress_(done_, parsed_->length, "");
        }
        return chunk;
    }

private:
    // Held by reference: the source must outlive the chunks.
    BlockSource& source_;
    std::string ref_;
    ProgressFn progress_;
    CancelFn cancel_;
    std::optional<CarveRef> parsed_;
    std::uint64_t done_ = 0;
};

class CarveParser final : public RefReader {
public:
    explicit CarveParser(FileSystem file_system) : file_system_(file_system) {}

    [[nodiscard]] FileSystem file_system() const override { return file_system_; }

    // The geometry is empty because a reference already holds volume offsets; peek_data and
    // read_data ignore it.
    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        (void)read_free_space(file_system_, source); // the boot sector's errors as every reader gives them
        return std::make_shared<ReaderGeometry>();
    }

    // Reads without walking the file again. The reader's limit keeps the result within the carved
    // length, so it can be shorter than `size`, and it is empty when the bytes cannot be read.
    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& /*geometry*/,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const CarveRef parsed = parse_carve_ref(entry.ref);
        CarveReader reader(source, parsed.place, parsed.length);
        return reader.bytes(0, size);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> /*geometry*/,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        return std::make_unique<CarvedChunks>(source, entry.ref, std::move(progress), std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return located(source, read_free_space(file_system_, source), ref);
    }

    // The free space is read at the first reference and kept for the following ones, where locate
    // reads it anew for each call. Copies of the returned function share that one result through
    // the pointer. The source and this parser must outlive the function.
    [[nodiscard]] EntryLookup lookup(BlockSource& source) const override {
        auto space = std::make_shared<std::optional<FreeSpace>>();
        return [this, &source, space](std::string_view ref) -> std::optional<ReaderScan> {
            if (!*space) {
                *space = read_free_space(file_system_, source);
            }
            return located(source, **space, ref);
        };
    }

private:
    // As the deep scan lists it: nothing when its start is no longer free (a file of today took it).
    [[nodiscard]] std::optional<ReaderScan> located(BlockSource& source, const FreeSpace& space,
                                                    std::string_view ref) const {
        const CarveRef parsed = parse_carve_ref(ref);
        ReaderScan found;
        found.stats.records_seen = 1;
        // Only the first byte of each piece is tested. This comes before the walk, so a place
        // taken since gives an empty result, whereas a file that is free but changed makes
        // walked_again throw.
        const bool second_free =
            !parsed.place.joined() || space.is_free_at(parsed.place.volume_offset(parsed.place.second_at));
        if (!space.is_free_at(parsed.place.start) || !second_free) {
            return found;
        }
        const Carved carved = walked_again(source, ref, parsed);
        found.entries.push_back(carved_entry(file_system_, *parsed.carver, parsed.place.start, carved));
        found.stats.deleted_found = 1;
        found.stats.count_status(carved.status);
        return found;
    }

    FileSystem file_system_;
};

} // namespace

std::string make_carve_ref(std::uint64_t offset, std::string_view type, std::uint64_t length) {
    return std::string(CARVE_REF_KIND) + ":" + std::to_string(offset) + ":" + std::string(type) + ":" +
           std::to_string(length);
}

// The second piece's place is added after the four common fields, in the order in which
// parse_carve_ref reads them.
std::string make_carve_ref(std::uint64_t offset, std::string_view type, const Carved& carved) {
    std::string ref = make_carve_ref(offset, type, carved.length);
    if (carved.gap != 0) {
        ref += ":" + std::to_string(carved.second_at) + ":" + std::to_string(carved.gap);
    }
    return ref;
}

// Looks at the kind alone; the remaining fields are left to parse_carve_ref. The colon must follow
// at once, so a longer kind that merely starts the same is not taken for this one.
bool is_carve_ref(std::string_view ref) {
    return ref.starts_with(CARVE_REF_KIND) && ref.size() > CARVE_REF_KIND.size() &&
           ref[CARVE_REF_KIND.size()] == ':';
}

// The parsers are static, so the returned reference stays valid and functions made by lookup may
// keep pointing to their parser. A file system without an entry in the table throws.
const FileSystemParser& carve_parser(FileSystem file_system) {
    static const std::array<CarveParser, 3> PARSERS{
        CarveParser(FileSystem::fat32), CarveParser(FileSystem::exfat), CarveParser(FileSystem::ntfs)};
    for (const CarveParser& parser : PARSERS) {
        if (parser.file_system() == file_system) {
            return parser;
        }
    }
    throw CarveError("Carving does not read " + std::string(to_text(file_system)) +
                     " volumes in this version.");
}

} // namespace quillmere::deep
