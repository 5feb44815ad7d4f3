// The exFAT reader's part in the deep scan: entry sets found anywhere in the free part of the cluster heap,
// the lost folders rebuilt from them, and the "deep-exfat" references that find such a set again from the
// byte offset of its file entry.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/deep.hpp"
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

inline constexpr std::string_view DEEP_REF_KIND = "deep-exfat";

// A free cluster in which the pass saw the start of an entry set.
struct FoundCluster {
    std::uint64_t cluster = 0;
    bool ends = false; // it holds an end-of-folder entry: its folder has no later cluster
};

// The deep-scan finder of an exFAT volume.
std::unique_ptr<deep::Finder> make_finder(BlockSource& source);

// Whether `bytes`, one cluster and what the pass read after it, holds the start of an entry set whose
// checksum matches (or that runs past the bytes, to be checked when it is read again), and whether the
// cluster holds an end-of-folder entry. Absent when no set starts in it.
std::optional<FoundCluster> classify_cluster(std::uint64_t cluster, std::uint64_t cluster_size,
                                             ByteView bytes);

// The set whose file entry lies at volume byte `offset`, read in place (its cluster and the clusters after
// it on the volume), when it is whole, its checksum matches and its numbers fit the volume.
std::optional<EntrySet> set_in_place(BlockSource& source, const ExfatGeometry& geometry,
                                     std::uint64_t offset);

// The sets that start in the cluster, each whole, checksummed and fitting the volume, in folder order.
std::vector<EntrySet> sets_in_cluster(BlockSource& source, const ExfatGeometry& geometry,
                                      std::uint64_t cluster);

// Why a lost set is "unknown" when nothing the pass found shows that it was written under today's layout.
inline constexpr std::string_view UNPLACED_NOTE =
    "no found folder lies where its parent's entry says, so the volume may have been formatted with another "
    "layout since: where its clusters lie cannot be told";

// A lost set graded as the deep scan grades it: as the ordinary scan grades a deleted set, except that a
// file in pieces whose first cluster is in use now is overwritten, and one not `placed` in today's layout
// is unknown; its notes end with the deep scan's own.
DeletedEntry lost_entry(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
                        const EntrySet& set, const std::string& path, bool placed, Graded& graded);

// The entries of the sets in `found` (sorted by cluster), leaving out what the ordinary scan listed in
// `listed`, in the folders rebuilt from them.
ReaderScan lost_folder_entries(BlockSource& source, const ExfatGeometry& geometry, ByteView bitmap,
                               const std::vector<FoundCluster>& found, const ReaderScan& listed,
                               const CancelFn& cancel);

// "deep-exfat:{file entry offset}:{set checksum}:{first cluster}:{size}": where the set lies and what it
// must still hold there; ":unplaced" follows for a set not placed in today's layout, so that a lookup by
// reference grades it as the pass did.
std::string make_deep_ref(const EntrySet& set, bool placed);

// The exFAT reader of "deep-exfat" references: read_data, peek_data and locate; its scan lists nothing.
const FileSystemParser& deep_parser();

} // namespace quillmere::exfat
