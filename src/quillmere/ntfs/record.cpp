// One FILE record of the MFT: its header is decoded at once, its attributes on first use.
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// Byte offsets into the record header; the 8-byte base reference at 32 is the last field read,
// hence HEADER_BYTES = 32 + 8 = 40.
constexpr std::size_t LOG_SEQUENCE = 8;
constexpr std::size_t SEQUENCE = 16;
constexpr std::size_t LINK_COUNT = 18;
constexpr std::size_t FIRST_ATTRIBUTE = 20;
constexpr std::size_t FLAGS = 22;
constexpr std::size_t BASE_RECORD = 32;
constexpr std::size_t HEADER_BYTES = 40;

} // namespace

MftRecord::MftRecord(std::vector<std::byte> fixed, std::uint64_t number)
    : MftRecord(ByteView(fixed), number, std::move(fixed)) {}

// Keeps only the view, with `owned_` empty: the caller's bytes must already be fixed up and must
// outlive the record unchanged.
MftRecord MftRecord::borrowed(ByteView fixed, std::uint64_t number) {
    return MftRecord(fixed, number, std::vector<std::byte>{});
}

// Moving a vector keeps its buffer, so `raw_` stays valid when `owned` moves into `owned_`.
MftRecord::MftRecord(ByteView fixed, std::uint64_t number, std::vector<std::byte>&& owned)
    : owned_(std::move(owned)), raw_(fixed), number_(number) {
    // The size test covers every fixed-offset read below.
    if (!bytes_equal(raw_, 0, FILE_SIGNATURE) || raw_.size() < HEADER_BYTES) {
        throw NtfsError("record " + std::to_string(number) + " is not a FILE record");
    }
    log_sequence_ = u64(raw_, LOG_SEQUENCE);
    sequence_ = u16(raw_, SEQUENCE);
    link_count_ = u16(raw_, LINK_COUNT);
    first_attribute_ = u16(raw_, FIRST_ATTRIBUTE);
    flags_ = u16(raw_, FLAGS);
    base_record_ = u64(raw_, BASE_RECORD) & RECORD_NUMBER_MASK;
    // The top 16 bits of the reference: 0x0003000000000010 >> 48 gives sequence 3.
    base_sequence_ = static_cast<std::uint16_t>(u64(raw_, BASE_RECORD) >> 48);
}

const RecordAttributes& MftRecord::attributes() const {
    // The first call fills the cache without a lock, so it must not run on two threads at once. If
    // the walk throws, the cache stays empty and the next call decodes again.
    if (!attributes_) {
        attributes_ = walk_attributes(raw_, first_attribute_);
    }
    return *attributes_;
}

std::optional<DateTime> MftRecord::modified() const {
    // A missing time, not just a missing attribute, falls through to the file name's.
    if (const auto& info = standard_info(); info && info->modified) {
        return info->modified;
    }
    if (const FileNameAttr* name = file_name()) {
        return name->modified;
    }
    return std::nullopt;
}

std::optional<DateTime> MftRecord::created() const {
    // Chosen independently of modified(), so the two times can come from different attributes.
    if (const auto& info = standard_info(); info && info->created) {
        return info->created;
    }
    if (const FileNameAttr* name = file_name()) {
        return name->created;
    }
    return std::nullopt;
}

MftRecord parse_record(ByteView raw, std::uint64_t record_number) {
    // The record owns the repaired bytes, so `raw` may go away afterwards.
    return MftRecord(apply_fixups(raw), record_number);
}

} // namespace quillmere::ntfs
