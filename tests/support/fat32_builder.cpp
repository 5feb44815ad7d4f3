/*
 * Builds a FAT32 volume in memory and hands it out as a block source or a flat image. The boot
 * sector, reserved sectors and allocation table sit in one byte vector, while data clusters live
 * in a map that holds only those written to. Beside the table, the builder keeps its own list of
 * each folder's clusters and a count of its used slots, and entries are placed through these. A
 * folder must therefore be the root or come from make_dir before anything is added to it. A source
 * copies the state, so later changes to the builder don't show in it.
 */
#include "support/fat32_builder.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillmere::fat32::testkit {

namespace {

// 2024-05-01 12:00:00 in DOS form.
constexpr std::uint16_t DOS_DATE = (44U << 9) | (5U << 5) | 1U;
constexpr std::uint16_t DOS_TIME = 12U << 11;

// Serves reads from its own copies of the head and the written clusters; whatever neither of them
// holds reads as zero.
class SparseSource final : public BlockSource {
public:
    SparseSource(Bytes head, std::unordered_map<std::uint64_t, Bytes> data, std::uint64_t data_offset,
                 std::uint64_t cluster_size, std::uint64_t size)
        : head_(std::move(head)), data_(std::move(data)), data_offset_(data_offset),
          cluster_size_(cluster_size), size_(size) {}

    // Going byte by byte lets one read cross the head and several clusters, stored or not, without
    // being split.
    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        check_not_negative(offset, out.size());
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = byte_at(offset + i);
        }
    }
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    [[nodiscard]] std::byte byte_at(std::uint64_t offset) const {
        if (offset >= size_) {
            return std::byte{0};
        }
        if (offset < head_.size()) {
            return head_[offset];
        }
        // Keeps the subtraction below from wrapping around if the head is shorter than the data
        // offset.
        if (offset < data_offset_) {
            return std::byte{0};
        }
        // Data clusters are numbered from 2. With 512-byte clusters, 1300 bytes into the data area
        // gives 1300 / 512 + 2 = cluster 4, at byte 276.
        const std::uint64_t cluster = (offset - data_offset_) / cluster_size_ + 2;
        const auto found = data_.find(cluster);
        if (found == data_.end()) {
            return std::byte{0};
        }
        // The index is in range because write_cluster_bytes sizes each stored cluster to the full
        // cluster size.
        return found->second[(offset - data_offset_) % cluster_size_];
    }

    Bytes head_;
    std::unordered_map<std::uint64_t, Bytes> data_;
    std::uint64_t data_offset_;
    std::uint64_t cluster_size_;
    std::uint64_t size_;
};

} // namespace

Bytes bytes_of(std::string_view text) {
    Bytes bytes(text.size());
    if (!text.empty()) { // an empty vector's data() may be null, which memcpy must not be given
        std::memcpy(bytes.data(), text.data(), text.size());
    }
    return bytes;
}

// Low byte first: 0xAA55 with width 2 is stored as 55 AA. Bits above `width` bytes are dropped,
// and an offset past the end throws std::out_of_range.
void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.at(offset + i) = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

// Copies the characters as given, with no upper-casing and no handling of a dot; text beyond the
// array's length is cut off.
ShortNameBytes short_bytes(std::string_view eleven) {
    ShortNameBytes name{};
    name.fill(' ');
    for (std::size_t i = 0; i < eleven.size() && i < name.size(); ++i) {
        name[i] = static_cast<std::uint8_t>(eleven[i]);
    }
    return name;
}

// The start cluster is split: 0x12345 puts 1 at offset 20 and 0x2345 at offset 26. Fields not set
// here stay zero.
Bytes short_entry(std::string_view name83, std::uint8_t attr, std::uint64_t first_cluster,
                  std::uint64_t size) {
    Bytes entry(ENTRY_SIZE);
    const ShortNameBytes name = short_bytes(name83);
    for (std::size_t i = 0; i < name.size(); ++i) {
        entry[i] = static_cast<std::byte>(name[i]);
    }
    put_le(entry, 11, attr, 1);
    put_le(entry, 20, first_cluster >> 16, 2);
    put_le(entry, 22, DOS_TIME, 2);
    put_le(entry, 24, DOS_DATE, 2);
    put_le(entry, 26, first_cluster & 0xFFFF, 2);
    put_le(entry, 28, size, 4);
    return entry;
}

// Each part carries 13 UTF-16 units. A 20-unit name takes (20 + 12) / 13 = 2 parts: a terminator
// and five 0xFFFF units fill it up to 26. An empty name gives no parts.
std::vector<Bytes> long_name_entries(const std::u16string& name, const ShortNameBytes& name83) {
    constexpr std::size_t UNITS = 13;
    const std::size_t parts = (name.size() + UNITS - 1) / UNITS;
    std::u16string units = name;
    // A name that fills its last part exactly gets neither terminator nor padding.
    if (units.size() % UNITS != 0) {
        units.push_back(u'\0');
        while (units.size() % UNITS != 0) {
            units.push_back(u'\xFFFF');
        }
    }
    // Repeated in each part, this ties the long name to its short entry, so `name83` must be the
    // very name written there.
    const std::uint8_t checksum = lfn_checksum(name83);
    // The units lie in three groups of 5, 6 and 2, which leave room for the attribute, checksum
    // and cluster fields between them.
    constexpr std::size_t OFFSETS[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    std::vector<Bytes> entries;
    // Counts down because the last part comes first on disk; for two parts the sequence bytes are
    // 2 with the last-part mark, then 1.
    for (std::size_t part = parts; part >= 1; --part) {
        Bytes entry(ENTRY_SIZE);
        put_le(entry, 0, part | (part == parts ? LFN_LAST_PART : 0U), 1);
        put_le(entry, 11, ATTR_LONG_NAME, 1);
        put_le(entry, 13, checksum, 1);
        for (std::size_t i = 0; i < UNITS; ++i) {
            put_le(entry, OFFSETS[i], units[(part - 1) * UNITS + i], 2);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

Fat32Builder::Fat32Builder(Options options)
    : cluster_size_(std::uint64_t{options.bytes_per_sector} * options.sectors_per_cluster),
      clusters_(options.clusters) {
    // The table has two entries more than there are clusters, as numbering starts at 2. By default
    // 1002 * 4 = 4008 bytes round up to 8 sectors, so data starts at sector 32 + 8 = 40, byte
    // 20480, and the volume has 1040 sectors.
    const std::uint64_t fat_bytes = (clusters_ + 2) * 4;
    const std::uint64_t fat_sectors = (fat_bytes + options.bytes_per_sector - 1) / options.bytes_per_sector;
    const std::uint64_t first_data_sector = std::uint64_t{options.reserved_sectors} + fat_sectors;
    const std::uint64_t total_sectors = first_data_sector + clusters_ * options.sectors_per_cluster;
    data_offset_ = first_data_sector * options.bytes_per_sector;
    fat_base_ = std::uint64_t{options.reserved_sectors} * options.bytes_per_sector;
    head_.assign(static_cast<std::size_t>(data_offset_), std::byte{0});
    put_le(head_, 0, 0x9058EB, 3);
    std::memcpy(head_.data() + 3, "MSWIN4.1", 8);
    put_le(head_, 11, options.bytes_per_sector, 2);
    put_le(head_, 13, options.sectors_per_cluster, 1);
    put_le(head_, 14, std::uint64_t{options.reserved_sectors}, 2);
    put_le(head_, 16, 1, 1);
    put_le(head_, 21, 0xF8, 1);
    put_le(head_, 32, total_sectors, 4);
    put_le(head_, 36, fat_sectors, 4);
    put_le(head_, 44, 2, 4);
    std::memcpy(head_.data() + 82, "FAT32   ", 8);
    put_le(head_, 510, 0xAA55, 2);
    // Entries 0 and 1 belong to no cluster. Cluster 2 is the root folder, a chain of one to begin
    // with. These calls need head_ and fat_base_ set up first.
    set_fat(0, 0x0FFFFFF8);
    set_fat(1, 0x0FFFFFFF);
    set_fat(2, FAT_END_MIN | 7);
    dirs_[2] = {2};
}

// Writes all 32 bits as given, without keeping the upper four of the old entry. An entry that
// would lie past head_ throws std::out_of_range.
void Fat32Builder::set_fat(std::uint64_t cluster, std::uint32_t value) {
    put_le(head_, static_cast<std::size_t>(fat_base() + cluster * 4), value, 4);
}

// Returns the raw 32 bits; allocate and remove apply FAT_MASK before they judge the value.
std::uint32_t Fat32Builder::fat(std::uint64_t cluster) const {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |=
            std::to_integer<std::uint32_t>(head_.at(static_cast<std::size_t>(fat_base() + cluster * 4 + i)))
            << (8 * i);
    }
    return value;
}

// First fit: a used cluster resets the run. With 5 and 6 free, 7 used and 8 to 10 free, a request
// for 3 is met at cluster 10, so first = 10 + 1 - 3 = 8. Callers here ask for at least one
// cluster. Nothing is written before a run is found, so a throw leaves the table as it was.
std::uint64_t Fat32Builder::allocate(std::uint64_t count, std::uint64_t from) {
    std::uint64_t run = 0;
    for (std::uint64_t cluster = from; cluster < clusters_ + 2; ++cluster) {
        run = (fat(cluster) & FAT_MASK) == 0 ? run + 1 : 0;
        if (run == count) {
            const std::uint64_t first = cluster + 1 - count;
            for (std::uint64_t c = first; c < first + count; ++c) {
                set_fat(c, c + 1 == first + count ? 0x0FFFFFFF : static_cast<std::uint32_t>(c + 1));
            }
            return first;
        }
    }
    throw std::runtime_error("the test volume is full");
}

// Goes by cluster number and doesn't follow the links, so it suits contiguous runs. The data bytes
// stay.
void Fat32Builder::free_chain(std::uint64_t first, std::uint64_t count) {
    for (std::uint64_t c = first; c < first + count; ++c) {
        set_fat(c, 0);
    }
}

// The first write to a cluster creates it zero-filled; later ones keep the bytes outside their
// range. `offset` plus the length must stay within the cluster, as the copy doesn't check.
void Fat32Builder::write_cluster_bytes(std::uint64_t cluster, std::size_t offset, const Bytes& bytes) {
    Bytes& data = data_[cluster];
    data.resize(static_cast<std::size_t>(cluster_size_));
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
}

// With 512-byte clusters, 1300 bytes fill two clusters and the first 276 bytes of a third. The
// table isn't touched; chaining is up to the caller.
void Fat32Builder::write_run(std::uint64_t first, const Bytes& data) {
    for (std::size_t done = 0; done < data.size(); done += cluster_size_) {
        const auto end = std::min(data.size(), done + static_cast<std::size_t>(cluster_size_));
        write_cluster_bytes(first + done / cluster_size_, 0,
                            Bytes(data.begin() + static_cast<std::ptrdiff_t>(done),
                                  data.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

// A cluster never written reads as zeros and isn't added to the map.
Bytes Fat32Builder::cluster_bytes(std::uint64_t cluster) const {
    const auto found = data_.find(cluster);
    return found == data_.end() ? Bytes(static_cast<std::size_t>(cluster_size_)) : found->second;
}

// Claims the next slot. Slots of deleted entries aren't used again, so they stay readable after
// later additions.
std::uint64_t Fat32Builder::next_index(std::uint64_t dir) {
    auto& clusters = dirs_.at(dir);
    std::uint64_t& used = dir_used_[dir];
    const std::uint64_t per_cluster = cluster_size_ / ENTRY_SIZE;
    // With 512-byte clusters a folder holds 16 entries per cluster, so the 17th needs a second
    // one. allocate has already end-marked the new cluster; only the old tail must be linked to
    // it.
    if (used == clusters.size() * per_cluster) {
        const std::uint64_t more = allocate(1);
        set_fat(clusters.back(), static_cast<std::uint32_t>(more));
        clusters.push_back(more);
        write_cluster_bytes(more, 0, {});
    }
    return used++;
}

// Index 35 at 16 entries per cluster lands in the folder's third cluster, slot 3, byte 96. The
// used count doesn't change, so this also overwrites entries in place.
void Fat32Builder::put_entry(std::uint64_t dir, std::uint64_t index, const Bytes& entry) {
    const std::uint64_t per_cluster = cluster_size_ / ENTRY_SIZE;
    const std::uint64_t cluster = dirs_.at(dir).at(static_cast<std::size_t>(index / per_cluster));
    write_cluster_bytes(cluster, static_cast<std::size_t>((index % per_cluster) * ENTRY_SIZE), entry);
}

Bytes Fat32Builder::entry(std::uint64_t dir, std::uint64_t index) const {
    const std::uint64_t per_cluster = cluster_size_ / ENTRY_SIZE;
    const Bytes bytes = cluster_bytes(dirs_.at(dir).at(static_cast<std::size_t>(index / per_cluster)));
    const auto at = static_cast<std::ptrdiff_t>((index % per_cluster) * ENTRY_SIZE);
    return {bytes.begin() + at, bytes.begin() + at + ENTRY_SIZE};
}

std::uint64_t Fat32Builder::append_raw(std::uint64_t dir, const Bytes& entry) {
    const std::uint64_t index = next_index(dir);
    put_entry(dir, index, entry);
    return index;
}

// A cluster given as `at` is taken without a check that it is free. The folder must be in dirs_
// before its first append_raw, which looks it up there.
Placed Fat32Builder::make_dir(std::uint64_t parent, std::string_view name83, const std::u16string& long_name,
                              std::optional<std::uint64_t> at) {
    const std::uint64_t first = at ? *at : allocate(1);
    if (at) {
        set_fat(first, 0x0FFFFFFF);
    }
    dirs_[first] = {first};
    dir_used_[first] = 0;
    write_cluster_bytes(first, 0, {});
    append_raw(first, short_entry(".", ATTR_DIRECTORY, first, 0));
    // By FAT convention a parent that is the root is written as cluster 0, not 2.
    append_raw(first, short_entry("..", ATTR_DIRECTORY, parent == root() ? 0 : parent, 0));
    Placed placed{.dir = parent, .first_cluster = first};
    // The parts go directly before the short entry. With parts at 5 and 6 and the short entry at
    // 7, first_index is 5 and index is 7, the range that remove walks.
    if (!long_name.empty()) {
        bool start = true;
        for (const Bytes& part : long_name_entries(long_name, short_bytes(name83))) {
            const std::uint64_t index = append_raw(parent, part);
            placed.first_index = start ? index : placed.first_index;
            start = false;
        }
    }
    placed.index = append_raw(parent, short_entry(name83, ATTR_DIRECTORY, first, 0));
    placed.first_index = long_name.empty() ? placed.index : placed.first_index;
    return placed;
}

// Empty content takes no cluster: the start cluster stays 0, even when `at` is given, and remove
// then skips the chain.
Placed Fat32Builder::add_file(std::uint64_t dir, std::string_view name83, const Bytes& content,
                              const std::u16string& long_name, std::optional<std::uint64_t> at) {
    const std::uint64_t count = (content.size() + cluster_size_ - 1) / cluster_size_;
    std::uint64_t first = 0;
    if (count > 0) {
        first = at ? *at : allocate(count);
        // allocate links its own run; a run placed by the caller is linked here, over whatever the
        // table held.
        if (at) {
            for (std::uint64_t c = first; c < first + count; ++c) {
                set_fat(c, c + 1 == first + count ? 0x0FFFFFFF : static_cast<std::uint32_t>(c + 1));
            }
        }
        write_run(first, content);
    }
    Placed placed{.dir = dir, .first_cluster = first, .size = content.size()};
    if (!long_name.empty()) {
        bool start = true;
        for (const Bytes& part : long_name_entries(long_name, short_bytes(name83))) {
            const std::uint64_t index = append_raw(dir, part);
            placed.first_index = start ? index : placed.first_index;
            start = false;
        }
    }
    placed.index = append_raw(dir, short_entry(name83, 0x20, first, content.size()));
    placed.first_index = long_name.empty() ? placed.index : placed.first_index;
    return placed;
}

// Only the marks, the table and, for Windows, the high word change. Names, sizes and data clusters
// keep their bytes, and a folder stays known to dirs_.
void Fat32Builder::remove(const Placed& placed, bool windows) {
    for (std::uint64_t index = placed.first_index; index <= placed.index; ++index) {
        Bytes entry = this->entry(placed.dir, index);
        entry[0] = std::byte{DELETED_MARK};
        // Limited to the short entry, because in a long-name part these two bytes belong to the
        // name.
        if (windows && index == placed.index) {
            put_le(entry, 20, 0, 2);
        }
        put_entry(placed.dir, index, entry);
    }
    if (placed.first_cluster != 0) {
        std::uint64_t cluster = placed.first_cluster;
        for (std::uint64_t guard = 0; guard <= clusters_ && cluster >= 2 && cluster < clusters_ + 2;
             ++guard) {
            // The link must be read before the entry is cleared, or the rest of the chain would be
            // lost.
            const std::uint32_t next = fat(cluster) & FAT_MASK;
            set_fat(cluster, 0);
            if (next < 2 || next >= FAT_BAD) {
                break;
            }
            cluster = next;
        }
    }
}

// Refers to the builder's own list, so it grows when the folder does; an unknown folder throws
// std::out_of_range.
const std::vector<std::uint64_t>& Fat32Builder::dir_clusters(std::uint64_t dir) const {
    return dirs_.at(dir);
}

// Changes the stored bytes alone. The builder goes on with the layout worked out in the
// constructor, even if a patched field now says otherwise.
void Fat32Builder::patch_boot(std::size_t offset, std::uint64_t value, std::size_t width) {
    put_le(head_, offset, value, width);
}

// A given size alters what the source reports and where its bytes turn to zero, not the sector
// count in the boot sector.
std::shared_ptr<BlockSource> Fat32Builder::source(std::optional<std::uint64_t> size) const {
    const std::uint64_t full = data_offset_ + clusters_ * cluster_size_;
    return std::make_shared<SparseSource>(head_, data_, data_offset_, cluster_size_, size.value_or(full));
}

// Writes out unwritten clusters as zeros too: the default volume comes to 20480 + 1000 * 512 =
// 532480 bytes.
Bytes Fat32Builder::image() const {
    const auto src = source();
    return src->read_at(0, src->size());
}

} // namespace quillmere::fat32::testkit
