// The deep scan: one sequential pass over the whole volume, after the ordinary scan, that hands every
// block to finders looking for metadata no table lists any more (lost folders, old file records). What a
// finder brings back is a DeletedEntry like the ordinary scan's, with a reference of its own kind that
// names the byte offset of its metadata and what must be found there, so that reading the entry back later
// needs no second pass.
//
// Memory grows with what is found, never with the volume: the pass holds a few blocks in flight, and a
// finder keeps only where it found something and re-reads it when it builds its entries.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quillmere/bytes.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::deep {

// Every reference the deep scan gives begins with this and the file system's own word: "deep-fat:...".
inline constexpr std::string_view REF_PREFIX = "deep-";

// The note every entry the deep scan adds carries, saying how it was found.
inline constexpr std::string_view NOTE_LOST_FOLDER = "found by deep scan: lost folder";
inline constexpr std::string_view NOTE_OLD_RECORD = "found by deep scan: old file record";

// What the progress callback says while the pass reads: "deep scan: 12 found, bytes read".
std::string progress_text(std::uint64_t found);

// The pass reads this much at a time (more when a finder's unit is larger), aligned to the start it is
// given, with this many blocks read ahead of the finders on a second thread.
inline constexpr std::uint64_t BLOCK_BYTES = std::uint64_t{4} << 20;
inline constexpr std::size_t BLOCKS_AHEAD = 2;

// True for a reference the deep scan gave (its kind begins with REF_PREFIX).
bool is_deep_ref(std::string_view ref);

// One finder: looks at every block of the pass, keeps where it saw what it looks for, and afterwards turns
// that into entries. Called on one thread only; the pass reads on another.
class Finder {
public:
    virtual ~Finder() = default;
    // The volume byte where what it looks for can begin, and the alignment of its units from there (a
    // power of two). It is handed each block from its start on; when several finders run, those whose
    // starts lie a whole number of units after the smallest start get every block on a unit boundary.
    [[nodiscard]] virtual std::uint64_t start() const = 0;
    [[nodiscard]] virtual std::uint64_t unit() const = 0;
    // One block of the volume read at `offset`; the last block may end inside a unit.
    virtual void look_at(std::uint64_t offset, ByteView block) = 0;
    // How many of the `length` bytes from `offset` on it has no need to see (0: it needs the first of
    // them): a block that no finder needs is not read. Called on the pass's reading thread, so it answers
    // only from what it knew before the pass began.
    [[nodiscard]] virtual std::uint64_t not_needed(std::uint64_t offset, std::uint64_t length) const {
        (void)offset;
        (void)length;
        return 0;
    }
    // How many things it has found so far (for the progress line).
    [[nodiscard]] virtual std::uint64_t found() const = 0;
    // Its entries, weighed against what the ordinary scan listed (`listed`) so that nothing is listed
    // twice, with the layout that dispatch settles shared clusters by. Stops early, keeping what it built,
    // when `cancel` says so.
    [[nodiscard]] virtual ReaderScan finish(const ReaderScan& listed, const CancelFn& cancel) = 0;
};

// What the pass did.
struct PassResult {
    std::uint64_t bytes_read = 0; // volume bytes handed to the finders (holes of a sparse image skipped)
    bool cancelled = false;
    std::string failure; // the sentence of a read that failed and ended the pass early; empty if none
};

// Reads `source` from the smallest start of the finders to its end in blocks of at least BLOCK_BYTES,
// reading ahead on a second thread, and hands each block to every finder. Reports (bytes done, bytes in
// all, PROGRESS_TEXT and the found count) after every block; stops when `cancel` says so. A read that
// fails ends the pass with its sentence in `failure`: what was found until then is kept.
PassResult run_pass(BlockSource& source, std::span<Finder* const> finders, const ProgressFn& progress,
                    const CancelFn& cancel);

// The finder for a file system, or nullptr where this version has none. Reads the volume's geometry
// (and what it needs of today's tables) through `source`; the reader's errors pass through.
std::unique_ptr<Finder> make_finder(FileSystem file_system, BlockSource& source);

// Runs the pass over `source` with the file system's finder and adds what it found to `found`, the
// ordinary scan's result (entries, layout and counters). Sets `found.stats.cancelled` when stopped, and
// turns a failed read into a warning.
void extend_scan(FileSystem file_system, BlockSource& source, ReaderScan& found, const ProgressFn& progress,
                 const CancelFn& cancel);

// The base of a file system's reader of the deep scan's references: it reads, peeks at and finds entries by
// reference; its scan lists nothing, since the deep scan's pass lists these entries.
class RefReader : public FileSystemParser {
public:
    [[nodiscard]] ReaderScan scan(BlockSource& /*source*/, const ProgressFn& /*progress*/,
                                  const CancelFn& /*cancel*/) const final {
        return {};
    }
};

// Adds to `found`, the ordinary scan's result, the entries that the deep scan's references among `refs`
// name, each found from its reference alone with its layout, so that dispatch weighs their claims on the
// same clusters against the ordinary scan's and each other's as it weighs a deep scan's. What the deep
// scan found and `refs` does not name is not weighed: reading it would take the whole pass. A reference
// that names nothing any more (the volume changed) is left out, as a scan would not list it.
// `reader` is the file system's reader as dispatch hands it out, which reads those references too.
void add_located(const FileSystemParser& reader, BlockSource& source, ReaderScan& found,
                 std::span<const std::string> refs);

// The reader of `file_system` that also reads the deep scan's references: those go to the file system's
// deep-scan reader, every other call to `ordinary` unchanged. nullptr when the file system has no
// deep-scan reader: `ordinary` serves alone.
std::unique_ptr<FileSystemParser> with_deep_refs(FileSystem file_system, const FileSystemParser& ordinary);

} // namespace quillmere::deep
