// The entries of file records found outside today's table. A record number seen more than once (a table
// and its mirror, a table that was moved) is listed once, from its newest copy. A record that today's table
// still holds as the same file (same number, sequence and name) is the ordinary scan's to list or to leave.
// Folders are rebuilt from the found folder records alone: after a format, today's records with the same
// numbers belong to other files. A folder that was not found keeps its children together under
// "\?\(folder record N)".
#include <algorithm>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "platform/bulk_memory.hpp"
#include "quillmere/ntfs/finder.hpp"

namespace quillmere::ntfs {

namespace {

constexpr unsigned SEQUENCE_BITS = 16;
// Records below this number are the volume's own files ($MFT to $Extend's reserved neighbours).
constexpr std::uint64_t FIRST_USER_RECORD = 16;
constexpr std::uint64_t RECORD_EXTEND = 11;

// Each record number once: its newest copy by sequence, then by log sequence.
std::vector<SeenRecord> newest_copies(std::vector<SeenRecord> seen) {
    const auto age = [](const SeenRecord& record) {
        return std::tuple(record.number, record.sequence, record.log_sequence, record.offset);
    };
    std::sort(seen.begin(), seen.end(),
              [&](const SeenRecord& a, const SeenRecord& b) { return age(a) < age(b); });
    std::vector<SeenRecord> newest;
    for (std::size_t at = 0; at < seen.size(); ++at) {
        if (at + 1 == seen.size() || seen[at + 1].number != seen[at].number) {
            newest.push_back(seen[at]);
        }
    }
    return newest;
}

// True when today's table holds record `number` as this same file.
bool todays_table_holds(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                        const MftRecord& found) {
    if (found.number() >= mft.record_count) {
        return false;
    }
    try {
        const MftRecord today = read_record(source, geometry, found.number(), &mft);
        const FileNameAttr* name = today.file_name();
        const FileNameAttr* found_name = found.file_name();
        return today.sequence() == found.sequence() && name != nullptr && found_name != nullptr &&
               name->name == found_name->name && name->parent == found_name->parent;
    } catch (const NtfsError&) {
        return false; // blank or damaged today: only the found copy tells of the file
    } catch (const std::system_error&) {
        return false;
    }
}

std::optional<std::vector<std::byte>> todays_bitmap(BlockSource& source, const NtfsGeometry& geometry,
                                                    const MftInfo& mft, ScanStats& stats) {
    try {
        return read_bitmap(source, geometry, &mft);
    } catch (const NtfsError& error) {
        stats.warnings.push_back(std::string("The deep scan could not read $Bitmap (") + error.what() +
                                 "): every file it found is graded unknown.");
    } catch (const std::system_error& error) {
        stats.warnings.push_back("The deep scan could not read $Bitmap (" + read_error_text(error) +
                                 "): every file it found is graded unknown.");
    }
    return std::nullopt;
}

} // namespace

bool lists_old_record(const MftRecord& record) {
    const FileNameAttr* name = record.file_name();
    return record.base_record() == 0 && name != nullptr && record.number() >= FIRST_USER_RECORD &&
           name->parent != RECORD_EXTEND;
}

ReaderScan old_record_entries(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                              std::vector<SeenRecord> seen, const CancelFn& cancel) {
    ReaderScan result;
    const std::vector<SeenRecord> newest = newest_copies(std::move(seen));
    const auto bitmap = todays_bitmap(source, geometry, mft, result.stats);
    ScanLayout& layout = result.layout.emplace();
    layout.cluster_size = geometry.cluster_size;
    layout.volume_bytes = geometry.volume_size;
    FolderMap folders;
    std::vector<std::uint64_t> parents; // per entry: its parent's record number and sequence, as one key
    std::size_t unreadable = 0;
    for (const SeenRecord& found : newest) {
        if (cancel && cancel()) {
            result.stats.cancelled = true;
            break;
        }
        std::optional<MftRecord> record;
        try {
            record.emplace(same_record_at(source, geometry, found, make_deep_ref(found)));
        } catch (const NtfsError&) {
            continue; // changed since the pass saw it
        } catch (const std::system_error&) {
            ++unreadable;
            continue;
        }
        ++result.stats.records_seen;
        if (!lists_old_record(*record) || todays_table_holds(source, geometry, mft, *record)) {
            continue;
        }
        const FileNameAttr& name = *record->file_name();
        const bool is_dir = record->is_directory();
        if (is_dir) {
            folders.insert_or_assign(found.number, DirEntry{name.parent, name.parent_seq, name.name,
                                                            found.sequence, record->in_use()});
        }
        DeletedEntry entry = graded_entry(*record,
                                          ListedAs{.name = &name,
                                                   .shown = &name.name,
                                                   .index = result.entries.size(),
                                                   .is_dir = is_dir,
                                                   .main = true},
                                          geometry, bitmap ? &*bitmap : nullptr, layout);
        entry.ref = make_deep_ref(found);
        entry.notes = old_record_notes(*record, geometry, std::move(entry.notes));
        platform::emplace_bulk(result.entries, std::move(entry));
        parents.push_back((name.parent << SEQUENCE_BITS) | name.parent_seq);
    }
    if (unreadable > 0) {
        result.stats.warnings.push_back("The deep scan could not read " + std::to_string(unreadable) +
                                        " of the file records it found again: the files they hold are "
                                        "not listed.");
    }
    std::unordered_map<std::uint64_t, std::string> resolved;
    for (std::size_t at = 0; at < result.entries.size(); ++at) {
        const std::uint64_t key = parents[at];
        auto path = resolved.find(key);
        if (path == resolved.end()) {
            path = resolved
                       .emplace(key, rebuild_folder_keeping_lost(folders, key >> SEQUENCE_BITS,
                                                                 static_cast<std::uint16_t>(key)))
                       .first;
        }
        result.entries[at].folder = path->second;
        result.stats.count_status(result.entries[at].status);
    }
    result.stats.deleted_found = result.entries.size();
    return result;
}

} // namespace quillmere::ntfs
