// The deep scan as scan dispatch runs it: the file system's finder over the whole volume, and what it
// found joined to the ordinary scan's result, layouts included, so that dispatch weighs both lists' claims
// on the same clusters against each other.
#include <array>
#include <chrono>
#include <system_error>
#include <utility>
#include <vector>

#include "quillmere/deep.hpp"
#include "quillmere/deep/carve.hpp"
#include "quillmere/exfat/finder.hpp"
#include "quillmere/fat32/finder.hpp"
#include "quillmere/ntfs/finder.hpp"

namespace quillmere::deep {

namespace {

using FinderMaker = std::unique_ptr<Finder> (*)(BlockSource&);

constexpr std::string_view CARVING_FAILED = "The deep scan could not start carving: ";
constexpr std::string_view FINISH_FAILED =
    "The deep scan could not read back what it found, so it lists nothing of it: ";

FinderMaker finder_maker(FileSystem file_system) {
    using Entry = std::pair<FileSystem, FinderMaker>;
    static constexpr std::array FINDERS{
        Entry{FileSystem::fat32, &fat32::make_finder},
        Entry{FileSystem::exfat, &exfat::make_finder},
        Entry{FileSystem::ntfs, &ntfs::make_finder},
    };
    for (const auto& [word, maker] : FINDERS) {
        if (word == file_system) {
            return maker;
        }
    }
    return nullptr;
}

void shift_layout(EntryLayout& place, std::size_t entries, std::size_t extents) {
    place.entry += entries;
    place.free_begin += extents;
    place.free_end += extents;
    place.metadata_begin += extents;
    place.metadata_end += extents;
}

// Appends `more`'s layout to `into`'s, its entry and extent indices moved past `into`'s own.
void join_layouts(ReaderScan& into, ReaderScan& more, std::size_t entries_before) {
    if (!more.layout) {
        return;
    }
    if (!into.layout) {
        into.layout = ScanLayout{.cluster_size = more.layout->cluster_size,
                                 .volume_bytes = more.layout->volume_bytes,
                                 .free_extents = {},
                                 .entries = {}};
    }
    const std::size_t extents_before = into.layout->free_extents.size();
    into.layout->free_extents.insert(into.layout->free_extents.end(), more.layout->free_extents.begin(),
                                     more.layout->free_extents.end());
    for (EntryLayout& place : more.layout->entries) {
        shift_layout(place, entries_before, extents_before);
        into.layout->entries.push_back(place);
    }
}

void join_stats(ScanStats& into, const ScanStats& more) {
    into.records_seen += more.records_seen;
    into.deleted_found += more.deleted_found;
    into.intact += more.intact;
    into.partly += more.partly;
    into.overwritten += more.overwritten;
    into.unknown += more.unknown;
    into.warnings.insert(into.warnings.end(), more.warnings.begin(), more.warnings.end());
}

// Appends `more`'s entries, layout and counters to `into`'s.
void join_scans(ReaderScan& into, ReaderScan& more) {
    const std::size_t entries_before = into.entries.size();
    join_layouts(into, more, entries_before);
    into.entries.insert(into.entries.end(), std::make_move_iterator(more.entries.begin()),
                        std::make_move_iterator(more.entries.end()));
    join_stats(into.stats, more.stats);
}

} // namespace

bool is_deep_ref(std::string_view ref) {
    return ref.starts_with(REF_PREFIX);
}

std::unique_ptr<Finder> make_finder(FileSystem file_system, BlockSource& source) {
    const FinderMaker maker = finder_maker(file_system);
    return maker != nullptr ? maker(source) : nullptr;
}

namespace {

// The carving finder, or nullptr with a warning when it cannot start (its allocation map is read).
std::unique_ptr<Finder> start_carving(FileSystem file_system, BlockSource& source, const ReaderScan& listed,
                                      ScanStats& stats) {
    try {
        return make_carving_finder(file_system, source, listed);
    } catch (const ReaderError& error) {
        stats.warnings.push_back(std::string(CARVING_FAILED) + error.what());
    } catch (const std::system_error& error) {
        stats.warnings.push_back(std::string(CARVING_FAILED) + describe_error(error) + ".");
    }
    return nullptr;
}

// The finder's entries, or none with a warning when what it found cannot be read back.
ReaderScan finish_finder(Finder& finder, const ReaderScan& listed, const CancelFn& cancel, ScanStats& stats) {
    try {
        return finder.finish(listed, cancel);
    } catch (const ReaderError& error) {
        stats.warnings.push_back(std::string(FINISH_FAILED) + error.what());
    } catch (const std::system_error& error) {
        stats.warnings.push_back(std::string(FINISH_FAILED) + describe_error(error) + ".");
    }
    return {};
}

} // namespace

void extend_scan(FileSystem file_system, BlockSource& source, ReaderScan& found, const ProgressFn& progress,
                 const CancelFn& cancel) {
    std::unique_ptr<Finder> finder;
    try {
        finder = make_finder(file_system, source);
    } catch (const ReaderError& error) {
        found.stats.warnings.push_back(std::string("The deep scan could not start: ") + error.what());
        return;
    } catch (const std::system_error& error) {
        found.stats.warnings.push_back("The deep scan could not start: " + describe_error(error) + ".");
        return;
    }
    if (!finder) {
        found.stats.warnings.push_back(
            "The deep scan does not read " + std::string(to_text(file_system)) +
            " volumes in this version: only the ordinary scan's entries are listed.");
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<Finder> carving = start_carving(file_system, source, found, found.stats);
    std::vector<Finder*> finders{finder.get()};
    if (carving) {
        finders.push_back(carving.get());
    }
    const PassResult pass = run_pass(source, finders, progress, cancel);
    // Stopped during the pass, it still lists what it found: building the entries reads only that.
    ReaderScan more =
        finish_finder(*finder, found, pass.cancelled ? CancelFn(never_cancel) : cancel, found.stats);
    if (!pass.failure.empty()) {
        found.stats.warnings.push_back(pass.failure);
    }
    join_scans(found, more);
    found.stats.cancelled = found.stats.cancelled || pass.cancelled || more.stats.cancelled;
    if (carving) {
        // The walks ran behind the pass; a cancel ends those still running, keeping what was walked.
        ReaderScan carved = finish_finder(*carving, found, cancel, found.stats);
        join_scans(found, carved);
        found.stats.cancelled = found.stats.cancelled || carved.stats.cancelled;
    }
    found.stats.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

void add_located(const FileSystemParser& reader, BlockSource& source, ReaderScan& found,
                 std::span<const std::string> refs) {
    for (const std::string& ref : refs) {
        if (!is_deep_ref(ref)) {
            continue;
        }
        std::optional<ReaderScan> located;
        try {
            located = reader.locate(source, ref);
        } catch (const ReaderError&) {
            continue; // changed since the deep scan: named by no entry, as the caller reports
        }
        if (located) {
            join_scans(found, *located);
        }
    }
}

} // namespace quillmere::deep
