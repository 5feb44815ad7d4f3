// Files described in several records. When a record fills up (a very fragmented or sparse file, a big
// folder), NTFS moves attributes into extension records and keeps an attribute list that says which
// record holds which attribute. Following it gives a deleted file its whole run list and its name when
// they moved out; a piece is taken only from a record that still names the file as its base record.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

// Attribute list entry.
constexpr std::size_t ENTRY_TYPE = 0;
constexpr std::size_t ENTRY_LENGTH = 4;
constexpr std::size_t ENTRY_NAME_LENGTH = 6;
constexpr std::size_t ENTRY_START_VCN = 8;
constexpr std::size_t ENTRY_REFERENCE = 16;
constexpr std::size_t ENTRY_MIN_BYTES = 26;
constexpr unsigned SEQUENCE_SHIFT = 48;
// A list larger than this is not read: even a file in a million pieces needs far less.
constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{4} * 1048576;

struct ListEntry {
    std::uint32_t type = 0;
    std::uint64_t start_vcn = 0;
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
    bool named = false; // a named stream's piece: read for the stream, never joined to the main data
};

std::vector<ListEntry> parse_list(ByteView list) {
    std::vector<ListEntry> entries;
    std::size_t position = 0;
    while (fits(list, position, ENTRY_MIN_BYTES)) {
        const std::size_t length = u16(list, position + ENTRY_LENGTH);
        if (length < ENTRY_MIN_BYTES || !fits(list, position, length)) {
            break;
        }
        const std::uint64_t reference = u64(list, position + ENTRY_REFERENCE);
        const std::uint32_t type = u32(list, position + ENTRY_TYPE);
        // Only the $DATA streams and the file names are followed.
        if (type == ATTR_DATA || type == ATTR_FILE_NAME) {
            entries.push_back(ListEntry{.type = type,
                                        .start_vcn = u64(list, position + ENTRY_START_VCN),
                                        .record = reference & RECORD_NUMBER_MASK,
                                        .sequence = static_cast<std::uint16_t>(reference >> SEQUENCE_SHIFT),
                                        .named = u8(list, position + ENTRY_NAME_LENGTH) != 0});
        }
        position += length;
    }
    return entries;
}

std::optional<std::vector<std::byte>> list_bytes(BlockSource& source, const NtfsGeometry& geometry,
                                                 const DataAttr& list) {
    if (list.resident) {
        return list.value;
    }
    if (list.compressed() || list.sparse() || list.real_size > MAX_LIST_BYTES) {
        return std::nullopt;
    }
    try {
        std::vector<std::byte> bytes;
        RunBytes chunks(source, list.runs, geometry.cluster_size, list.real_size, list.initialized_size,
                        DATA_CHUNK_BYTES);
        while (auto chunk = chunks.next()) {
            bytes.insert(bytes.end(), chunk->begin(), chunk->end());
        }
        return bytes;
    } catch (const NtfsError&) {
    } catch (const std::system_error&) {
    }
    return std::nullopt;
}

// A sequence number that is the expected one, or one more once the record was freed (NTFS raises it when
// it frees a record). No wrap-around.
bool same_or_freed(std::uint16_t actual, std::uint16_t expected, bool freed) {
    return actual == expected || (freed && expected != 0xFFFF && actual == expected + 1);
}

// Why the extension record `number` cannot be used for `base`, or empty when it can.
std::string refusal(const MftRecord& extension, const MftRecord& base, const ListEntry& entry) {
    const bool base_freed = !base.in_use();
    if (extension.base_record() != base.number() || extension.in_use() != base.in_use() ||
        !same_or_freed(extension.sequence(), entry.sequence, base_freed) ||
        !(same_or_freed(base.sequence(), extension.base_sequence(), base_freed))) {
        return "now belongs to another file";
    }
    return {};
}

std::string piece_note(const ListEntry& entry, const std::string& why) {
    return "the part of the file's location from cluster " + std::to_string(entry.start_vcn) +
           " on was in record " + std::to_string(entry.record) + ", which " + why;
}

// Joins the unnamed $DATA pieces in VCN order: the first (at VCN 0) gives the sizes, each next one must
// begin where the one before ends. Absent when they do not fit together.
std::optional<DataAttr> join_pieces(std::vector<DataAttr> pieces) {
    std::sort(pieces.begin(), pieces.end(),
              [](const DataAttr& a, const DataAttr& b) { return a.start_vcn < b.start_vcn; });
    if (pieces.empty() || pieces.front().start_vcn != 0 || pieces.front().resident) {
        return std::nullopt;
    }
    DataAttr whole = std::move(pieces.front());
    std::uint64_t next_vcn = 0;
    for (const DataRun& run : whole.runs) {
        next_vcn = saturating_add(next_vcn, run.length);
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].resident || pieces[i].start_vcn != next_vcn) {
            return std::nullopt;
        }
        for (const DataRun& run : pieces[i].runs) {
            whole.runs.push_back(run);
            next_vcn = saturating_add(next_vcn, run.length);
        }
    }
    return whole;
}

} // namespace

void follow_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                           const MftRecord& record) {
    const RecordAttributes& own = record.attributes();
    if (!own.has_attribute_list || !own.extension_problem.empty()) {
        return;
    }
    RecordAttributes merged = own;
    const auto list = own.attribute_list ? list_bytes(source, geometry, *own.attribute_list) : std::nullopt;
    if (!list) {
        merged.extension_problem = "the attribute list that locates the rest of the file could not be read";
        record.adopt_attributes(std::move(merged));
        return;
    }
    const std::vector<ListEntry> entries = parse_list(*list);
    std::vector<DataAttr> pieces;
    if (own.data && !own.data->resident) {
        pieces.push_back(*own.data);
    }
    bool pieces_elsewhere = false;
    std::map<std::uint64_t, const ListEntry*> data_entry_of; // the first $DATA piece each record holds
    for (const ListEntry& entry : entries) {
        if (entry.type == ATTR_DATA && !entry.named && entry.record != record.number()) {
            pieces_elsewhere = true;
            data_entry_of.emplace(entry.record, &entry);
        }
    }
    std::string problem;
    std::set<std::uint64_t> taken; // a record holding several entries is read once
    for (const ListEntry& entry : entries) {
        if (entry.record == record.number() || !taken.insert(entry.record).second) {
            continue;
        }
        std::string why;
        std::optional<MftRecord> extension;
        try {
            extension.emplace(read_record(source, geometry, entry.record, &mft));
            why = refusal(*extension, record, entry);
        } catch (const NtfsError&) {
            why = "could not be read";
        } catch (const std::system_error&) {
            why = "could not be read";
        }
        if (!why.empty()) {
            // A lost name leaves the names the record still has; a lost piece of the data is noted.
            if (const auto data_entry = data_entry_of.find(entry.record);
                data_entry != data_entry_of.end() && problem.empty()) {
                problem = piece_note(*data_entry->second, why);
            }
            continue;
        }
        const RecordAttributes& found = extension->attributes();
        merged.file_names.insert(merged.file_names.end(), found.file_names.begin(), found.file_names.end());
        if (found.data) {
            pieces.push_back(*found.data);
        }
        for (const NamedStream& stream : found.streams) {
            const bool known =
                std::any_of(merged.streams.begin(), merged.streams.end(),
                            [&stream](const NamedStream& had) { return had.name == stream.name; });
            if (!known) {
                merged.streams.push_back(stream);
            }
        }
        if (!merged.standard_info && found.standard_info) {
            merged.standard_info = found.standard_info;
        }
    }
    if (pieces_elsewhere) {
        if (auto whole = join_pieces(std::move(pieces)); whole && problem.empty()) {
            merged.data = std::move(whole);
        } else if (problem.empty()) {
            problem = "the pieces of the file's location in its extension records do not fit together";
        }
    }
    merged.extension_problem = std::move(problem);
    record.adopt_attributes(std::move(merged));
}

} // namespace quillmere::ntfs
