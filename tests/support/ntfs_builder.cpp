/*
 * Builds NTFS bytes from the inside out. `put_le` places single fields, the attribute functions
 * wrap a value or a run list in a padded header, `build_record` lays finished attributes into a
 * FILE record and protects it, and `VolumeBuilder::image` puts such records on a volume beside the
 * boot sector and the cluster bitmap. The builder's setters only store what they are given; the
 * layout is worked out when `image` runs, which changes no member and so can be called again after
 * further setters.
 */
#include "ntfs_builder.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace quillmere::ntfs::testkit {

namespace {

constexpr std::size_t RECORD_USA_OFFSET = 48;
constexpr std::uint64_t FILETIME_UNIX_OFFSET_US = 11644473600ULL * 1000000ULL;

// Rounds up to a multiple of 8: 26 becomes 32, while 0 and 24 stay as they are.
std::size_t align8(std::size_t value) {
    return (value + 7) / 8 * 8;
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes utf16le(const std::u16string& text) {
    Bytes out;
    for (char16_t unit : text) {
        out.push_back(static_cast<std::byte>(unit & 0xFF));
        out.push_back(static_cast<std::byte>(unit >> 8));
    }
    return out;
}

// The fewest bytes that hold `value` as a signed little-endian number.
std::size_t signed_width(std::int64_t value) {
    // A width of n bytes holds -2^(8n-1) to 2^(8n-1)-1, so 127 and -128 take one byte and 128
    // takes two. The loop stops before 8, where a 64-bit value fits without a test.
    for (std::size_t width = 1; width < 8; ++width) {
        const std::int64_t low = -(std::int64_t{1} << (8 * width - 1));
        const std::int64_t high = (std::int64_t{1} << (8 * width - 1)) - 1;
        if (value >= low && value <= high) {
            return width;
        }
    }
    return 8;
}

// The fewest bytes for an unsigned number, at least one: 0 and 255 take one, 256 takes two. The
// `width < 8` test has to come first, since shifting a 64-bit value by 64 is undefined.
std::size_t unsigned_width(std::uint64_t value) {
    std::size_t width = 1;
    while (width < 8 && (value >> (8 * width)) != 0) {
        ++width;
    }
    return width;
}

} // namespace

Bytes bytes_of(std::string_view text) {
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

// Writes the low `width` bytes of `value`, least significant first, and drops the higher ones, so
// the caller picks a width that holds the number, at most 8. `out` grows when the field ends past
// it, which lets `encode_runs` append fields this way.
void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width) {
    if (out.size() < offset + width) {
        out.resize(offset + width);
    }
    for (std::size_t i = 0; i < width; ++i) {
        out[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

std::uint64_t filetime_of(DateTime when) {
    const auto us = static_cast<std::uint64_t>(when.time_since_epoch().count());
    // Moves the start from 1970 to 1601, then turns microseconds into 100-nanosecond ticks, so the
    // Unix epoch gives 116444736000000000. A date between 1601 and 1970 is negative before the
    // cast, and the unsigned sum wraps back to the right number.
    return (us + FILETIME_UNIX_OFFSET_US) * 10;
}

Bytes boot_sector(const BootFields& fields) {
    Bytes sector(BOOT_SECTOR_BYTES);
    // The field holds 8 bytes: a longer `oem_id` is cut before it can reach the sector size at 11,
    // and a shorter one leaves zeros behind it.
    std::memcpy(sector.data() + 3, fields.oem_id.data(), std::min<std::size_t>(fields.oem_id.size(), 8));
    put_le(sector, 11, fields.bytes_per_sector, 2);
    put_le(sector, 13, fields.sectors_per_cluster, 1);
    put_le(sector, 40, fields.total_sectors, 8);
    put_le(sector, 48, fields.mft_cluster, 8);
    put_le(sector, 64, fields.record_size_byte, 1);
    sector[510] = std::byte{0x55};
    sector[511] = std::byte{0xAA};
    return sector;
}

// All four time fields get the same time, so whichever of them a reader takes gives the same date.
Bytes standard_info_attr(std::uint64_t modified_filetime, std::uint32_t dos_flags) {
    Bytes value(48);
    put_le(value, 0, modified_filetime, 8);
    put_le(value, 8, modified_filetime, 8);
    put_le(value, 16, modified_filetime, 8);
    put_le(value, 24, modified_filetime, 8);
    put_le(value, 32, dos_flags, 4);
    return resident_attr(ATTR_STANDARD_INFORMATION, value);
}

Bytes file_name_attr(std::uint64_t parent, std::uint16_t parent_seq, const std::u16string& name,
                     std::uint8_t name_space, std::uint64_t real_size, std::uint64_t modified_filetime) {
    Bytes value(66);
    put_le(value, 0, (parent & RECORD_NUMBER_MASK) | (std::uint64_t{parent_seq} << 48), 8);
    put_le(value, 8, modified_filetime, 8);
    put_le(value, 16, modified_filetime, 8);
    put_le(value, 40, real_size, 8);
    put_le(value, 48, real_size, 8);
    put_le(value, 64, name.size(), 1);
    put_le(value, 65, name_space, 1);
    append(value, utf16le(name));
    return resident_attr(ATTR_FILE_NAME, value);
}

// Lays out a 24-byte header, the name, then the value, with the value and the end on 8-byte
// boundaries. A 5-byte value without a name lies at 24 in an attribute of 32 bytes; a 4-unit name
// moves the value to 32 and the end to 40.
Bytes resident_attr(std::uint32_t type, const Bytes& value, std::uint16_t flags, const std::u16string& name) {
    const Bytes encoded_name = utf16le(name);
    const std::size_t name_offset = 24;
    const std::size_t value_offset = align8(name_offset + encoded_name.size());
    Bytes attr(align8(value_offset + value.size()));
    put_le(attr, 0, type, 4);
    // The total length includes the padding, because a reader adds it to reach the next attribute.
    // The exact value length goes in at 16.
    put_le(attr, 4, attr.size(), 4);
    put_le(attr, 8, 0, 1);
    put_le(attr, 9, name.size(), 1);
    put_le(attr, 10, name_offset, 2);
    put_le(attr, 12, flags, 2);
    put_le(attr, 16, value.size(), 4);
    put_le(attr, 20, value_offset, 2);
    std::copy(encoded_name.begin(), encoded_name.end(),
              attr.begin() + static_cast<std::ptrdiff_t>(name_offset));
    std::copy(value.begin(), value.end(), attr.begin() + static_cast<std::ptrdiff_t>(value_offset));
    return attr;
}

Bytes resident_data_attr(const Bytes& value, std::uint16_t flags, const std::u16string& name) {
    return resident_attr(ATTR_DATA, value, flags, name);
}

// Follows the plan of `resident_attr` with a 64-byte header and the run list in place of the
// value: 4 run bytes and no name make 72 bytes. `run_bytes` is copied as given and not compared
// with the sizes, so a test can describe a damaged attribute.
Bytes non_resident_attr(const NonResident& spec) {
    const Bytes encoded_name = utf16le(spec.name);
    const std::size_t name_offset = 64;
    const std::size_t runs_offset = align8(name_offset + encoded_name.size());
    Bytes attr(align8(runs_offset + spec.run_bytes.size()));
    put_le(attr, 0, spec.type, 4);
    put_le(attr, 4, attr.size(), 4);
    put_le(attr, 8, 1, 1);
    put_le(attr, 9, spec.name.size(), 1);
    put_le(attr, 10, name_offset, 2);
    put_le(attr, 12, spec.flags, 2);
    put_le(attr, 16, spec.start_vcn, 8);
    put_le(attr, 32, runs_offset, 2);
    put_le(attr, 40, spec.allocated_size.value_or(spec.real_size), 8);
    put_le(attr, 48, spec.real_size, 8);
    put_le(attr, 56, spec.initialized_size.value_or(spec.real_size), 8);
    std::copy(encoded_name.begin(), encoded_name.end(),
              attr.begin() + static_cast<std::ptrdiff_t>(name_offset));
    std::copy(spec.run_bytes.begin(), spec.run_bytes.end(),
              attr.begin() + static_cast<std::ptrdiff_t>(runs_offset));
    return attr;
}

Bytes attribute_list_attr() {
    return resident_attr(ATTR_ATTRIBUTE_LIST, Bytes(32));
}

Bytes attribute_list_attr(const std::vector<ListEntrySpec>& entries) {
    constexpr std::size_t NAME_OFFSET = 26;
    constexpr std::size_t ALIGN = 8;
    Bytes value;
    for (const ListEntrySpec& entry : entries) {
        // The 26 fixed bytes and the name, rounded up to 8: an unnamed entry takes 32 bytes, one
        // with a 4-unit name 40. A reader steps by this length, so it has to include the padding.
        const std::size_t length = (NAME_OFFSET + 2 * entry.name.size() + ALIGN - 1) / ALIGN * ALIGN;
        Bytes one(length);
        put_le(one, 0, entry.type, 4);
        put_le(one, 4, length, 2);
        put_le(one, 6, entry.name.size(), 1);
        put_le(one, 7, NAME_OFFSET, 1);
        put_le(one, 8, entry.start_vcn, 8);
        put_le(one, 16, entry.record | (std::uint64_t{entry.sequence} << 48), 8);
        for (std::size_t i = 0; i < entry.name.size(); ++i) {
            put_le(one, NAME_OFFSET + 2 * i, entry.name[i], 2);
        }
        value.insert(value.end(), one.begin(), one.end());
    }
    return resident_attr(ATTR_ATTRIBUTE_LIST, value);
}

// Each run becomes a header byte, its length, then the distance from the previous run's cluster.
// 16 clusters at 16 and 300 clusters at 10 give 11 10 10, then 12 2C 01 FA, then the closing 00:
// 300 needs two bytes and the second distance is -6.
Bytes encode_runs(const std::vector<DataRun>& runs) {
    Bytes out;
    std::int64_t previous = 0;
    for (const DataRun& run : runs) {
        const std::size_t length_width = unsigned_width(run.length);
        std::size_t offset_width = 0;
        std::int64_t delta = 0;
        // A run without a cluster is a hole: its offset width stays 0, no distance is written and
        // `previous` is kept, so the next run counts from the last real one. A real run at
        // distance 0 still gets one byte, which keeps it apart from a hole.
        if (run.lcn) {
            delta = static_cast<std::int64_t>(*run.lcn) - previous;
            offset_width = signed_width(delta);
            previous = static_cast<std::int64_t>(*run.lcn);
        }
        const std::size_t at = out.size();
        out.push_back(static_cast<std::byte>(length_width | (offset_width << 4)));
        put_le(out, at + 1, run.length, length_width);
        if (offset_width > 0) {
            put_le(out, at + 1 + length_width, static_cast<std::uint64_t>(delta), offset_width);
        }
    }
    out.push_back(std::byte{0});
    return out;
}

Bytes build_record(const RecordSpec& spec) {
    // With the default sizes there are 2 blocks, so the array has 3 entries: the update sequence
    // number and a saved tail for each block. It runs from 48 to 54, and the first attribute
    // starts at 56. `record_size` has to be a multiple of `block_size`, or the rest gets no tail.
    const std::size_t blocks = spec.record_size / spec.block_size;
    const std::size_t count = blocks + 1;
    Bytes record(spec.record_size);
    std::memcpy(record.data(), "FILE", 4);
    put_le(record, 4, RECORD_USA_OFFSET, 2);
    put_le(record, 6, count, 2);
    put_le(record, 16, spec.sequence, 2);
    put_le(record, 18, 1, 2);
    const std::size_t first_attribute = align8(RECORD_USA_OFFSET + 2 * count);
    put_le(record, 20, first_attribute, 2);
    put_le(record, 22, spec.flags, 2);
    put_le(record, 28, spec.record_size, 4);
    put_le(record, 32, spec.base_record, 8);
    std::size_t position = first_attribute;
    for (const Bytes& attribute : spec.attributes) {
        // The 8 bytes kept free are the end marker and the four bytes after it, which the used
        // size at 24 counts too. Attributes that need more throw here instead of running past the
        // record.
        if (position + attribute.size() + 8 > spec.record_size) {
            throw std::length_error("attributes do not fit in the record");
        }
        std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<std::ptrdiff_t>(position));
        position += attribute.size();
    }
    put_le(record, position, ATTR_END, 4);
    put_le(record, 24, position + 8, 4);
    // Protect: save each block's tail in the array and stamp the update sequence number over it.
    put_le(record, RECORD_USA_OFFSET, spec.update_sequence, 2);
    for (std::size_t block = 0; block < blocks; ++block) {
        // In a 1024-byte record the tails lie at 510 and 1022 and are saved at 50 and 52. This has
        // to be the last step: a field written across a tail afterwards would overwrite the number
        // stamped there.
        const std::size_t tail = (block + 1) * spec.block_size - 2;
        record[RECORD_USA_OFFSET + 2 + 2 * block] = record[tail];
        record[RECORD_USA_OFFSET + 3 + 2 * block] = record[tail + 1];
        put_le(record, tail, spec.update_sequence, 2);
    }
    return record;
}

Bytes file_record(const FileSpec& spec, std::size_t record_size) {
    RecordSpec record;
    record.sequence = spec.sequence;
    record.flags = static_cast<std::uint16_t>((spec.in_use ? RECORD_FLAG_IN_USE : 0) |
                                              (spec.directory ? RECORD_FLAG_DIRECTORY : 0));
    record.record_size = record_size;
    record.attributes.push_back(standard_info_attr(spec.modified_filetime));
    std::uint64_t size = 0;
    record.attributes.push_back(file_name_attr(spec.parent, spec.parent_seq, spec.name, NAMESPACE_WIN32, size,
                                               spec.modified_filetime));
    if (spec.data_attr) {
        record.attributes.push_back(*spec.data_attr);
    }
    for (const Bytes& extra : spec.extra_attributes) {
        record.attributes.push_back(extra);
    }
    return build_record(record);
}

VolumeBuilder::VolumeBuilder(VolumeLayout layout)
    : layout_(layout), allocated_(static_cast<std::size_t>(layout.total_clusters), false) {}

// A second call for the same number replaces the first. Setting `RECORD_MFT` or `RECORD_BITMAP`
// keeps `image` from building that record, and then `add_mft_attribute` or `set_bitmap_record` has
// no effect.
void VolumeBuilder::set_record(std::uint64_t number, Bytes record) {
    records_[number] = std::move(record);
}

// The clusters are not marked as in use; that takes a `set_allocated` call.
void VolumeBuilder::write_clusters(std::uint64_t lcn, const Bytes& bytes) {
    clusters_[lcn] = bytes;
}

void VolumeBuilder::set_allocated(std::uint64_t first, std::uint64_t count, bool in_use) {
    for (std::uint64_t cluster = first; cluster < first + count && cluster < allocated_.size(); ++cluster) {
        allocated_[static_cast<std::size_t>(cluster)] = in_use;
    }
}

// The runs also decide where `image` places the records, even when record 0 itself was given to
// `set_record`.
void VolumeBuilder::set_mft_runs(std::vector<DataRun> runs, std::uint64_t real_size) {
    mft_runs_ = std::move(runs);
    mft_real_size_ = real_size;
}

void VolumeBuilder::add_mft_attribute(Bytes attribute) {
    mft_attributes_.push_back(std::move(attribute));
}

void VolumeBuilder::set_bitmap_record(Bytes record) {
    bitmap_record_ = std::move(record);
}

Bytes VolumeBuilder::image() const {
    const VolumeLayout& l = layout_;
    const std::uint64_t mft_bytes = l.mft_records * l.record_size;
    const std::uint64_t mft_clusters = (mft_bytes + l.cluster_size - 1) / l.cluster_size;
    const std::uint64_t bitmap_bytes = (l.total_clusters + 7) / 8;
    const std::uint64_t bitmap_clusters = (bitmap_bytes + l.cluster_size - 1) / l.cluster_size;

    std::vector<DataRun> mft_runs = mft_runs_.value_or(std::vector<DataRun>{{l.mft_cluster, mft_clusters}});
    const std::uint64_t mft_size = mft_runs_ ? mft_real_size_ : mft_bytes;

    // A copy, so the marks below do not change what `set_allocated` stored. They come after it and
    // win: the boot cluster, the bitmap and the table are in use even if a test freed them.
    std::vector<bool> allocated = allocated_;
    const auto mark = [&allocated](std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t c = first; c < first + count && c < allocated.size(); ++c) {
            allocated[static_cast<std::size_t>(c)] = true;
        }
    };
    mark(0, 1);
    mark(l.bitmap_cluster, bitmap_clusters);
    for (const DataRun& run : mft_runs) {
        if (run.lcn) {
            mark(*run.lcn, run.length);
        }
    }

    // The image ends after the last byte that something needs, not at the end of the volume: the
    // default layout gives 32 clusters, or 131072 bytes, for a volume of 1024 clusters.
    std::uint64_t end = (l.mft_cluster + mft_clusters) * l.cluster_size;
    for (const DataRun& run : mft_runs) {
        if (run.lcn) {
            // A run that passes the end of the volume is cut there, so it does not stretch the
            // image beyond it.
            end = std::max(end, std::min(*run.lcn + run.length, l.total_clusters) * l.cluster_size);
        }
    }
    end = std::max(end, (l.bitmap_cluster + bitmap_clusters) * l.cluster_size);
    for (const auto& [lcn, bytes] : clusters_) {
        end = std::max<std::uint64_t>(end, lcn * l.cluster_size + bytes.size());
    }
    Bytes image(static_cast<std::size_t>(end));

    BootFields boot;
    boot.bytes_per_sector = 512;
    boot.sectors_per_cluster = static_cast<std::uint8_t>(l.cluster_size / 512);
    boot.total_sectors = l.total_clusters * boot.sectors_per_cluster;
    boot.mft_cluster = l.mft_cluster;
    std::uint8_t record_byte = 0;
    // The size is stored as a negative power of two, 256 minus the exponent: 1024 is 2^10, so the
    // byte is 246, or 0xF6. The loop covers the powers of two from 256 bytes to 64 KiB.
    for (unsigned exponent = 8; exponent <= 16; ++exponent) {
        if ((std::size_t{1} << exponent) == l.record_size) {
            record_byte = static_cast<std::uint8_t>(256 - exponent);
        }
    }
    boot.record_size_byte = record_byte;
    const Bytes sector = boot_sector(boot);
    std::copy(sector.begin(), sector.end(), image.begin());

    // The copy order settles overlaps: clusters set by a test go over the boot sector, and the
    // bitmap and then the records go over those clusters.
    for (const auto& [lcn, bytes] : clusters_) {
        std::copy(bytes.begin(), bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(lcn * l.cluster_size));
    }

    Bytes bitmap(static_cast<std::size_t>(bitmap_bytes));
    for (std::size_t c = 0; c < allocated.size(); ++c) {
        if (allocated[c]) {
            // One bit for each cluster, lowest bit first: cluster 10 is bit 2 of byte 1.
            bitmap[c / 8] |= static_cast<std::byte>(1U << (c % 8));
        }
    }
    std::copy(bitmap.begin(), bitmap.end(),
              image.begin() + static_cast<std::ptrdiff_t>(l.bitmap_cluster * l.cluster_size));

    std::map<std::uint64_t, Bytes> records = records_;
    if (!records.contains(RECORD_MFT)) {
        RecordSpec mft;
        mft.record_size = l.record_size;
        mft.attributes.push_back(file_name_attr(RECORD_ROOT, RECORD_ROOT, u"$MFT"));
        for (const Bytes& extra : mft_attributes_) {
            mft.attributes.push_back(extra);
        }
        mft.attributes.push_back(non_resident_attr(NonResident{.run_bytes = encode_runs(mft_runs),
                                                               .real_size = mft_size,
                                                               .initialized_size = mft_initialized_size_}));
        records[RECORD_MFT] = build_record(mft);
    }
    if (!records.contains(RECORD_BITMAP)) {
        RecordSpec bitmap_record;
        bitmap_record.record_size = l.record_size;
        bitmap_record.attributes.push_back(file_name_attr(RECORD_ROOT, RECORD_ROOT, u"$Bitmap"));
        bitmap_record.attributes.push_back(
            non_resident_attr(NonResident{.run_bytes = encode_runs({{l.bitmap_cluster, bitmap_clusters}}),
                                          .real_size = bitmap_bytes,
                                          .allocated_size = bitmap_clusters * l.cluster_size}));
        // A replacement changes the record alone; the bitmap's own bytes are already in place at
        // `bitmap_cluster`.
        records[RECORD_BITMAP] = bitmap_record_.value_or(build_record(bitmap_record));
    }
    // Records go where the table's runs put them.
    for (const auto& [number, bytes] : records) {
        // The record's offset in the table is matched to the run that covers it. With 4096-byte
        // clusters, 1024-byte records and runs of 4 clusters at 16 and at 40, record 20 has offset
        // 20480; the first run covers 16384 bytes, so the record lands 4096 bytes into the second,
        // at 167936.
        std::uint64_t virtual_offset = number * l.record_size;
        std::uint64_t run_start = 0;
        for (const DataRun& run : mft_runs) {
            const std::uint64_t run_bytes = run.length * l.cluster_size;
            if (virtual_offset < run_start + run_bytes && run.lcn) {
                const std::uint64_t at = *run.lcn * l.cluster_size + (virtual_offset - run_start);
                // A record that would end past the image is left out, as is one whose offset lies
                // beyond the last run.
                if (at + bytes.size() <= image.size()) {
                    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            }
            run_start += run_bytes;
        }
    }
    return image;
}

// Builds a new image on each call, so a source handed out earlier does not see later changes to
// the builder.
std::shared_ptr<BytesSource> VolumeBuilder::source() const {
    return std::make_shared<BytesSource>(image());
}

} // namespace quillmere::ntfs::testkit
