// "deep-ntfs" references: the byte offset of a file record found outside today's table, then the record
// number, sequence and log sequence the deep scan saw in it. Finding the entry again reads that one record,
// checks that it still says all three, and grades it from the bytes of today's $Bitmap over its clusters:
// no pass over the volume. Its folder is what the pass learned from the other records it found, so a
// lookup by reference shows it as "\?".
#include <array>
#include <system_error>

#include "quillmere/ntfs/finder.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t DEEP_FIELDS = 5; // kind, offset, record, sequence, log sequence
constexpr std::uint64_t MAX_SEQUENCE = 0xFFFF;
constexpr std::string_view LOOKED_UP_FOLDER = "\\?";

[[noreturn]] void not_a_deep_ref(std::string_view ref) {
    throw NtfsError("Not an NTFS deep-scan reference: '" + std::string(ref) + "'");
}

SeenRecord parse_deep_ref(std::string_view ref) {
    const auto fields = split_at(ref, ':');
    if (fields.size() != DEEP_FIELDS || fields[0] != DEEP_REF_KIND) {
        not_a_deep_ref(ref);
    }
    std::array<std::uint64_t, DEEP_FIELDS - 1> numbers{};
    for (std::size_t at = 1; at < DEEP_FIELDS; ++at) {
        const auto number = parse_decimal(fields[at]);
        if (!number) {
            not_a_deep_ref(ref);
        }
        numbers[at - 1] = *number;
    }
    if (numbers[2] > MAX_SEQUENCE || numbers[1] > RECORD_NUMBER_MASK) {
        not_a_deep_ref(ref);
    }
    const SeenRecord seen{.offset = numbers[0],
                          .number = numbers[1],
                          .sequence = static_cast<std::uint16_t>(numbers[2]),
                          .log_sequence = numbers[3]};
    if (make_deep_ref(seen) != ref) {
        not_a_deep_ref(ref); // only the form the deep scan writes, so that one entry has one reference
    }
    return seen;
}

MftRecord found_record(BlockSource& source, const NtfsGeometry& geometry, std::string_view ref) {
    return same_record_at(source, geometry, parse_deep_ref(ref), ref);
}

// The entry as a lookup by reference lists it; none when the record no longer holds a file the deep scan
// lists.
ReaderScan listed_by_ref(BlockSource& source, std::string_view ref) {
    ReaderScan found;
    const NtfsGeometry geometry = parse_boot(source);
    std::optional<MftRecord> record;
    try {
        record.emplace(found_record(source, geometry, ref));
    } catch (const NtfsError&) {
        return found; // not a reference this reader gives, or changed since
    }
    if (!lists_old_record(*record)) {
        return found;
    }
    ScanLayout& layout = found.layout.emplace();
    layout.cluster_size = geometry.cluster_size;
    layout.volume_bytes = geometry.volume_size;
    EntryLayout place{.entry = 0, .written = written_time(*record), .log_sequence = record->log_sequence()};
    StatusVerdict verdict;
    try {
        const MftInfo mft = load_mft(source, geometry);
        verdict = grade_located(source, geometry, mft, *record, place, layout.free_extents);
    } catch (const NtfsError&) {
        verdict = entry_status(*record, nullptr, &geometry); // today's table, and so $Bitmap, is lost
    }
    place.free_end = place.metadata_begin = place.metadata_end = layout.free_extents.size();
    if (place.data_end > 0) {
        layout.entries.push_back(place);
    }
    // Free clusters may be claimed by another file the pass found too, which only a scan weighs.
    found.settled = layout.free_extents.empty();
    const FileNameAttr& name = *record->file_name();
    const bool is_dir = record->is_directory();
    const auto& data = record->data();
    std::string notes = old_record_notes(*record, geometry, std::move(verdict.note));
    found.entries.push_back(DeletedEntry{.name = name.name,
                                         .folder = std::string(LOOKED_UP_FOLDER),
                                         .size_bytes = is_dir ? 0
                                                       : data ? data->real_size
                                                              : name.real_size,
                                         .modified = record->modified(),
                                         .created = record->created(),
                                         .status = verdict.status,
                                         .file_system = FileSystem::ntfs,
                                         .ref = std::string(ref),
                                         .is_dir = is_dir,
                                         .notes = std::move(notes)});
    found.stats.records_seen = 1;
    found.stats.deleted_found = 1;
    found.stats.count_status(verdict.status);
    return found;
}

struct DeepGeometry final : ReaderGeometry {
    NtfsGeometry geometry;
};

class DeepParser final : public deep::RefReader {
public:
    [[nodiscard]] FileSystem file_system() const override { return FileSystem::ntfs; }

    [[nodiscard]] std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        auto state = std::make_shared<DeepGeometry>();
        state->geometry = ntfs::parse_boot(source);
        return state;
    }

    // The geometry handed in may be the ordinary reader's: the boot sector is read again, once per call.
    [[nodiscard]] std::optional<std::vector<std::byte>> peek_data(BlockSource& source,
                                                                  const ReaderGeometry& /*geometry*/,
                                                                  const EntryHandle& entry,
                                                                  std::size_t size) const override {
        const NtfsGeometry geometry = ntfs::parse_boot(source);
        const MftRecord record = found_record(source, geometry, entry.ref);
        return peek_record_data(source, geometry, record, size, entry.clusters_only);
    }

    [[nodiscard]] std::unique_ptr<ByteChunks> read_data(BlockSource& source,
                                                        std::shared_ptr<const ReaderGeometry> /*geometry*/,
                                                        const EntryHandle& entry, ProgressFn progress,
                                                        CancelFn cancel) const override {
        const NtfsGeometry geometry = ntfs::parse_boot(source);
        RecordFinder find = [&source, geometry, ref = entry.ref] {
            return FoundRecord{found_record(source, geometry, ref), std::nullopt};
        };
        return read_record_data(source, geometry, std::move(find), std::move(progress), std::move(cancel));
    }

    [[nodiscard]] std::optional<ReaderScan> locate(BlockSource& source, std::string_view ref) const override {
        return listed_by_ref(source, ref);
    }
};

} // namespace

std::string make_deep_ref(const SeenRecord& seen) {
    return std::string(DEEP_REF_KIND) + ":" + std::to_string(seen.offset) + ":" +
           std::to_string(seen.number) + ":" + std::to_string(seen.sequence) + ":" +
           std::to_string(seen.log_sequence);
}

MftRecord same_record_at(BlockSource& source, const NtfsGeometry& geometry, const SeenRecord& seen,
                         std::string_view ref) {
    const auto changed = [ref] {
        return NtfsError("The entry " + std::string(ref) +
                         " has changed since the deep scan. Run the deep scan again.");
    };
    std::optional<MftRecord> record;
    try {
        record.emplace(record_at(source, geometry, seen.offset));
    } catch (const NtfsError&) {
        throw changed();
    }
    if (record->number() != seen.number || record->sequence() != seen.sequence ||
        record->log_sequence() != seen.log_sequence) {
        throw changed();
    }
    follow_old_attribute_list(source, geometry, *record, seen.offset);
    fit_to_todays_clusters(*record, geometry);
    return std::move(*record);
}

const FileSystemParser& deep_parser() {
    static const DeepParser reader;
    return reader;
}

} // namespace quillmere::ntfs
