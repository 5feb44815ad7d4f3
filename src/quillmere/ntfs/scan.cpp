// The reader's scan: one pass over the MFT that lists every deleted file and folder whose record still
// carries a name (or an attribute list that lost it), grades it from the cluster bitmap and rebuilds its
// folder path.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "platform/bulk_memory.hpp"
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr unsigned SEQUENCE_BITS = 16;
// The list is reserved for one entry per record of the table (the most a table without named streams can
// list), up to this many: pages of a reservation that no entry reaches are never touched, while a list
// regrown by doubling would copy itself and fault in twice the memory.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{1} << 22;

// Reads the bitmap, or adds the warning that every status will be unknown.
std::optional<std::vector<std::byte>> bitmap_or_warning(BlockSource& source, const NtfsGeometry& geometry,
                                                        const MftInfo& mft, ScanStats& stats) {
    std::string reason;
    try {
        return read_bitmap(source, geometry, &mft);
    } catch (const NtfsError& error) {
        reason = error.what();
    } catch (const std::system_error& error) {
        reason = read_error_text(error);
    }
    stats.warnings.push_back("$Bitmap could not be read (" + reason + "); every status is unknown");
    return std::nullopt;
}

// Collects the folder map and the deleted entries as the walk hands records on.
class Collector {
public:
    Collector(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
              const std::vector<std::byte>* bitmap, ScanLayout& layout)
        : source_(source), geometry_(geometry), mft_(mft), bitmap_(bitmap), layout_(layout) {
        // A damaged record 0 may claim a table larger than the source: only records it can hold count.
        const std::uint64_t records =
            std::min(mft.record_count, source.size() / std::max<std::uint64_t>(geometry.mft_record_size, 1));
        const auto reserved = static_cast<std::size_t>(std::min(records, RESERVE_LIMIT));
        entries_.reserve(reserved);
        parents_.reserve(reserved);
        platform::advise_bulk_memory(entries_.data(), reserved * sizeof(DeletedEntry));
        platform::advise_bulk_memory(parents_.data(), reserved * sizeof(std::uint64_t));
    }

    // The records whose attributes take() decodes: base records of deleted files and of folders.
    static bool looks_into(const MftRecord& record) {
        return record.base_record() == 0 && (!record.in_use() || record.is_directory());
    }

    void take(std::uint64_t number, const MftRecord& record) {
        if (record.base_record() != 0) {
            return; // an extension record: its base record speaks for the file
        }
        const bool in_use = record.in_use();
        const bool is_dir = record.is_directory();
        if (in_use && !is_dir) {
            return; // the common case, decided from the header alone
        }
        // A deleted file whose runs, name or streams moved to extension records, or a folder whose name
        // did: the attribute list says where they are.
        if (record.has_attribute_list() && (record.file_name() == nullptr || !in_use)) {
            follow_attribute_list(source_, geometry_, mft_, record);
        }
        const FileNameAttr* name = record.file_name();
        if (name == nullptr) {
            if (listed_without_name(record)) {
                add_with_streams(number, record, nameless_file_name(record), is_dir);
            }
            return;
        }
        if (is_dir) {
            folders_.insert_or_assign(
                number, DirEntry{name->parent, name->parent_seq, name->name, record.sequence(), in_use});
        }
        if (in_use) {
            return;
        }
        add_with_streams(number, record, *name, is_dir);
    }

    // Lists the deleted file and each of its named streams, a file's or a folder's, as "name:stream"
    // beside it, graded and read on its own like a file. The record's findings are swapped while a stream
    // is listed, so the name is taken by value.
    void add_with_streams(std::uint64_t number, const MftRecord& record, FileNameAttr name, bool is_dir) {
        add(number, record, name, name.name, is_dir, true);
        for_each_named_stream(record, [&](const std::string& stream) {
            add(number, record, name, name.name + ":" + stream, false, false);
            entries_.back().ref += ":" + stream;
        });
    }

    // Grades the record's data as the deleted entry `shown` and keeps it for the list.
    void add(std::uint64_t number, const MftRecord& record, const FileNameAttr& name,
             const std::string& shown, bool is_dir, bool main) {
        entries_.push_back(graded_entry(
            record, ListedAs{.name = &name, .shown = &shown, .index = count_, .is_dir = is_dir, .main = main},
            geometry_, bitmap_, layout_));
        entries_.back().ref = make_ref(number, record.sequence());
        parents_.push_back((name.parent << SEQUENCE_BITS) | name.parent_seq);
        ++count_;
    }

    // Fills in the folders once the whole map is known (a parent may come after its children), resolving
    // each folder once for all the entries in it.
    std::vector<DeletedEntry> finish(ScanStats& stats) {
        std::unordered_map<std::uint64_t, std::string> resolved;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const std::uint64_t key = parents_[i];
            auto found = resolved.find(key);
            if (found == resolved.end()) {
                found = resolved
                            .emplace(key, rebuild_folder(folders_, key >> SEQUENCE_BITS,
                                                         static_cast<std::uint16_t>(key)))
                            .first;
            }
            entries_[i].folder = found->second;
            stats.count_status(entries_[i].status);
        }
        stats.deleted_found = entries_.size();
        return std::move(entries_);
    }

private:
    BlockSource& source_;
    const NtfsGeometry& geometry_;
    const MftInfo& mft_;
    const std::vector<std::byte>* bitmap_;
    ScanLayout& layout_;
    FolderMap folders_;
    std::vector<DeletedEntry> entries_;
    std::vector<std::uint64_t> parents_; // per entry: its parent's record number and sequence, as one key
    std::size_t count_ = 0;
};

} // namespace

DeletedEntry graded_entry(const MftRecord& record, const ListedAs& listed, const NtfsGeometry& geometry,
                          const std::vector<std::byte>* bitmap, ScanLayout& layout) {
    StatusVerdict verdict = entry_status(record, bitmap, &geometry);
    if (record.file_name() == nullptr) {
        verdict.note = with_lost_name_note(record, verdict.note);
    }
    const auto& data = record.data();
    const auto& list = record.attributes().attribute_list;
    const bool data_laid_out = data && !data->resident && !listed.is_dir;
    if (data_laid_out || (listed.main && list && !list->resident)) {
        const std::string problem = data_laid_out ? data_problem(record, geometry) : std::string();
        const bool whole = data_laid_out && problem.empty();
        const bool from_map = whole && !data->compressed() && !data->sparse() && data->real_size > 0 &&
                              verdict.status != EntryStatus::unknown;
        add_entry_layout(layout,
                         LayoutSubject{.entry = listed.index,
                                       .data = data_laid_out ? &*data : nullptr,
                                       .attribute_list = listed.main && list ? &*list : nullptr,
                                       .whole = whole,
                                       .known_runs = data_laid_out && runs_are_its_own(*data, problem),
                                       .graded_from_map = from_map,
                                       .written = written_time(record),
                                       .log_sequence = record.log_sequence()},
                         geometry, bitmap);
    }
    const std::uint64_t size = listed.is_dir ? 0 : data ? data->real_size : listed.name->real_size;
    return DeletedEntry{.name = *listed.shown,
                        .folder = {},
                        .size_bytes = size,
                        .modified = record.modified(),
                        .status = verdict.status,
                        .file_system = FileSystem::ntfs,
                        .ref = {},
                        .is_dir = listed.is_dir,
                        .notes = std::move(verdict.note)};
}

ReaderScan scan(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel) {
    const auto started = std::chrono::steady_clock::now();
    ReaderScan result;
    const NtfsGeometry geometry = parse_boot(source);
    const MftInfo mft = load_mft(source, geometry);
    const auto bitmap = bitmap_or_warning(source, geometry, mft, result.stats);

    ScanLayout& layout = result.layout.emplace();
    layout.cluster_size = geometry.cluster_size;
    layout.volume_bytes = geometry.volume_size;
    Collector collector(source, geometry, mft, bitmap ? &*bitmap : nullptr, layout);
    walk_records(
        source, geometry, mft,
        [&collector](std::uint64_t number, const MftRecord& record) { collector.take(number, record); },
        Collector::looks_into, progress, cancel, &result.stats);
    result.entries = collector.finish(result.stats);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace quillmere::ntfs
