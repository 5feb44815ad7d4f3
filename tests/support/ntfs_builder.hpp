// A small writer of NTFS structures for tests and benchmarks: boot sectors, FILE records with their
// update sequence arrays, attributes, data runs, and whole volumes with an MFT and a cluster bitmap, held
// in memory. It writes only what the reader looks at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/ntfs.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::ntfs::testkit {

using Bytes = std::vector<std::byte>;

Bytes bytes_of(std::string_view text);
void put_le(Bytes& out, std::size_t offset, std::uint64_t value, std::size_t width);

// FILETIME of a date-time (100-nanosecond ticks since 1601).
std::uint64_t filetime_of(DateTime when);

struct BootFields {
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 8;
    std::uint64_t total_sectors = 8192;
    std::uint64_t mft_cluster = 16;
    std::uint8_t record_size_byte = 0xF6; // 1024-byte records
    std::string oem_id = "NTFS    ";
};
Bytes boot_sector(const BootFields& fields);

// ---------------------------------------------------------------------------------------------------------
// Attributes, each a complete attribute with its header.

Bytes standard_info_attr(std::uint64_t modified_filetime, std::uint32_t dos_flags = 0);
Bytes file_name_attr(std::uint64_t parent, std::uint16_t parent_seq, const std::u16string& name,
                     std::uint8_t name_space = NAMESPACE_WIN32, std::uint64_t real_size = 0,
                     std::uint64_t modified_filetime = 0);
Bytes resident_attr(std::uint32_t type, const Bytes& value, std::uint16_t flags = 0,
                    const std::u16string& name = u"");
Bytes resident_data_attr(const Bytes& value, std::uint16_t flags = 0, const std::u16string& name = u"");

struct NonResident {
    std::uint32_t type = ATTR_DATA;
    Bytes run_bytes; // as stored, including the closing 0
    std::uint64_t real_size = 0;
    std::optional<std::uint64_t> allocated_size;   // default: the real size
    std::optional<std::uint64_t> initialized_size; // default: the real size
    std::uint16_t flags = 0;
    std::uint64_t start_vcn = 0;
    std::u16string name;
};
Bytes non_resident_attr(const NonResident& spec);
Bytes attribute_list_attr();

// One entry of an attribute list: attribute `type` (its piece from `start_vcn`) lies in record `record`,
// which carries sequence number `sequence`.
struct ListEntrySpec {
    std::uint32_t type = ATTR_DATA;
    std::uint64_t start_vcn = 0;
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
    std::u16string name; // a named stream's piece
};
Bytes attribute_list_attr(const std::vector<ListEntrySpec>& entries);

// The run list of `runs` with minimal field widths, closed by a 0 byte.
Bytes encode_runs(const std::vector<DataRun>& runs);

// ---------------------------------------------------------------------------------------------------------
// Records.

struct RecordSpec {
    std::uint16_t sequence = 1;
    std::uint16_t flags = RECORD_FLAG_IN_USE;
    std::uint64_t base_record = 0; // an extension record's base: record number, sequence in the top 16 bits
    std::vector<Bytes> attributes;
    std::size_t record_size = 1024;
    std::size_t block_size = 512;
    std::uint16_t update_sequence = 0x0A0B;
};

// A protected record as it lies on disk: every block's tail carries the update sequence number.
Bytes build_record(const RecordSpec& spec);

// A deleted or live file or folder record with the usual attributes.
struct FileSpec {
    std::u16string name = u"file.txt";
    std::uint64_t parent = RECORD_ROOT;
    std::uint16_t parent_seq = RECORD_ROOT;
    std::uint16_t sequence = 2;
    bool in_use = false;
    bool directory = false;
    std::uint64_t modified_filetime = 0;
    std::optional<Bytes> data_attr; // a complete $DATA attribute, or none
    std::vector<Bytes> extra_attributes;
};
Bytes file_record(const FileSpec& spec, std::size_t record_size = 1024);

// ---------------------------------------------------------------------------------------------------------
// Volumes.

struct VolumeLayout {
    std::uint64_t cluster_size = 4096;
    std::uint64_t total_clusters = 1024;
    std::size_t record_size = 1024;
    std::uint64_t mft_cluster = 16;
    std::uint64_t mft_records = 64;
    std::uint64_t bitmap_cluster = 8;
};

// A volume with records 0 ($MFT) and 6 ($Bitmap) filled in by `image`, the other records as set.
class VolumeBuilder {
public:
    explicit VolumeBuilder(VolumeLayout layout = {});

    const VolumeLayout& layout() const { return layout_; }

    // Places record bytes as they lie on disk (already protected) in slot `number`.
    void set_record(std::uint64_t number, Bytes record);
    void write_clusters(std::uint64_t lcn, const Bytes& bytes);
    void set_allocated(std::uint64_t first, std::uint64_t count, bool in_use = true);

    // Overrides of record 0: the table's runs and size, and extra attributes (an attribute list).
    void set_mft_runs(std::vector<DataRun> runs, std::uint64_t real_size);
    // How far the table was initialised (by default all of it).
    void set_mft_initialized_size(std::uint64_t bytes) { mft_initialized_size_ = bytes; }
    void add_mft_attribute(Bytes attribute);
    // Replaces the $Bitmap record that `image` would write.
    void set_bitmap_record(Bytes record);

    Bytes image() const;
    std::shared_ptr<BytesSource> source() const;

private:
    VolumeLayout layout_;
    std::map<std::uint64_t, Bytes> records_;
    std::map<std::uint64_t, Bytes> clusters_;
    std::vector<bool> allocated_;
    std::optional<std::vector<DataRun>> mft_runs_;
    std::uint64_t mft_real_size_ = 0;
    std::optional<std::uint64_t> mft_initialized_size_;
    std::vector<Bytes> mft_attributes_;
    std::optional<Bytes> bitmap_record_;
};

} // namespace quillmere::ntfs::testkit
