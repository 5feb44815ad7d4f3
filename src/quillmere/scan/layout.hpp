// Checks that dispatch runs over a reader's scan when the reader describes where its entries lie
// (ReaderScan::layout): clusters claimed by more than one deleted file, and files stored past the end of a
// source that is shorter than its volume. Readers that give no layout are not touched.
#pragma once

#include <atomic>

#include <cstdint>
#include <memory>
#include <string>

#include "quillmere/scan.hpp"

namespace quillmere {

// Gives the clusters that two or more deleted files claim to the one written last: the others count them
// as reused and are graded down, with a note naming the later file. When the times cannot tell which was
// written last, every file that shares those clusters becomes "unknown" with a note. Recounts the status
// counters of the stats.
void settle_shared_clusters(ReaderScan& found);

// When the volume is longer than the source: warns once and grades every entry with clusters past the end
// "unknown" with a note. Recounts the status counters of the stats.
void settle_short_source(ReaderScan& found, std::uint64_t source_bytes);

// Leaves out the "Zone.Identifier" streams that Windows attaches to every download (see
// is_zone_identifier_stream). Recounts the stats; the layout no longer matches the entries afterwards.
void drop_zone_identifiers(ReaderScan& found);

// Sets the four status counters of the stats from the entries' statuses.
void recount_statuses(ReaderScan& found);

// The sentence of the warning that the source ends before the volume does.
std::string short_source_warning(std::uint64_t source_bytes, std::uint64_t volume_bytes);

// A view of `inner` whose reads past its end fail with ShortSourceError instead of coming back as zeros:
// what an entry is read through, so that a file stored past the end of a short image is never recovered
// as zeros.
std::unique_ptr<BlockSource> strict_source(BlockSource& inner);

// A view of `inner` for reading a file's data from a drive with bad sectors: once `salvage` is on, a read
// that fails is read again sector by sector, and the sectors that still fail come back as zeros and are
// counted, so that one bad sector costs the file those bytes, not the whole file. Off, reads pass through
// unchanged (a boot sector or a table must not be read as zeros).
class SalvagingSource final : public BlockSource {
public:
    static constexpr std::uint64_t SECTOR_BYTES = 512;

    explicit SalvagingSource(BlockSource& inner) : inner_(inner) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override;
    [[nodiscard]] std::uint64_t size() const override { return inner_.size(); }

    void salvage(bool on) { salvaging_ = on; }
    // The bytes handed on as zeros because the drive could not read them.
    [[nodiscard]] std::uint64_t unread_bytes() const { return unread_.load(); }

private:
    BlockSource& inner_;
    std::atomic<bool> salvaging_ = false;
    std::atomic<std::uint64_t> unread_ = 0;
};

// How the entry's reader finds it again, from its reference; ScanError for a reference it cannot read.
EntryHandle entry_handle(const DeletedEntry& entry);

// Where the scanned bytes lie in the image file: the whole of it, or one partition of a disk image.
struct ImageWindow {
    std::uint64_t offset = 0;      // the volume's first byte in the image
    std::uint64_t image_bytes = 0; // the size of the whole image, which its rescue map covers
};

// The window of `bytes`: a partition's place in its disk image, else the whole of `bytes`.
ImageWindow image_window(const BlockSource& bytes);

// When a rescue map lies beside the image `image_path` ("IMAGE.map", as 'image' writes it) and marks
// areas that were never read (zeros in the image) inside the volume's `window`: reads the data of every
// file not already graded "overwritten" through `reader`, and grades each one that has bytes in such an
// area "partly overwritten" with the note "N bytes could not be read", never "intact". A map that does
// not fit the image is a warning. Recounts the stats.
void settle_unread_areas(const FileSystemParser& reader, BlockSource& bytes, const std::string& image_path,
                         ImageWindow window, ReaderScan& found, const CancelFn& cancel);

// The error of a read that reaches past the end of the source; what() is the sentence for the user.
class ShortSourceError : public ReaderError {
public:
    using ReaderError::ReaderError;
};

} // namespace quillmere
