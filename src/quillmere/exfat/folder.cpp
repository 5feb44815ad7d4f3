// A folder's entry list, read cluster by cluster in order as the decoder asks for entries.
#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat {

namespace {

// A set looks at most 18 entries past its file entry, so two clusters of 512 bytes or more always hold
// every entry the decoder still needs; one more keeps small clusters safe.
constexpr std::size_t CLUSTERS_KEPT = 3;

} // namespace

FolderEntries::FolderEntries(BlockSource& source, const ExfatGeometry& geometry,
                             std::vector<std::uint64_t> clusters)
    : source_(source), geometry_(geometry), clusters_(std::move(clusters)),
      per_cluster_(geometry.cluster_size() / ENTRY_SIZE) {}

bool FolderEntries::load_next() {
    if (end_ || loaded_ >= clusters_.size()) {
        return false;
    }
    const std::size_t position = loaded_++;
    auto bytes =
        read_clipped(source_, geometry_.cluster_offset(clusters_[position]), geometry_.cluster_size());
    // Bytes the source does not hold read as zeros: the folder ends there.
    bytes.resize(static_cast<std::size_t>(geometry_.cluster_size()));
    for (std::size_t at = 0; at < bytes.size(); at += ENTRY_SIZE) {
        if (std::to_integer<std::uint8_t>(bytes[at]) == END_OF_DIRECTORY) {
            end_ = position * per_cluster_ + at / ENTRY_SIZE;
            break;
        }
    }
    kept_.emplace_back(position, std::move(bytes));
    if (kept_.size() > CLUSTERS_KEPT) {
        kept_.pop_front();
    }
    return true;
}

std::optional<FolderItem> FolderEntries::at(std::uint64_t index) {
    const std::uint64_t position = index / per_cluster_;
    while (!end_ && loaded_ <= position) {
        if (!load_next()) {
            break;
        }
    }
    if ((end_ && index >= *end_) || position >= loaded_) {
        return std::nullopt;
    }
    for (const auto& [kept_position, bytes] : kept_) {
        if (kept_position == position) {
            const std::size_t inside = static_cast<std::size_t>(index % per_cluster_) * ENTRY_SIZE;
            return FolderItem{ByteView(bytes).subspan(inside, ENTRY_SIZE),
                              geometry_.cluster_offset(clusters_[position]) + inside};
        }
    }
    // Asked for an entry far behind the decoder: read its cluster again on its own.
    const std::uint64_t inside = (index % per_cluster_) * ENTRY_SIZE;
    const std::uint64_t offset = geometry_.cluster_offset(clusters_[position]) + inside;
    kept_.emplace_front(SIZE_MAX, source_.read_at(offset, ENTRY_SIZE));
    return FolderItem{ByteView(kept_.front().second), offset};
}

std::vector<std::uint64_t> folder_clusters(BlockSource& source, const ExfatGeometry& geometry,
                                           ByteView bitmap, const EntrySet* set) {
    if (set == nullptr) {
        return cluster_chain(source, geometry, geometry.root_cluster, MAX_DIR_CLUSTERS);
    }
    const std::uint64_t cluster_size = geometry.cluster_size();
    const std::uint64_t count =
        std::min(MAX_DIR_CLUSTERS, set->size / cluster_size + (set->size % cluster_size != 0 ? 1 : 0));
    if (count == 0 || !geometry.cluster_in_range(set->first_cluster)) {
        return {};
    }
    std::vector<std::uint64_t> clusters;
    if (set->no_fat_chain) {
        for (std::uint64_t i = 0; i < count && geometry.cluster_in_range(set->first_cluster + i); ++i) {
            clusters.push_back(set->first_cluster + i);
        }
    } else {
        clusters = cluster_chain(source, geometry, set->first_cluster, count);
    }
    if (set->deleted) {
        // A deleted folder's clusters that are in use again hold another folder's or file's bytes now.
        std::erase_if(clusters, [bitmap](std::uint64_t cluster) { return !is_free(bitmap, cluster); });
    }
    return clusters;
}

std::string join_folder(const std::string& path, const std::string& name) {
    return path.ends_with('\\') ? path + name : path + "\\" + name;
}

} // namespace quillmere::exfat
