// Files described in several records. When a record fills up (a very fragmented or sparse file, a big
// folder), NTFS moves attributes into extension records and keeps an attribute list that says which
// record holds which attribute. Following it gives a deleted file its whole run list and its name when
// they moved out; a piece is taken only from a record that still names the file as its base record.
#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/utf16.hpp"

namespace quillmere::ntfs {

namespace {

// Attribute list entry.
constexpr std::size_t ENTRY_TYPE = 0;
constexpr std::size_t ENTRY_LENGTH = 4;
constexpr std::size_t ENTRY_NAME_LENGTH = 6;
constexpr std::size_t ENTRY_NAME_OFFSET = 7;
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
    std::string name; // a named stream's piece: joined to that stream, never to the main data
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
            const std::size_t name_bytes = 2 * std::size_t{u8(list, position + ENTRY_NAME_LENGTH)};
            const std::size_t name_offset = u8(list, position + ENTRY_NAME_OFFSET);
            std::string name;
            if (name_bytes != 0) {
                // A name that does not fit its entry still marks the piece as a named stream's.
                name = name_offset + name_bytes <= length
                           ? utf16le_to_utf8(list.subspan(position + name_offset, name_bytes))
                           : std::string("?");
            }
            entries.push_back(ListEntry{.type = type,
                                        .start_vcn = u64(list, position + ENTRY_START_VCN),
                                        .record = reference & RECORD_NUMBER_MASK,
                                        .sequence = static_cast<std::uint16_t>(reference >> SEQUENCE_SHIFT),
                                        .name = std::move(name)});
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
    return std::string(entry.name.empty() ? "the part of the file's location"
                                          : "the part of the stream's location") +
           " from cluster " + std::to_string(entry.start_vcn) + " on was in record " +
           std::to_string(entry.record) + ", which " + why;
}

// Why a file whose attribute list was followed still has no name: what became of the record that held it.
std::string lost_name_note(const std::vector<ListEntry>& entries, std::uint64_t base,
                           const std::map<std::uint64_t, std::string>& refused) {
    for (const ListEntry& entry : entries) {
        if (entry.type != ATTR_FILE_NAME || entry.record == base) {
            continue;
        }
        const auto why = refused.find(entry.record);
        return "the file's name was in record " + std::to_string(entry.record) + ", which " +
               (why != refused.end() ? why->second : std::string("no longer holds it"));
    }
    return "the file's name is lost: its attribute list names no record that holds it";
}

// Joins the pieces of one stream in VCN order: the first (at VCN 0) gives the sizes, each next one must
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

// The pieces of the file's named streams, gathered from its base record and its extension records, and
// joined into whole streams as the main $DATA is.
class StreamAssembly {
public:
    void add(const RecordAttributes& found) {
        for (const NamedStream& stream : found.streams) {
            pieces_of(stream.name).pieces.push_back(stream.data);
        }
        for (const NamedStream& piece : found.stream_pieces) {
            pieces_of(piece.name).pieces.push_back(piece.data);
        }
    }

    // A piece of a stream that lay in a record that cannot be used: the stream keeps the note of the first
    // such piece.
    void lost(const ListEntry& entry, const std::string& why) {
        Pieces& stream = pieces_of(entry.name);
        if (stream.problem.empty() || entry.start_vcn < stream.lost_vcn) {
            stream.problem = piece_note(entry, why);
            stream.lost_vcn = entry.start_vcn;
        }
    }

    // Every stream whose first piece was found, whole when all of its pieces were; a stream whose first
    // piece was lost is still listed, without a location, so that the note says what became of it.
    std::vector<NamedStream> finish() {
        std::vector<NamedStream> streams;
        for (Pieces& stream : streams_) {
            auto first = std::find_if(stream.pieces.begin(), stream.pieces.end(),
                                      [](const DataAttr& piece) { return piece.start_vcn == 0; });
            if (first == stream.pieces.end()) {
                if (stream.problem.empty()) {
                    continue; // nothing says what the stream was
                }
                streams.push_back(
                    NamedStream{.name = stream.name, .data = DataAttr{}, .problem = stream.problem});
                continue;
            }
            NamedStream whole{.name = stream.name, .data = *first, .problem = stream.problem};
            if (stream.problem.empty() && stream.pieces.size() > 1) {
                if (auto joined = join_pieces(std::move(stream.pieces))) {
                    whole.data = std::move(*joined);
                } else {
                    whole.problem = "the pieces of the stream's location in its extension records do not fit "
                                    "together";
                }
            }
            streams.push_back(std::move(whole));
        }
        return streams;
    }

private:
    struct Pieces {
        std::string name;
        std::vector<DataAttr> pieces;
        std::string problem;
        std::uint64_t lost_vcn = 0;
    };

    Pieces& pieces_of(const std::string& name) {
        for (Pieces& stream : streams_) {
            if (stream.name == name) {
                return stream;
            }
        }
        return streams_.emplace_back(Pieces{.name = name});
    }

    std::vector<Pieces> streams_; // in the order first seen: a file has a handful of streams at most
};

// Reads extension record `number` for `base`: absent, with why not, when it cannot be used.
std::optional<MftRecord> usable_extension(const ExtensionReader& read, const MftRecord& base,
                                          const ListEntry& entry, std::string& why) {
    try {
        MftRecord extension = read(entry.record);
        why = refusal(extension, base, entry);
        if (why.empty()) {
            return extension;
        }
    } catch (const NtfsError&) {
        why = "could not be read";
    } catch (const std::system_error&) {
        why = "could not be read";
    }
    return std::nullopt;
}

} // namespace

void follow_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                           const MftRecord& record) {
    follow_attribute_list(
        source, geometry, [&](std::uint64_t number) { return read_record(source, geometry, number, &mft); },
        record);
}

void follow_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const ExtensionReader& read,
                           const MftRecord& record) {
    const RecordAttributes& own = record.attributes();
    if (!own.has_attribute_list || !own.extension_problem.empty()) {
        return;
    }
    RecordAttributes merged = own;
    const auto list = own.attribute_list ? list_bytes(source, geometry, *own.attribute_list) : std::nullopt;
    if (!list) {
        merged.extension_problem = "the attribute list that locates the rest of the file could not be read";
        if (merged.file_names.empty()) {
            merged.name_problem =
                "the file's name is lost: the attribute list that locates it could not be read";
        }
        record.adopt_attributes(std::move(merged));
        return;
    }
    const std::vector<ListEntry> entries = parse_list(*list);
    std::vector<DataAttr> pieces;
    if (own.data && !own.data->resident) {
        pieces.push_back(*own.data);
    }
    StreamAssembly streams;
    streams.add(own);
    const bool pieces_elsewhere =
        std::any_of(entries.begin(), entries.end(), [&record](const ListEntry& entry) {
            return entry.type == ATTR_DATA && entry.name.empty() && entry.record != record.number();
        });
    std::string problem;
    std::map<std::uint64_t, std::string> refused; // record -> why it cannot be used; each read once
    std::set<std::uint64_t> taken;
    for (const ListEntry& entry : entries) {
        if (entry.record == record.number() || taken.contains(entry.record) ||
            refused.contains(entry.record)) {
            continue;
        }
        std::string why;
        const std::optional<MftRecord> extension = usable_extension(read, record, entry, why);
        if (!extension) {
            refused.emplace(entry.record, std::move(why));
            continue;
        }
        taken.insert(entry.record);
        const RecordAttributes& found = extension->attributes();
        merged.file_names.insert(merged.file_names.end(), found.file_names.begin(), found.file_names.end());
        if (found.data) {
            pieces.push_back(*found.data);
        }
        streams.add(found);
        if (!merged.standard_info && found.standard_info) {
            merged.standard_info = found.standard_info;
        }
    }
    // A lost name leaves the names the record still has; a lost piece of data is noted: for the main data
    // the first one the list names, for each stream the first of its own.
    for (const ListEntry& entry : entries) {
        const auto why = refused.find(entry.record);
        if (entry.type != ATTR_DATA || why == refused.end()) {
            continue;
        }
        if (!entry.name.empty()) {
            streams.lost(entry, why->second);
        } else if (problem.empty()) {
            problem = piece_note(entry, why->second);
        }
    }
    if (merged.file_names.empty()) {
        merged.name_problem = lost_name_note(entries, record.number(), refused);
    }
    merged.streams = streams.finish();
    merged.stream_pieces.clear();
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
