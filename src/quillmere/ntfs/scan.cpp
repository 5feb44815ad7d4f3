// The reader's scan: one pass over the MFT that lists every deleted file and folder whose record still
// carries a name, grades it from the cluster bitmap and rebuilds its folder path.
#include <chrono>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr unsigned SEQUENCE_BITS = 16;
// Entries are collected in blocks of this many, so that a growing list is never copied as a whole.
constexpr std::size_t ENTRY_BLOCK = 16384;

// A deleted entry as the walk finds it: what the final DeletedEntry needs, in less memory, so that the
// list built during the walk and the one handed back are not both full size at once.
struct Pending {
    std::string name;
    std::string notes;
    std::optional<DateTime> modified;
    std::uint64_t size = 0;
    std::uint64_t record = 0;
    std::uint64_t parent = 0;
    std::uint16_t sequence = 0;
    std::uint16_t parent_seq = 0;
    EntryStatus status = EntryStatus::unknown;
    bool is_dir = false;
};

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
        : source_(source), geometry_(geometry), mft_(mft), bitmap_(bitmap), layout_(layout) {}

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
            return;
        }
        if (is_dir) {
            folders_.insert_or_assign(
                number, DirEntry{name->parent, name->parent_seq, name->name, record.sequence(), in_use});
        }
        if (in_use) {
            return;
        }
        add(number, record, *name, name->name, is_dir);
        if (!record.attributes().streams.empty()) {
            // Each named stream, a file's or a folder's, is listed as "name:stream" beside its owner,
            // graded and read on its own like a file. The record's findings are swapped while that
            // happens, so its name is copied first.
            const FileNameAttr own_name = *name;
            for_each_named_stream(record, [&](const std::string& stream) {
                add(number, record, own_name, own_name.name + ":" + stream, false);
                streams_.emplace(count_ - 1, stream);
            });
        }
    }

    // Grades the record's data as the deleted entry `shown` and keeps it for the list.
    void add(std::uint64_t number, const MftRecord& record, const FileNameAttr& name,
             const std::string& shown, bool is_dir) {
        StatusVerdict verdict = entry_status(record, bitmap_, &geometry_);
        const auto& data = record.data();
        if (data && !data->resident && !is_dir) {
            const bool whole = data_problem(record, geometry_).empty();
            const bool from_map = whole && !data->compressed() && !data->sparse() && data->real_size > 0 &&
                                  verdict.status != EntryStatus::unknown;
            add_entry_layout(layout_,
                             LayoutSubject{.entry = count_,
                                           .data = *data,
                                           .whole = whole,
                                           .graded_from_map = from_map,
                                           .written = written_time(record),
                                           .log_sequence = record.log_sequence()},
                             geometry_, bitmap_);
        }
        const std::uint64_t size = is_dir ? 0 : data ? data->real_size : name.real_size;
        if (blocks_.empty() || blocks_.back().size() == ENTRY_BLOCK) {
            blocks_.emplace_back().reserve(ENTRY_BLOCK);
        }
        blocks_.back().push_back(Pending{.name = shown,
                                         .notes = std::move(verdict.note),
                                         .modified = record.modified(),
                                         .size = size,
                                         .record = number,
                                         .parent = name.parent,
                                         .sequence = record.sequence(),
                                         .parent_seq = name.parent_seq,
                                         .status = verdict.status,
                                         .is_dir = is_dir});
        ++count_;
    }

    // Resolves the folders once the whole map is known (a parent may come after its children), sharing
    // one path among the entries of the same folder.
    std::vector<DeletedEntry> finish(ScanStats& stats) {
        std::vector<DeletedEntry> entries;
        entries.reserve(count_);
        std::unordered_map<std::uint64_t, std::string> resolved;
        std::size_t index = 0;
        for (auto& block : blocks_) {
            for (Pending& pending : block) {
                std::string ref = make_ref(pending.record, pending.sequence);
                if (const auto stream = streams_.find(index++); stream != streams_.end()) {
                    ref += ":" + stream->second;
                }
                const std::uint64_t key = (pending.parent << SEQUENCE_BITS) | pending.parent_seq;
                auto found = resolved.find(key);
                if (found == resolved.end()) {
                    found =
                        resolved.emplace(key, rebuild_folder(folders_, pending.parent, pending.parent_seq))
                            .first;
                }
                stats.count_status(pending.status);
                entries.push_back(DeletedEntry{.name = std::move(pending.name),
                                               .folder = found->second,
                                               .size_bytes = pending.size,
                                               .modified = pending.modified,
                                               .status = pending.status,
                                               .file_system = FileSystem::ntfs,
                                               .ref = std::move(ref),
                                               .is_dir = pending.is_dir,
                                               .notes = std::move(pending.notes)});
            }
            std::vector<Pending>().swap(block); // hand its memory back as the list moves on
        }
        stats.deleted_found = entries.size();
        return entries;
    }

private:
    BlockSource& source_;
    const NtfsGeometry& geometry_;
    const MftInfo& mft_;
    const std::vector<std::byte>* bitmap_;
    ScanLayout& layout_;
    FolderMap folders_;
    std::vector<std::vector<Pending>> blocks_;
    std::unordered_map<std::size_t, std::string> streams_; // entry index -> the named stream it stands for
    std::size_t count_ = 0;
};

} // namespace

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
    iter_records(
        source, geometry,
        [&collector](std::uint64_t number, const MftRecord& record) { collector.take(number, record); },
        progress, cancel, &result.stats, &mft);
    result.entries = collector.finish(result.stats);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace quillmere::ntfs
