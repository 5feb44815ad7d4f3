// The reader's scan: one pass over the MFT that lists every deleted file and folder whose record still
// carries a name, grades it from the cluster bitmap and rebuilds its folder path.
#include <chrono>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr unsigned SEQUENCE_BITS = 16;
constexpr std::string_view UNRESOLVED_FOLDER = "\\?";

struct ParentRef {
    std::uint64_t record = 0;
    std::uint16_t sequence = 0;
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
    Collector(const NtfsGeometry& geometry, const std::vector<std::byte>* bitmap)
        : geometry_(geometry), bitmap_(bitmap) {}

    void take(std::uint64_t number, const MftRecord& record) {
        if (record.base_record() != 0) {
            return; // an extension record: its base record speaks for the file
        }
        const bool in_use = record.in_use();
        const bool is_dir = record.is_directory();
        if (in_use && !is_dir) {
            return; // the common case, decided from the header alone
        }
        const FileNameAttr* name = record.file_name();
        if (name == nullptr) {
            return;
        }
        if (is_dir) {
            folders_.insert_or_assign(number,
                                      DirEntry{name->parent, name->parent_seq, name->name, record.sequence(), in_use});
        }
        if (in_use) {
            return;
        }
        StatusVerdict verdict = entry_status(record, bitmap_, &geometry_);
        const auto& data = record.data();
        const std::uint64_t size = is_dir ? 0 : data ? data->real_size : name->real_size;
        entries_.push_back(DeletedEntry{.name = name->name,
                                        .folder = std::string(UNRESOLVED_FOLDER),
                                        .size_bytes = size,
                                        .modified = record.modified(),
                                        .status = verdict.status,
                                        .file_system = FileSystem::ntfs,
                                        .ref = make_ref(number, record.sequence()),
                                        .is_dir = is_dir,
                                        .notes = std::move(verdict.note)});
        parents_.push_back(ParentRef{name->parent, name->parent_seq});
    }

    // Resolves the folders once the whole map is known (a parent may come after its children), sharing
    // one path among the entries of the same folder.
    std::vector<DeletedEntry> finish(ScanStats& stats) {
        std::unordered_map<std::uint64_t, std::string> resolved;
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const ParentRef parent = parents_[i];
            const std::uint64_t key = (parent.record << SEQUENCE_BITS) | parent.sequence;
            auto found = resolved.find(key);
            if (found == resolved.end()) {
                found = resolved.emplace(key, rebuild_folder(folders_, parent.record, parent.sequence)).first;
            }
            entries_[i].folder = found->second;
            stats.count_status(entries_[i].status);
        }
        stats.deleted_found = entries_.size();
        return std::move(entries_);
    }

private:
    const NtfsGeometry& geometry_;
    const std::vector<std::byte>* bitmap_;
    FolderMap folders_;
    std::vector<DeletedEntry> entries_;
    std::vector<ParentRef> parents_;
};

} // namespace

ReaderScan scan(BlockSource& source, const ProgressFn& progress, const CancelFn& cancel) {
    const auto started = std::chrono::steady_clock::now();
    ReaderScan result;
    const NtfsGeometry geometry = parse_boot(source);
    const MftInfo mft = load_mft(source, geometry);
    const auto bitmap = bitmap_or_warning(source, geometry, mft, result.stats);

    Collector collector(geometry, bitmap ? &*bitmap : nullptr);
    iter_records(
        source, geometry, [&collector](std::uint64_t number, const MftRecord& record) { collector.take(number, record); },
        progress, cancel, &result.stats, &mft);
    result.entries = collector.finish(result.stats);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace quillmere::ntfs
