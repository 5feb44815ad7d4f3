// The reader's scan: one pass over the MFT that lists every deleted file and folder whose record still
// carries a name (or an attribute list that lost it), grades it from the cluster bitmap and rebuilds its
// folder path.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "platform/bulk_memory.hpp"
#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr unsigned SEQUENCE_BITS = 16;
// The list is reserved for one entry per record of the table (the most a table without named streams can
// list), up to this many: pages of a reservation that no entry reaches are never touched, while a list
// regrown by doubling would copy itself and fault in twice the memory.
constexpr std::uint64_t RESERVE_LIMIT = std::uint64_t{1} << 22;
// Lists of at least this many entries have their folders filled in on several threads.
constexpr std::size_t PARALLEL_FINISH_FROM = 100'000;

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

// What the scan keeps of one chunk of the table: the deleted entries it lists (graded, in table order), the
// folders it names, and where the entries' data lies, numbered within the chunk.
struct ChunkFinds final : ChunkProduct {
    std::vector<DeletedEntry> entries;
    std::vector<std::uint64_t> records; // per entry: its record number
    std::vector<std::uint64_t> parents; // per entry: its parent's record number and sequence, as one key
    std::vector<std::pair<std::uint64_t, DirEntry>> folders;
    ScanLayout layout;

    // Empties the lists for the chunk buffer's next use, keeping their memory.
    void clear() {
        entries.clear();
        records.clear();
        parents.clear();
        folders.clear();
        layout.entries.clear();
        layout.free_extents.clear();
    }
};

// Lists the deleted entries and collects the folder map: the records of each chunk are looked into and
// graded on the thread that prepared the chunk, and the walk's thread joins the chunks in table order.
class Collector final : public ChunkConsumer {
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

    void prepare(std::uint64_t first, std::span<PreparedSlot> slots,
                 std::unique_ptr<ChunkProduct>& product) const override {
        if (!product) {
            product = std::make_unique<ChunkFinds>();
        }
        auto& finds = static_cast<ChunkFinds&>(*product);
        finds.clear();
        finds.entries.reserve(slots.size());
        finds.layout.cluster_size = geometry_.cluster_size;
        finds.layout.volume_bytes = geometry_.volume_size;
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (slots[i].kind == PreparedSlot::Kind::sound) {
                look_into(first + i, *slots[i].record, finds);
            }
        }
    }

    void take(ChunkProduct& product, std::uint64_t end) override {
        auto& finds = static_cast<ChunkFinds&>(product);
        for (auto& [number, folder] : finds.folders) {
            if (number >= end) {
                break;
            }
            folders_.insert_or_assign(number, std::move(folder));
        }
        const auto kept = static_cast<std::size_t>(
            std::lower_bound(finds.records.begin(), finds.records.end(), end) - finds.records.begin());
        const std::size_t base = entries_.size();
        std::move(finds.entries.begin(), finds.entries.begin() + static_cast<std::ptrdiff_t>(kept),
                  std::back_inserter(entries_));
        parents_.insert(parents_.end(), finds.parents.begin(),
                        finds.parents.begin() + static_cast<std::ptrdiff_t>(kept));
        join_layout(finds.layout, base, kept, kept == finds.records.size());
    }

    // Fills in the folders once the whole map is known (a parent may come after its children): the list is
    // cut in one part per preparing thread, and each part resolves each folder once for its entries.
    std::vector<DeletedEntry> finish(ScanStats& stats) {
        const std::size_t count = entries_.size();
        const std::size_t parts = count < PARALLEL_FINISH_FROM ? 1 : read_ahead_helpers() + 1;
        const auto part_bounds = [count, parts](std::size_t part) {
            return std::pair(count * part / parts, count * (part + 1) / parts);
        };
        std::vector<std::thread> helpers;
        std::vector<std::exception_ptr> failures(parts);
        std::size_t part = 1;
        try {
            for (; part < parts; ++part) {
                helpers.emplace_back([this, bounds = part_bounds(part), &failure = failures[part]] {
                    try {
                        fill_folders(bounds);
                    } catch (...) {
                        failure = std::current_exception(); // raised below, on the scan's thread
                    }
                });
            }
        } catch (const std::system_error&) {
            // No thread to be had: this one fills the parts left over.
        }
        for (; part < parts; ++part) {
            fill_folders(part_bounds(part));
        }
        fill_folders(part_bounds(0));
        for (std::thread& helper : helpers) {
            helper.join();
        }
        for (const std::exception_ptr& failure : failures) {
            if (failure) {
                std::rethrow_exception(failure);
            }
        }
        for (const DeletedEntry& entry : entries_) {
            stats.count_status(entry.status);
        }
        stats.deleted_found = count;
        return std::move(entries_);
    }

private:
    // Whether the record is one the scan looks into: the base record of a deleted file or of a folder.
    static bool looks_into(const MftRecord& record) {
        return record.base_record() == 0 && (!record.in_use() || record.is_directory());
    }

    void look_into(std::uint64_t number, const MftRecord& record, ChunkFinds& finds) const {
        if (!looks_into(record)) {
            return; // an extension record (its base record speaks for the file) or a file in use
        }
        const bool in_use = record.in_use();
        const bool is_dir = record.is_directory();
        // A deleted file whose runs, name or streams moved to extension records, or a folder whose name
        // did: the attribute list says where they are.
        if (record.has_attribute_list() && (record.file_name() == nullptr || !in_use)) {
            follow_attribute_list(source_, geometry_, mft_, record);
        }
        const FileNameAttr* name = record.file_name();
        if (name == nullptr) {
            if (listed_without_name(record)) {
                add_with_streams(number, record, nameless_file_name(record), is_dir, finds);
            }
            return;
        }
        if (is_dir) {
            finds.folders.emplace_back(
                number, DirEntry{name->parent, name->parent_seq, name->name, record.sequence(), in_use});
        }
        if (!in_use) {
            add_with_streams(number, record, *name, is_dir, finds);
        }
    }

    // Lists the deleted file and each of its named streams, a file's or a folder's, as "name:stream"
    // beside it, graded and read on its own like a file. The record's findings are swapped while a stream
    // is listed, so the name is taken by value.
    void add_with_streams(std::uint64_t number, const MftRecord& record, FileNameAttr name, bool is_dir,
                          ChunkFinds& finds) const {
        add(number, record, name, name.name, is_dir, true, finds);
        if (record.attributes().streams.empty()) {
            return; // the common case, spared the making of the callback
        }
        for_each_named_stream(record, [&](const std::string& stream) {
            add(number, record, name, name.name + ":" + stream, false, false, finds);
            finds.entries.back().ref += ":" + stream;
        });
    }

    // Grades the record's data as the deleted entry `shown` and keeps it for the list.
    void add(std::uint64_t number, const MftRecord& record, const FileNameAttr& name,
             const std::string& shown, bool is_dir, bool main, ChunkFinds& finds) const {
        finds.entries.push_back(graded_entry(record,
                                             ListedAs{.name = &name,
                                                      .shown = &shown,
                                                      .index = finds.entries.size(),
                                                      .is_dir = is_dir,
                                                      .main = main},
                                             geometry_, bitmap_, finds.layout));
        finds.entries.back().ref = make_ref(number, record.sequence());
        finds.records.push_back(number);
        finds.parents.push_back((name.parent << SEQUENCE_BITS) | name.parent_seq);
    }

    // Fills in the folders of entries [first, end).
    void fill_folders(std::pair<std::size_t, std::size_t> bounds) {
        std::unordered_map<std::uint64_t, std::string> resolved;
        for (std::size_t i = bounds.first; i < bounds.second; ++i) {
            const std::uint64_t key = parents_[i];
            auto found = resolved.find(key);
            if (found == resolved.end()) {
                found = resolved
                            .emplace(key, rebuild_folder(folders_, key >> SEQUENCE_BITS,
                                                         static_cast<std::uint16_t>(key)))
                            .first;
            }
            entries_[i].folder = found->second;
        }
    }

    // Adds where the chunk's first `kept` entries lie (`whole`: all of them), renumbered to follow the
    // `base` entries before them.
    void join_layout(const ScanLayout& piece, std::size_t base, std::size_t kept, bool whole) {
        const std::size_t extents_base = layout_.free_extents.size();
        std::size_t extents_kept = 0;
        for (EntryLayout place : piece.entries) {
            if (place.entry >= kept) {
                break;
            }
            extents_kept = std::max({place.free_end, place.metadata_end, place.pieces_end});
            place.entry += base;
            for (std::size_t* index : {&place.free_begin, &place.free_end, &place.metadata_begin,
                                       &place.metadata_end, &place.pieces_begin, &place.pieces_end}) {
                *index += extents_base;
            }
            layout_.entries.push_back(place);
        }
        if (whole) {
            extents_kept = piece.free_extents.size();
        }
        layout_.free_extents.insert(layout_.free_extents.end(), piece.free_extents.begin(),
                                    piece.free_extents.begin() + static_cast<std::ptrdiff_t>(extents_kept));
    }

    BlockSource& source_;
    const NtfsGeometry& geometry_;
    const MftInfo& mft_;
    const std::vector<std::byte>* bitmap_;
    ScanLayout& layout_;
    FolderMap folders_;
    std::vector<DeletedEntry> entries_;
    std::vector<std::uint64_t> parents_; // per entry: as ChunkFinds::parents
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
                        .created = record.created(),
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
    walk_records(source, geometry, mft, nullptr, &collector, progress, cancel, &result.stats);
    result.entries = collector.finish(result.stats);
    result.stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace quillmere::ntfs
