// The FAT32 reader's part in the deep scan: clusters of folder entries found anywhere in the free part of
// the data area, the lost folders rebuilt from them, and the "deep-fat" references that find such an
// entry again from the byte offset of its short entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/deep.hpp"
#include "quillmere/fat32/walk.hpp"

namespace quillmere::fat32 {

inline constexpr std::string_view DEEP_REF_KIND = "deep-fat";
// A lost entry's chain went with the table (a format) or with its folder, as on delete.
inline constexpr std::string_view NOTE_CHAIN_LOST = "chain lost: assumes contiguous";

// What the pass saw in one free cluster that holds folder entries.
struct FoundCluster {
    std::uint64_t cluster = 0;
    bool opens = false;       // it starts with "." and "..": a folder's first cluster
    std::uint64_t parent = 0; // for an opening cluster: the cluster ".." names (the root as its number)
    bool ends = false;        // it holds the end mark: the folder has no later cluster
};

// The deep-scan finder of a FAT32 volume.
std::unique_ptr<deep::Finder> make_finder(BlockSource& source);

// The cluster's folder entries as the finder judges them: absent when the cluster is not a cluster of
// folder entries (or is empty), else what it is.
std::optional<FoundCluster> classify_cluster(const Fat32Geometry& geometry, std::uint64_t cluster,
                                             ByteView bytes);

// The entries of the lost folders made of `found` (sorted by cluster), leaving out what the ordinary scan
// listed in `listed`.
ReaderScan lost_folder_entries(Walk& walk, const std::vector<FoundCluster>& found, const ReaderScan& listed,
                               const CancelFn& cancel);

// One lost slot graded as the deep scan grades it: its start resolved (a deleted slot as the walk resolves
// it, one in use as it stands), its status from today's table, and its notes, the deep scan's last.
struct LostSlot {
    std::optional<std::uint64_t> start;
    EntryStatus status = EntryStatus::unknown;
    std::string notes;
};
LostSlot grade_lost_slot(Walk& walk, const Slot& slot);

// "deep-fat:{slot offset}:{name offset}:{stored first cluster}:{size}:{attributes}:{8.3 name in hex}:d":
// where the short entry lies, where its long name begins (the slot's own offset without one), and what the
// slot must still hold, written as the ordinary reference writes it.
std::string make_deep_ref(std::uint64_t slot_offset, std::uint64_t name_offset, const Slot& slot);

// The FAT32 reader of "deep-fat" references: read_data, peek_data and locate; its scan lists nothing.
const FileSystemParser& deep_parser();

} // namespace quillmere::fat32
