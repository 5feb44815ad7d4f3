// A small writer of FAT32 volumes for tests, the fuzzer's seeds and the benchmark: a boot sector, one
// allocation table, folders with long names, files whose bytes lie in contiguous clusters, and deletes
// done the way mtools (high word kept) or Windows (high word cleared) does them. Data clusters are held
// sparsely, so a volume of a few hundred thousand clusters costs only its table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillmere/fat32.hpp"

namespace quillmere::fat32::testkit {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::string_view text);
void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width);

// "HOLIDAY JPG" style 11-byte names from text (padded with blanks).
ShortNameBytes short_bytes(std::string_view eleven);

// One written short entry and the long-name parts in front of it.
struct Placed {
    std::uint64_t dir = 0;         // the folder's first cluster
    std::uint64_t index = 0;       // the short entry's index in the folder
    std::uint64_t first_index = 0; // index of its first long-name part (= index without a long name)
    std::uint64_t first_cluster = 0;
    std::uint64_t size = 0;
};

class Fat32Builder {
public:
    struct Options {
        std::uint64_t clusters = 1000;
        std::uint16_t bytes_per_sector = 512;
        std::uint8_t sectors_per_cluster = 1;
        std::uint16_t reserved_sectors = 32;
    };

    explicit Fat32Builder(Options options);
    Fat32Builder() : Fat32Builder(Options{}) {}

    [[nodiscard]] std::uint64_t cluster_size() const { return cluster_size_; }
    [[nodiscard]] std::uint64_t root() const { return 2; }
    [[nodiscard]] std::uint64_t total_clusters() const { return clusters_; }

    void set_fat(std::uint64_t cluster, std::uint32_t value);
    [[nodiscard]] std::uint32_t fat(std::uint64_t cluster) const;
    // The first cluster of `count` free clusters in a row (from `from` on), chained and marked used.
    std::uint64_t allocate(std::uint64_t count, std::uint64_t from = 3);
    void free_chain(std::uint64_t first, std::uint64_t count);

    void write_cluster_bytes(std::uint64_t cluster, std::size_t offset, const Bytes& bytes);
    // Writes `data` over consecutive clusters from `first`.
    void write_run(std::uint64_t first, const Bytes& data);
    [[nodiscard]] Bytes cluster_bytes(std::uint64_t cluster) const;

    // A new folder in `parent` with its "." and ".." entries; `name83` is the 11-byte 8.3 form.
    Placed make_dir(std::uint64_t parent, std::string_view name83, const std::u16string& long_name = u"",
                    std::optional<std::uint64_t> at = std::nullopt);
    // A file in `dir` whose content lies in a contiguous run (allocated when `at` is not given).
    Placed add_file(std::uint64_t dir, std::string_view name83, const Bytes& content,
                    const std::u16string& long_name = u"", std::optional<std::uint64_t> at = std::nullopt);
    // Writes 32 raw bytes at the next free index of `dir` (growing it by a cluster when full).
    std::uint64_t append_raw(std::uint64_t dir, const Bytes& entry);
    void put_entry(std::uint64_t dir, std::uint64_t index, const Bytes& entry);
    [[nodiscard]] Bytes entry(std::uint64_t dir, std::uint64_t index) const;

    // Marks the entry and its long-name parts deleted and frees its chain; Windows also clears the upper
    // half of the start cluster.
    void remove(const Placed& placed, bool windows = false);

    // The folder's clusters, in order.
    [[nodiscard]] const std::vector<std::uint64_t>& dir_clusters(std::uint64_t dir) const;

    void patch_boot(std::size_t offset, std::uint64_t value, std::size_t width);

    // A read-only source over a copy of the volume as it is now; `size` cuts it short.
    [[nodiscard]] std::shared_ptr<BlockSource> source(std::optional<std::uint64_t> size = std::nullopt) const;
    // The whole volume as one byte string (for the fuzzer's seeds).
    [[nodiscard]] Bytes image() const;

private:
    std::uint64_t next_index(std::uint64_t dir);
    [[nodiscard]] std::uint64_t fat_base() const { return fat_base_; }

    std::uint64_t cluster_size_;
    std::uint64_t clusters_;
    std::uint64_t data_offset_;
    std::uint64_t fat_base_;
    Bytes head_; // boot sector, reserved sectors and the FAT
    std::unordered_map<std::uint64_t, Bytes> data_;
    std::map<std::uint64_t, std::vector<std::uint64_t>> dirs_;
    std::map<std::uint64_t, std::uint64_t> dir_used_;
};

// A short entry's 32 bytes.
Bytes short_entry(std::string_view name83, std::uint8_t attr, std::uint64_t first_cluster,
                  std::uint64_t size);
// The long-name parts of `name` for the 8.3 name, in disk order (last part first).
std::vector<Bytes> long_name_entries(const std::u16string& name, const ShortNameBytes& name83);

} // namespace quillmere::fat32::testkit
