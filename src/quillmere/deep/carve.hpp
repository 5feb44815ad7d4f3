// Carving: files that no metadata describes any more, found by their own structure. A carver recognises
// the first bytes of its format at the start of a free cluster, walks the format's structure to the file's
// end, checks what the format lets it check on the way, and reads the name-worthy metadata the file
// carries. The carving finder runs inside the deep scan's pass and only remembers where a start was
// recognised; the walks run afterwards, reading each candidate again from the volume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/deep.hpp"

namespace quillmere::deep {

// "deep-carve:{volume byte of the file's start}:{type}:{length}", and for a file in two pieces
// ":{its byte where the second piece begins}:{bytes between the pieces}" after it.
inline constexpr std::string_view CARVE_REF_KIND = "deep-carve";
inline constexpr std::string_view NOTE_CARVED = "found by deep scan: carved from its own structure";
// Carved files are listed in "\(carved)\{type}".
inline constexpr std::string_view CARVED_FOLDER = "\\(carved)";
// No carved file is longer than this: a longer walk is a length field gone wrong.
inline constexpr std::uint64_t MAX_CARVED_BYTES = std::uint64_t{4} << 30;
// The bytes of a cluster's start a carver is shown to recognise its format by.
inline constexpr std::size_t HEAD_BYTES = 32;

// A reader's own error for a carved file that can no longer be read as the deep scan saw it.
class CarveError : public ReaderError {
public:
    using ReaderError::ReaderError;
};

// Where a carved file's bytes lie on the volume: from `start` on, and for a file in two pieces, its bytes
// from `second_at` on (counted from its start) `gap` bytes further on.
struct CarvedPlace {
    std::uint64_t start = 0;
    std::uint64_t second_at = 0;
    std::uint64_t gap = 0; // 0: one piece

    [[nodiscard]] bool joined() const { return gap != 0; }
    // The volume byte of the file's byte `at`.
    [[nodiscard]] std::uint64_t volume_offset(std::uint64_t at) const {
        return start + at + (joined() && at >= second_at ? gap : 0);
    }
};

// Where a file that breaks at a cluster boundary may go on: the carvers that can find a second piece by
// the file's own structure ask it which clusters to try.
class JoinSpace {
public:
    virtual ~JoinSpace() = default;
    [[nodiscard]] virtual std::uint64_t cluster_size() const = 0;
    // Whether the cluster at volume byte `offset` may hold a file's second piece: free, not claimed by a
    // listed entry, and not the start of a file of its own.
    [[nodiscard]] virtual bool may_continue(BlockSource& source, std::uint64_t offset) const = 0;
};

// A stretch of the volume read for a carver a window at a time; offsets count from the file's start. A
// read past the limit (or one that fails) answers nothing, and the walk ends there.
class CarveReader {
public:
    CarveReader(BlockSource& source, std::uint64_t start, std::uint64_t limit);
    // A file in two pieces, read as one; `limit` counts the file's bytes.
    CarveReader(BlockSource& source, CarvedPlace place, std::uint64_t limit);

    [[nodiscard]] const CarvedPlace& place() const { return place_; }
    // The reader of this file with its bytes from `second_at` on taken `gap` bytes further on, up to the
    // volume's end; it looks for no further piece.
    [[nodiscard]] CarveReader joined(std::uint64_t second_at, std::uint64_t gap) const;
    // Where a second piece may be looked for; null when none may (a reader of a file already joined, or a
    // walk that must not look: reading a reference back).
    [[nodiscard]] const JoinSpace* join_space() const { return join_space_; }
    void allow_joins(const JoinSpace* space) { join_space_ = space; }
    [[nodiscard]] BlockSource& source() const { return source_; }

    [[nodiscard]] std::uint64_t limit() const { return limit_; }
    // True when `length` bytes from `at` lie inside the limit.
    [[nodiscard]] bool holds(std::uint64_t at, std::uint64_t length) const;
    std::optional<std::uint8_t> byte(std::uint64_t at);
    // Fills `out` from `at`; false when that passes the limit or the read fails.
    bool read(std::uint64_t at, std::span<std::byte> out);
    std::optional<std::uint16_t> be16(std::uint64_t at);
    std::optional<std::uint32_t> be32(std::uint64_t at);
    std::optional<std::uint16_t> le16(std::uint64_t at);
    std::optional<std::uint32_t> le32(std::uint64_t at);
    // Up to `length` bytes from `at` (fewer at the limit).
    std::vector<std::byte> bytes(std::uint64_t at, std::size_t length);
    // The bytes from `at` to the end of the window that holds it, for walks that go byte by byte: valid
    // until the next call on this reader; empty at the limit or when the read fails.
    ByteView view(std::uint64_t at);

private:
    bool fill(std::uint64_t at);

    BlockSource& source_;
    CarvedPlace place_;
    std::uint64_t limit_;
    const JoinSpace* join_space_ = nullptr;
    std::uint64_t window_at_ = 0;
    std::vector<std::byte> window_;
};

// What a carver's walk found.
struct Carved {
    std::uint64_t length = 0; // the bytes that belong to the file, from its start
    EntryStatus status = EntryStatus::unknown;
    std::string note;  // why it is not intact; empty when it is
    std::string title; // a name from the file's own metadata (no extension), empty when it carries none
    std::optional<DateTime> modified;
    // What the file turned out to be when a format holds several (a ZIP that is a DOCX): its folder's
    // word and extension; empty for the carver's own.
    std::string kind;
    std::string extension;
    // A file found in two pieces: its bytes from `second_at` on lie `gap` bytes further on (0: one piece).
    std::uint64_t second_at = 0;
    std::uint64_t gap = 0;
};

// The walk checked the file from start to end.
Carved carved_whole(std::uint64_t length);
// The start checked but the structure broke at byte `at`: the bytes up to there are the file's.
Carved carved_broken(std::uint64_t at, std::string_view why);
// The walk found the end but the format has nothing to check the bytes against.
Carved carved_unchecked(std::uint64_t length, std::string_view why);

class Carver {
public:
    virtual ~Carver() = default;
    // The word of the format, also its folder under CARVED_FOLDER: "jpeg".
    [[nodiscard]] virtual std::string_view type() const = 0;
    // The extension its files are named with: "jpg".
    [[nodiscard]] virtual std::string_view extension() const = 0;
    // Whether a file of this format may begin with `head` (HEAD_BYTES, fewer at the volume's end). Runs on
    // every free cluster: cheap, and false for nearly everything else.
    [[nodiscard]] virtual bool recognises(ByteView head) const = 0;
    // Walks the file that begins at the reader's start. Absent when its start does not check: junk is
    // dropped before anything is listed.
    [[nodiscard]] virtual std::optional<Carved> carve(CarveReader& reader) const = 0;
};

// Every carver, in the order their starts are tried.
std::span<const Carver* const> carvers();
// The carver of a type word; nullptr for none.
const Carver* carver_for(std::string_view type);

// Which clusters of the volume carving looks at: those its allocation map calls free.
struct FreeSpace {
    std::uint64_t heap_start = 0;    // volume byte of the first cluster
    std::uint64_t cluster_size = 0;  // a power of two
    std::uint64_t first_cluster = 0; // the reader's number of that cluster
    std::uint64_t cluster_count = 0;
    std::uint64_t volume_end = 0;
    std::vector<std::uint8_t> free_bits; // bit (n % 8) of byte n / 8: the heap's n-th cluster is free
    bool map_read = true;                // false: no map could be read, every cluster counts as free

    [[nodiscard]] bool is_free_at(std::uint64_t offset) const;
    // How many of the `length` bytes from `offset` on lie before the first free cluster.
    [[nodiscard]] std::uint64_t not_free_from(std::uint64_t offset, std::uint64_t length) const;
    [[nodiscard]] std::uint64_t cluster_at(std::uint64_t offset) const;
};

// The free space of a volume of `file_system` from its allocation map. When the map cannot be read (a
// damaged table), every cluster counts as free. The boot sector's errors pass through.
FreeSpace read_free_space(FileSystem file_system, BlockSource& source);

// The carving finder of the deep scan. `listed` is the ordinary scan's result: starts in the clusters its
// entries claim are not walked.
std::unique_ptr<Finder> make_carving_finder(FileSystem file_system, BlockSource& source,
                                            const ReaderScan& listed);

// The entry a carver's result is listed as, its name from the file's metadata (else its type and offset).
DeletedEntry carved_entry(FileSystem file_system, const Carver& carver, std::uint64_t offset,
                          const Carved& carved);

// "deep-carve" reference for a carved file, with ":{second_at}:{gap}" after it for one in two pieces.
std::string make_carve_ref(std::uint64_t offset, std::string_view type, std::uint64_t length);
std::string make_carve_ref(std::uint64_t offset, std::string_view type, const Carved& carved);
bool is_carve_ref(std::string_view ref);

// The reader of "deep-carve" references on a volume of `file_system`.
const FileSystemParser& carve_parser(FileSystem file_system);

// CRC-32 (the IEEE polynomial, reflected) carried on over `data`; start with CRC32_START, finish with
// crc32_final.
inline constexpr std::uint32_t CRC32_START = 0xFFFFFFFFU;
std::uint32_t crc32_update(std::uint32_t state, ByteView data);
inline std::uint32_t crc32_final(std::uint32_t state) {
    return ~state;
}

} // namespace quillmere::deep
