// Where a deleted entry starts. The delete clears the chain, and Windows also clears the upper half of the
// start cluster: on a volume with more than 65535 clusters the low word alone allows several starts, and
// the list is narrowed by what can be proven (still free, a folder's "." entry, a file type's first
// bytes). Without proof the location is unknown and nothing is read.
#include <algorithm>

#include "quillmere/fat32/internal.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t DOT_ENTRY_BYTES = 64;
constexpr std::uint64_t HIGH_SHIFT = 16;

struct Signature {
    std::size_t offset;
    std::string_view bytes;
};

struct SignatureKey {
    std::string_view key;
    std::vector<Signature> alternatives;
};

using namespace std::string_view_literals;

const std::vector<SignatureKey>& signatures() {
    static const std::vector<SignatureKey> table = [] {
        const Signature jpeg{0, "\xFF\xD8\xFF"sv};
        const Signature ftyp{4, "ftyp"sv};
        const Signature riff{0, "RIFF"sv};
        const Signature zip{0, "PK\x03\x04"sv};
        const Signature ole{0, "\xD0\xCF\x11\xE0"sv};
        const Signature exe{0, "MZ"sv};
        return std::vector<SignatureKey>{
            {"JPG", {jpeg}},
            {"JPE", {jpeg}},
            {"PNG", {{0, "\x89PNG"sv}}},
            {"GIF", {{0, "GIF8"sv}}},
            {"BMP", {{0, "BM"sv}}},
            {"TIF", {{0, "II*\x00"sv}, {0, "MM\x00*"sv}}},
            {"WEB", {riff}},
            {"HEI", {ftyp}},
            {"PSD", {{0, "8BPS"sv}}},
            {"PDF", {{0, "%PDF"sv}}},
            {"RTF", {{0, "{\\rtf"sv}}},
            {"DOC", {ole, zip}},
            {"XLS", {ole, zip}},
            {"PPT", {ole, zip}},
            {"MSI", {ole}},
            {"ODT", {zip}},
            {"ODS", {zip}},
            {"ZIP", {zip}},
            {"JAR", {zip}},
            {"APK", {zip}},
            {"EPU", {zip}},
            {"RAR", {{0, "Rar!"sv}}},
            {"7Z", {{0, "7z\xBC\xAF\x27\x1C"sv}}},
            {"GZ", {{0, "\x1F\x8B"sv}}},
            {"MP4", {ftyp}},
            {"MOV", {ftyp, {4, "moov"sv}, {4, "mdat"sv}, {4, "wide"sv}}},
            {"M4A", {ftyp}},
            {"M4V", {ftyp}},
            {"3GP", {ftyp}},
            {"AVI", {riff}},
            {"WAV", {riff}},
            {"MKV", {{0, "\x1A\x45\xDF\xA3"sv}}},
            {"MP3", {{0, "ID3"sv}, {0, "\xFF\xFB"sv}, {0, "\xFF\xF3"sv}, {0, "\xFF\xF2"sv}}},
            {"FLA", {{0, "fLaC"sv}}},
            {"OGG", {{0, "OggS"sv}}},
            {"EXE", {exe}},
            {"DLL", {exe}},
        };
    }();
    return table;
}

const SignatureKey* signature_for(std::string_view extension) {
    const auto& table = signatures();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&](const SignatureKey& key) { return key.key == extension; });
    return found == table.end() ? nullptr : &*found;
}

bool head_matches(const SignatureKey& key, ByteView head) {
    return std::any_of(key.alternatives.begin(), key.alternatives.end(), [&](const Signature& alternative) {
        return bytes_equal(head, alternative.offset, alternative.bytes);
    });
}

std::uint64_t clusters_for(std::uint64_t size, std::uint64_t cluster_size) {
    return size / cluster_size + (size % cluster_size != 0 ? 1 : 0);
}

// True when the run of `count` clusters from `first` lies on the volume.
bool run_in_range(const Fat32Geometry& geometry, std::uint64_t first, std::uint64_t count) {
    return geometry.cluster_in_range(first) && count > 0 && geometry.cluster_in_range(first + count - 1);
}

std::vector<std::byte> cluster_head(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                                    std::size_t bytes) {
    return read_bytes(source, geometry.cluster_offset(cluster), bytes);
}

} // namespace

std::optional<std::vector<std::uint64_t>>
start_candidates(const Fat32Geometry& geometry, std::uint64_t stored, std::uint64_t size, bool is_folder) {
    const std::uint64_t highest = geometry.highest_cluster();
    if (stored > LOW_WORD_MAX || highest <= LOW_WORD_MAX || (size == 0 && !is_folder)) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> possible;
    possible.reserve(static_cast<std::size_t>((highest >> HIGH_SHIFT) + 1));
    for (std::uint64_t high = 0; high <= (highest >> HIGH_SHIFT); ++high) {
        const std::uint64_t value = (high << HIGH_SHIFT) | stored;
        if (geometry.cluster_in_range(value)) {
            possible.push_back(value);
        }
    }
    if (possible.size() == 1 && possible.front() == stored) {
        return std::nullopt;
    }
    const std::uint64_t run = is_folder ? 1 : clusters_for(size, geometry.cluster_size());
    std::vector<std::uint64_t> kept;
    kept.reserve(possible.size());
    for (std::uint64_t value : possible) {
        if (run_in_range(geometry, value, run)) {
            kept.push_back(value);
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    return kept;
}

StartResolution resolve_start(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t stored,
                              std::uint64_t size, bool is_folder, FatCache* cache, const FreeMap* free_map,
                              std::string_view extension, std::vector<std::uint64_t>* by_type) {
    auto candidates = start_candidates(geometry, stored, size, is_folder);
    if (!candidates) {
        return {stored, ""};
    }
    std::vector<std::uint64_t> left;
    for (std::uint64_t cluster : *candidates) {
        const bool free = free_map != nullptr ? map_says_free(*free_map, cluster)
                                              : is_free(source, geometry, cluster, cache);
        if (free) {
            left.push_back(cluster);
        }
    }
    if (is_folder && left.size() > 1) {
        std::erase_if(left, [&](std::uint64_t cluster) { return !names_itself(source, geometry, cluster); });
    }
    if (left.size() == 1) {
        return {left.front(), std::string(NOTE_HIGH_INFERRED)};
    }
    if (left.size() > 1 && !is_folder && signature_for(extension) != nullptr) {
        if (by_type != nullptr) {
            *by_type = std::move(left);
            return {std::nullopt, ""};
        }
        std::vector<std::byte> head;
        return narrow_by_type(left, extension, [&](std::uint64_t cluster) -> std::optional<ByteView> {
            head = cluster_head(source, geometry, cluster, SIGNATURE_BYTES);
            return ByteView(head);
        });
    }
    return {std::nullopt, std::string(NOTE_HIGH_UNKNOWN)};
}

bool fits_signature(std::string_view extension, ByteView head) {
    const SignatureKey* key = signature_for(extension);
    return key != nullptr && head_matches(*key, head);
}

StartResolution narrow_by_type(const std::vector<std::uint64_t>& free_candidates, std::string_view extension,
                               const std::function<std::optional<ByteView>(std::uint64_t)>& first_bytes) {
    const SignatureKey* key = signature_for(extension);
    std::optional<std::uint64_t> found;
    std::size_t kept = 0;
    for (std::uint64_t cluster : free_candidates) {
        const std::optional<ByteView> head = key != nullptr ? first_bytes(cluster) : ByteView{};
        if (!head || head_matches(*key, *head)) {
            found = cluster;
            ++kept;
        }
    }
    if (kept == 1) {
        return {found, std::string(NOTE_HIGH_SIGNATURE)};
    }
    return {std::nullopt, std::string(NOTE_HIGH_UNKNOWN)};
}

bool looks_like_directory(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster) {
    const auto head = cluster_head(source, geometry, cluster, DOT_ENTRY_BYTES);
    return head.size() == DOT_ENTRY_BYTES && bytes_equal(head, 0, ".          ") &&
           (u8(head, 11) & ATTR_DIRECTORY) != 0 && bytes_equal(head, 32, "..         ") &&
           (u8(head, 43) & ATTR_DIRECTORY) != 0;
}

bool names_itself(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster) {
    if (!looks_like_directory(source, geometry, cluster)) {
        return false;
    }
    const auto head = cluster_head(source, geometry, cluster, ENTRY_SIZE);
    return ((std::uint64_t{u16(head, 20)} << HIGH_SHIFT) | u16(head, 26)) == cluster;
}

bool starts_like(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t cluster,
                 std::string_view extension) {
    const SignatureKey* key = signature_for(extension);
    if (key == nullptr) {
        return false;
    }
    return head_matches(*key, cluster_head(source, geometry, cluster, SIGNATURE_BYTES));
}

StatusVerdict entry_status(BlockSource& source, const Fat32Geometry& geometry, std::uint64_t first,
                           std::uint64_t size, FatCache* cache) {
    if (size == 0 || first == 0) {
        return {EntryStatus::unknown, ""};
    }
    const std::uint64_t run = clusters_for(size, geometry.cluster_size());
    if (!run_in_range(geometry, first, run)) {
        return {EntryStatus::unknown, std::string(NOTE_PAST_END)};
    }
    const std::uint64_t free = count_free(source, geometry, first, run, cache);
    std::string note(run > 1 ? NOTE_CONTIGUOUS : "");
    if (free == run) {
        return {EntryStatus::intact, std::move(note)};
    }
    return {free == 0 ? EntryStatus::overwritten : EntryStatus::partly_overwritten, std::move(note)};
}

} // namespace quillmere::fat32
