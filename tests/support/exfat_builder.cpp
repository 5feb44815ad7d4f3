/*
 * Builds a small exFAT volume in a byte vector. The constructor sizes the image, writes the boot
 * fields, and puts the allocation bitmap and an empty root folder in the first clusters. After
 * that, callers add entry sets, file data, FAT links and bitmap bits separately: none of these
 * steps implies another, so a test can make them disagree. All of them find their place through
 * the geometry the constructor stored.
 */
#include "support/exfat_builder.hpp"

#include <stdexcept>

#include "quillmere/exfat/internal.hpp"

namespace quillmere::exfat::testkit {

namespace {

std::size_t at(std::uint64_t offset) {
    return static_cast<std::size_t>(offset);
}

} // namespace

// Writes the low `width` bytes of `value`, lowest first: 0xAA55 with width 2 becomes 55 AA. Higher
// bytes are dropped, `width` must not exceed 8, and a write past the end throws.
void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.at(offset + i) = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

// Seconds are stored in steps of two, so 59 becomes 29 and reads back as 58. The year must be 1980
// or later. 2025-04-15 13:32:00 packs to 0x5A8F6C00.
std::uint32_t timestamp(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                        unsigned second) {
    return (static_cast<std::uint32_t>(year - 1980) << 25U) | (month << 21U) | (day << 16U) | (hour << 11U) |
           (minute << 5U) | (second / 2);
}

VolumeBuilder::VolumeBuilder(Layout layout) {
    const std::uint64_t sector = std::uint64_t{1} << layout.sector_shift;
    const std::uint64_t cluster = sector << layout.cluster_shift;
    const std::uint64_t fat_bytes = (std::uint64_t{layout.cluster_count} + 2) * 4;
    const std::uint64_t fat_sectors = (fat_bytes + sector - 1) / sector;
    // The heap starts at the first cluster boundary after the FAT. With the default layout the FAT
    // takes 1032 bytes, or 3 sectors, and ends at sector 11, so the heap begins at sector 16.
    const std::uint64_t heap_sector =
        ((layout.fat_sector + fat_sectors) * sector + cluster - 1) / cluster * (cluster / sector);
    const std::uint64_t total = heap_sector * sector + layout.cluster_count * cluster;
    image_.assign(at(total), std::byte{0});

    put_le(image_, 3, 0x2020205441465845ULL, 8); // "EXFAT   "
    put_le(image_, 72, total / sector, 8);
    put_le(image_, 80, layout.fat_sector, 4);
    put_le(image_, 84, fat_sectors, 4);
    put_le(image_, 88, heap_sector, 4);
    put_le(image_, 92, layout.cluster_count, 4);
    put_le(image_, 108, layout.sector_shift, 1);
    put_le(image_, 109, layout.cluster_shift, 1);
    put_le(image_, 510, 0xAA55, 2);

    // Must be filled before the calls below, which turn cluster numbers into image offsets with
    // it.
    geometry_.bytes_per_sector = sector;
    geometry_.sectors_per_cluster = std::uint64_t{1} << layout.cluster_shift;
    geometry_.fat_offset = layout.fat_sector * sector;
    geometry_.fat_length = fat_sectors * sector;
    geometry_.heap_offset = heap_sector * sector;
    geometry_.cluster_count = layout.cluster_count;
    geometry_.volume_size = total;

    // The bitmap in the first clusters, then the root folder.
    const std::uint64_t bitmap_bytes = (layout.cluster_count + 7) / 8;
    const auto bitmap_clusters = static_cast<std::uint32_t>((bitmap_bytes + cluster - 1) / cluster);
    // 256 clusters need a 32-byte bitmap, which fits in cluster 2, so the root folder lands in
    // cluster 3.
    root_ = bitmap_cluster_ + bitmap_clusters;
    put_le(image_, 96, root_, 4);
    geometry_.root_cluster = root_;
    set_fat(0, 0xFFFFFFF8);
    set_fat(1, 0xFFFFFFFF);
    std::vector<std::uint32_t> bitmap_chain;
    for (std::uint32_t i = 0; i < bitmap_clusters; ++i) {
        bitmap_chain.push_back(bitmap_cluster_ + i);
    }
    chain(bitmap_chain);
    set_used(bitmap_cluster_, bitmap_clusters);
    chain({root_});
    set_used(root_);
    // The root is still all zeros here, so this entry, which tells a reader where the bitmap lies,
    // takes its first slot.
    Bytes entry(ENTRY_SIZE);
    put_le(entry, 0, TYPE_BITMAP, 1);
    put_le(entry, 20, bitmap_cluster_, 4);
    put_le(entry, 24, bitmap_bytes, 8);
    add_raw(root_, entry);
}

void VolumeBuilder::set_used(std::uint32_t first, std::uint32_t count, bool used) {
    for (std::uint32_t c = first; c < first + count; ++c) {
        // Cluster numbers start at 2, so cluster 10 is bit 8: the lowest bit of the bitmap's
        // second byte.
        const std::uint64_t bit = c - 2;
        auto& byte = image_.at(at(geometry_.cluster_offset(bitmap_cluster_) + bit / 8));
        const auto mask = static_cast<std::byte>(1U << (bit % 8));
        byte = used ? (byte | mask) : (byte & ~mask);
    }
}

void VolumeBuilder::set_fat(std::uint32_t cluster, std::uint32_t value) {
    put_le(image_, at(geometry_.fat_offset + std::uint64_t{cluster} * 4), value, 4);
}

void VolumeBuilder::chain(const std::vector<std::uint32_t>& clusters) {
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        // For clusters 5, 6, 9 this writes 5 to 6, 6 to 9, and the end mark at 9. The bitmap is
        // left alone.
        set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : FAT_END);
    }
}

void VolumeBuilder::write_clusters(std::uint32_t cluster, const Bytes& data) {
    const std::uint64_t start = geometry_.cluster_offset(cluster);
    // The copy below checks no bounds itself. Data longer than a cluster simply runs on into the
    // following ones.
    if (start + data.size() > image_.size()) {
        throw std::out_of_range("data runs past the end of the test volume");
    }
    std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(start));
}

std::uint64_t VolumeBuilder::next_slot(std::uint32_t folder_cluster) {
    std::uint64_t offset = geometry_.cluster_offset(folder_cluster);
    // A zero type byte marks the end of the folder. Deleted entries keep a nonzero type, so they
    // are stepped over and not reused. The walk goes straight on past a cluster's end without
    // consulting the FAT.
    while (std::to_integer<std::uint8_t>(image_.at(at(offset))) != 0) {
        offset += ENTRY_SIZE;
    }
    return offset;
}

std::uint64_t VolumeBuilder::add_raw(std::uint32_t folder_cluster, const Bytes& entries) {
    const std::uint64_t offset = next_slot(folder_cluster);
    std::copy(entries.begin(), entries.end(), image_.begin() + static_cast<std::ptrdiff_t>(offset));
    return offset;
}

Written VolumeBuilder::add_set(std::uint32_t folder_cluster, const SetSpec& spec) {
    const Bytes entries = set_entries(spec);
    const std::uint64_t offset = add_raw(folder_cluster, entries);
    return Written{offset, offset + ENTRY_SIZE, entries.size() / ENTRY_SIZE};
}

Bytes set_entries(const SetSpec& spec) {
    // Rounded up: with 15 units to an entry, a 20-unit name takes two name entries and the set has
    // four.
    const std::size_t names = (spec.name.size() + NAME_UNITS - 1) / NAME_UNITS;
    Bytes set((2 + names) * ENTRY_SIZE);
    put_le(set, 0, 0x85, 1);
    put_le(set, 1, 1 + names, 1);
    put_le(set, 4, spec.is_dir ? ATTR_DIRECTORY : 0x20, 2);
    put_le(set, 8, spec.modified, 4);
    put_le(set, 12, spec.modified, 4);
    put_le(set, 16, spec.modified, 4);
    put_le(set, 21, spec.ten_ms, 1);
    put_le(set, 23, spec.utc_offset, 1);
    put_le(set, 32, 0xC0, 1);
    put_le(set, 33, 0x01 | (spec.no_fat_chain ? FLAG_NO_FAT_CHAIN : 0), 1);
    // A given `name_length` changes only this field; the name entries still hold the full name.
    put_le(set, 35, spec.name_length < 0 ? spec.name.size() : static_cast<std::size_t>(spec.name_length), 1);
    put_le(set, 40, spec.size, 8);
    put_le(set, 52, spec.first_cluster, 4);
    put_le(set, 56, spec.size, 8);
    for (std::size_t i = 0; i < spec.name.size(); ++i) {
        const std::size_t entry = 2 + i / NAME_UNITS;
        if (i % NAME_UNITS == 0) {
            put_le(set, entry * ENTRY_SIZE, 0xC1, 1);
        }
        put_le(set, entry * ENTRY_SIZE + 2 + 2 * (i % NAME_UNITS), spec.name[i], 2);
    }
    // Taken once every other field is in place, and before the in-use bits are cleared, so a
    // deleted set keeps the checksum it had while live.
    put_le(set, 2, set_checksum(set, false), 2);
    if (spec.deleted) {
        for (std::size_t entry = 0; entry < set.size(); entry += ENTRY_SIZE) {
            // Clears the top bit of the type byte only: 0x85 becomes 0x05, 0xC0 becomes 0x40 and
            // 0xC1 becomes 0x41.
            set[entry] &= std::byte{0x7F};
        }
    }
    return set;
}

std::shared_ptr<BytesSource> VolumeBuilder::source() const {
    return std::make_shared<BytesSource>(image_);
}

} // namespace quillmere::exfat::testkit
