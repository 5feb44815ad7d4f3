// A small writer of exFAT volumes for tests, fuzz seeds and benchmarks: a boot sector, the FAT, the
// allocation bitmap, folders with entry sets (live or deleted) and file bytes, held in memory. It writes
// only what the reader looks at, the set checksums included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quillmere/exfat.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::exfat::testkit {

using Bytes = std::vector<std::byte>;

void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width);

struct Layout {
    unsigned sector_shift = 9;
    unsigned cluster_shift = 3; // 4096-byte clusters of 512-byte sectors
    std::uint32_t cluster_count = 256;
    // Where the FAT begins; from 24 on, the main and the backup boot region fit before it.
    std::uint64_t fat_sector = 8;
};

// One entry set to write. The set is written whole; `deleted` clears the in-use bit of every entry.
struct SetSpec {
    std::u16string name;
    bool is_dir = false;
    bool deleted = false;
    std::uint32_t first_cluster = 0;
    std::uint64_t size = 0;
    bool no_fat_chain = true;
    std::uint32_t modified = 0x5A8F6C00; // 2025-04-15 13:32:00
    std::uint8_t ten_ms = 0;
    std::uint8_t utc_offset = 0x80; // UTC
    // Name length stored in the stream entry; default: the name's length.
    int name_length = -1;
};

// Where a written set lies.
struct Written {
    std::uint64_t primary_offset = 0;
    std::uint64_t stream_offset = 0;
    std::size_t entries = 0;
};

class VolumeBuilder {
public:
    explicit VolumeBuilder(Layout layout = {});

    [[nodiscard]] const ExfatGeometry& geometry() const { return geometry_; }
    [[nodiscard]] std::uint64_t cluster_size() const { return geometry_.cluster_size(); }
    [[nodiscard]] std::uint32_t root() const { return root_; }
    Bytes& image() { return image_; }

    // Marks clusters in use or free in the bitmap.
    void set_used(std::uint32_t first, std::uint32_t count = 1, bool used = true);
    void set_fat(std::uint32_t cluster, std::uint32_t value);
    // Links the clusters through the FAT, the last one ending with FAT_END.
    void chain(const std::vector<std::uint32_t>& clusters);

    // Writes `data` from the start of `cluster` on.
    void write_clusters(std::uint32_t cluster, const Bytes& data);

    // Appends a set at the end of the folder whose entries start at `folder_cluster` (one cluster,
    // or a run of `folder_clusters` clusters written in one piece).
    Written add_set(std::uint32_t folder_cluster, const SetSpec& spec);
    // Appends raw 32-byte entries to the folder.
    std::uint64_t add_raw(std::uint32_t folder_cluster, const Bytes& entries);

    // The position of the next free slot of the folder, as a volume offset.
    std::uint64_t next_slot(std::uint32_t folder_cluster);

    std::shared_ptr<BytesSource> source() const;

private:
    ExfatGeometry geometry_;
    std::uint32_t bitmap_cluster_ = 2;
    std::uint32_t root_ = 0;
    Bytes image_;
};

// The 32-byte entries of a set, as written by `add_set` (checksum included).
Bytes set_entries(const SetSpec& spec);

// The packed timestamp of a calendar time.
std::uint32_t timestamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second);

} // namespace quillmere::exfat::testkit
