// Helpers shared by the exFAT reader's sources and its tests; not part of the reader's public face.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmere/exfat.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::exfat {

// Reads `size` bytes at `offset`, clipped to what the source holds when it reports a size: the bytes past
// its end would read as zeros anyway, and a damaged geometry must not make a huge buffer out of nothing.
std::vector<std::byte> read_clipped(BlockSource& source, std::uint64_t offset, std::uint64_t size);

// The bytes of the clusters in list order, one read per run of consecutive clusters.
std::vector<std::byte> read_run(BlockSource& source, const ExfatGeometry& geometry,
                                const std::vector<std::uint64_t>& clusters);

// The entry-set checksum over `bytes` (the whole set), skipping the checksum field itself (bytes 2 and 3).
// With `as_in_use`, every entry's type byte counts with its in-use bit set: that is how the set looked
// when the checksum was written, before a delete cleared those bits.
std::uint16_t set_checksum(ByteView bytes, bool as_in_use);

// One 32-byte directory entry and where it lies on the volume.
struct FolderItem {
    ByteView bytes;
    std::uint64_t offset = 0;
};

// The entries of one folder, read cluster by cluster as they are asked for, in order. The first entry
// whose type byte is 0 ends the folder, including later clusters. Only the clusters of the last few
// entries asked for are kept, so memory stays flat however long the folder is.
class FolderEntries {
public:
    FolderEntries(BlockSource& source, const ExfatGeometry& geometry, std::vector<std::uint64_t> clusters);

    // Entry `index`, or absent past the folder's end. The view is valid until an entry more than one
    // cluster further on is asked for.
    std::optional<FolderItem> at(std::uint64_t index);

private:
    bool load_next();

    BlockSource& source_;
    const ExfatGeometry& geometry_;
    std::vector<std::uint64_t> clusters_;
    std::uint64_t per_cluster_;
    std::size_t loaded_ = 0;           // clusters read so far
    std::optional<std::uint64_t> end_; // index of the end-of-directory entry, once seen
    std::deque<std::pair<std::size_t, std::vector<std::byte>>> kept_; // (cluster position, bytes)
};

// Decodes the set whose file entry is `items.at(index)`; absent when it is not a readable set.
std::optional<EntrySet> decode_set(FolderEntries& items, std::uint64_t index);

// Status and note of a deleted set, as the scan grades it, with the clusters the grade was taken over
// (absent when the location is not known).
struct Verdict {
    EntryStatus status = EntryStatus::unknown;
    std::string_view note;
    std::optional<std::vector<ClusterRun>> runs;
};
Verdict status_of(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap, const EntrySet& set);

// The clusters that live files and folders occupy, gathered during the walk. The bitmap alone decides a
// status on a sound volume; on a damaged one it may mark clusters free that a live file still uses, and
// these claims keep such clusters from being called free.
class LiveClaims {
public:
    void add(const std::vector<ClusterRun>& runs);
    // Sorts and joins the runs; call once, after the walk, before asking.
    void seal();
    // The stretches of [first, first + count) that live entries claim.
    [[nodiscard]] std::vector<ClusterRun> claimed(std::uint64_t first, std::uint64_t count) const;
    [[nodiscard]] const std::vector<ClusterRun>& runs() const { return runs_; }

private:
    std::vector<ClusterRun> runs_;
};

// The clusters a live set occupies: its run, or its chain as far as its size needs, inside the volume.
std::vector<ClusterRun> live_runs(BlockSource& source, const ExfatGeometry& geometry, const EntrySet& set);

// The deleted set a reference names, as the data read finds it: the file and stream entries at its offsets
// must still be a deleted set with the first cluster and length the reference gives. ExfatError with the
// sentence a person sees otherwise (a malformed reference, a set reused or changed since the scan).
struct Located {
    std::uint64_t first_cluster = 0;
    std::uint64_t size = 0;
    bool no_fat_chain = false;
    bool is_dir = false;
};
Located locate(BlockSource& source, const ExfatGeometry& geometry, std::string_view ref);

// Finds the set a data read reads, with the geometry the read holds; called when the first chunk is asked
// for, so that the set is checked as late as possible.
using SetFinder = std::function<Located(const ExfatGeometry&)>;

// At most `size` first bytes of the set `found` names (see peek_data), and its bytes as a lazy chunk
// sequence (see read_data): shared by every kind of reference that names a set.
std::optional<std::vector<std::byte>> peek_located(BlockSource& source, const ExfatGeometry& geometry,
                                                   const Located& found, std::size_t size);
std::unique_ptr<ByteChunks> read_located(BlockSource& source, const ExfatGeometry& geometry, SetFinder find,
                                         ProgressFn progress, CancelFn cancel);

// The clusters the walk reads as the folder `set` (the root when null), as far as the walk goes: a deleted
// folder keeps only the clusters the bitmap still calls free.
std::vector<std::uint64_t> folder_clusters(BlockSource& source, const ExfatGeometry& geometry,
                                           ByteView bitmap, const EntrySet* set);

// What a listed entry's grade was taken over, kept for the checks after the walk.
struct Graded {
    std::optional<std::vector<ClusterRun>> runs;
    std::string_view note;
    bool name_cut = false;
    std::optional<DateTime> written; // the later of its creation and modification times
    bool live_claim = false;         // graded down because a live file uses clusters the bitmap calls free
};

// A deleted set in the folder `path` as the scan lists it, graded by `verdict`; `graded` receives what the
// grade was taken over.
DeletedEntry listed_entry(const EntrySet& set, const std::string& path, Verdict verdict, Graded& graded);

// The status note and the cut-name note, joined as a listed entry shows them.
std::string joined_notes(std::string_view status_note, bool name_cut);

// Adds where the entry `index` of a listing lies to `layout`, for the checks dispatch runs across entries.
void add_place(ScanLayout& layout, const ExfatGeometry& geometry, ByteView bitmap, std::size_t index,
               const DeletedEntry& entry, const Graded& graded);

// True when any cluster of `runs` is free by the bitmap: another deleted file may claim it, which only a
// scan that lists them all can weigh.
bool has_free_cluster(ByteView bitmap, const std::optional<std::vector<ClusterRun>>& runs);

// "\" + name under the root, else path + "\" + name.
std::string join_folder(const std::string& path, const std::string& name);

} // namespace quillmere::exfat
