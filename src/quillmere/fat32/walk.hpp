// The state of one scan's directory walk; private to the reader and its tests.
#pragma once

#include <unordered_set>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

// How many clusters a folder may span: the largest folder FAT32 allows.
std::uint64_t directory_cluster_limit(const Fat32Geometry& geometry);

struct Walk {
    BlockSource& src;
    Fat32Geometry geo;
    ProgressFn progress;
    CancelFn cancel;
    FatCache cache;
    std::vector<DeletedEntry> entries;
    ScanStats stats;
    std::unordered_set<std::uint64_t> visited;
    bool cancelled = false;
    std::optional<FreeMap> free_map;
    bool free_map_failed = false;

    // Counts one directory entry; every 256 reports progress and asks whether to stop.
    void tick();
    void walk_directory(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth);

private:
    bool free(std::uint64_t cluster);
    std::vector<std::uint64_t> directory_clusters(std::uint64_t first, bool deleted);
    bool can_descend(const Slot& slot, bool inside_deleted);
    void resolve_slot(Slot& slot);
    void add_deleted(const Slot& slot, std::uint64_t folder_first, const std::string& path,
                     bool folder_deleted);
    void walk_entries(std::uint64_t first, const std::string& path, bool deleted, std::size_t depth);
};

} // namespace quillmere::fat32
