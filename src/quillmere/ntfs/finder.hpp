// The NTFS reader's part in the deep scan: file records found anywhere on the volume outside today's table
// (an old table left by a quick format, records in free clusters or in the table's slack), the entries
// listed from them with their folders rebuilt among themselves, and the "deep-ntfs" references that find
// such a record again from its byte offset.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/deep.hpp"
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

inline constexpr std::string_view DEEP_REF_KIND = "deep-ntfs";

// Where the pass saw a sound file record, and what it must still hold there.
struct SeenRecord {
    std::uint64_t offset = 0; // volume byte of its first byte
    std::uint64_t number = 0; // the record number its header gives itself
    std::uint16_t sequence = 0;
    std::uint64_t log_sequence = 0;
    friend bool operator==(const SeenRecord&, const SeenRecord&) = default;
};

// The deep-scan finder of an NTFS volume.
std::unique_ptr<deep::Finder> make_finder(BlockSource& source);

// Repairs the record bytes in place and checks them as the table walk checks a slot (signature, update
// sequence, header), and that the header names the record's own number, which a record found outside its
// table needs; absent when they are not such a record.
std::optional<SeenRecord> seen_record(std::span<std::byte> bytes, std::uint64_t offset);

// The record at volume byte `offset`, checked as seen_record checks it; NtfsError when it is not one.
MftRecord record_at(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t offset);

// Follows the record's attribute list, if it has one, taking its extension records from the table that
// held the record: record N lies N - (the record's own number) records after it. Each is checked as the
// ordinary scan checks one (it names this record as its base), and must give itself the number N.
void follow_old_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const MftRecord& record,
                               std::uint64_t offset);

// The record at `offset` when it is still the one `seen` describes, its attribute list followed;
// NtfsError naming `ref` otherwise.
MftRecord same_record_at(BlockSource& source, const NtfsGeometry& geometry, const SeenRecord& seen,
                         std::string_view ref);

// Puts the runs of a record found outside today's table in today's clusters when they count clusters of
// another size, or sets its layout problem when they cannot be placed; the record's bytes stay as they are.
void fit_to_todays_clusters(const MftRecord& record, const NtfsGeometry& geometry);

// The notes of an entry the deep scan lists: the grade's note, what fit_to_todays_clusters did, and how the
// record was found.
std::string old_record_notes(const MftRecord& record, const NtfsGeometry& geometry, std::string grade_note);

// True for a record the deep scan lists: a base record with a name, not one of the volume's own files.
bool lists_old_record(const MftRecord& record);

// The entries of the records the pass saw: each record number once (the newest copy by sequence, then
// log sequence), none that today's table holds as the same file, folders rebuilt from the found folder
// records, graded from today's $Bitmap.
ReaderScan old_record_entries(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                              std::vector<SeenRecord> seen, const CancelFn& cancel);

// "deep-ntfs:{offset}:{record}:{sequence}:{log sequence}".
std::string make_deep_ref(const SeenRecord& seen);

// The NTFS reader of "deep-ntfs" references: read_data, peek_data and locate; its scan lists nothing.
const FileSystemParser& deep_parser();

} // namespace quillmere::ntfs
