// The erased-entry probe: a file that the allocation map calls intact may already read as zeros, erased by
// an SSD's TRIM or by a free-space wipe. Its first bytes are read once to find out.
#include <algorithm>
#include <chrono>

#include "quillmere/diskinfo.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/scan/readers.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// Progress is reported, and cancel polled, at every multiple of this position.
constexpr std::size_t PROBE_REPORT_EVERY = 200;

bool is_candidate(const DeletedEntry& entry) {
    return entry.status == EntryStatus::intact && !entry.is_dir && entry.size_bytes > 0;
}

// The first bytes of one entry's data, asked only of bytes stored in the volume's clusters.
std::optional<std::vector<std::byte>> peek(const FileSystemParser& reader, BlockSource& source,
                                           const ReaderGeometry& geometry, const DeletedEntry& entry) {
    const ParsedRef ref = parse_ref(entry.ref);
    EntryHandle handle;
    handle.ref = entry.ref;
    handle.clusters_only = true;
    if (ref.kind == "mft") {
        const auto record = parse_decimal(ref.fields.front());
        if (!record) {
            throw ScanError("Not a valid NTFS record reference: '" + entry.ref + "'");
        }
        handle.record = *record;
    }
    return reader.peek_data(source, geometry, handle, PROBE_BYTES);
}

bool all_zero(const std::vector<std::byte>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

void put_note_first(DeletedEntry& entry, std::string_view note) {
    entry.notes = entry.notes.empty() ? std::string(note) : std::string(note) + "; " + entry.notes;
}

// Which bound of a drive that does not trim ended the probe early, as the warning names it.
std::string limit_reached(std::uint64_t looked) {
    return looked >= SLOW_PROBE_ENTRIES
               ? group_digits(SLOW_PROBE_ENTRIES) + " files"
               : group_digits(static_cast<std::uint64_t>(SLOW_PROBE_SECONDS)) + " seconds";
}

void downgrade(DeletedEntry& entry, ScanStats& stats, bool trims) {
    if (stats.intact > 0) {
        --stats.intact;
    }
    const std::string_view note = trims ? TRIM_NOTE : ZERO_NOTE;
    entry.status = trims ? EntryStatus::overwritten : EntryStatus::unknown;
    stats.count_status(entry.status);
    put_note_first(entry, note);
}

} // namespace

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool drive_trims(const VolumeInfo& volume) {
    if (is_fixture(volume)) {
        return false;
    }
    try {
        const MediaInfo info = recent_media_info(volume.letter);
        return info.media == MediaType::ssd && info.trim == TriState::on;
    } catch (const std::exception&) {
        return false;
    }
}

std::uint64_t mark_erased_entries(const FileSystemParser& reader, BlockSource& source,
                                  std::vector<DeletedEntry>& entries, ScanStats& stats, bool trims,
                                  const ProgressFn& progress, const CancelFn& cancel) {
    return mark_erased_entries_with(monotonic_seconds, reader, source, entries, stats, trims, progress,
                                    cancel);
}

std::uint64_t mark_erased_entries_with(const SecondsClock& clock, const FileSystemParser& reader,
                                       BlockSource& source, std::vector<DeletedEntry>& entries,
                                       ScanStats& stats, bool trims, const ProgressFn& progress,
                                       const CancelFn& cancel,
                                       std::shared_ptr<const ReaderGeometry> prepared) {
    std::vector<DeletedEntry*> candidates;
    for (DeletedEntry& entry : entries) {
        if (is_candidate(entry)) {
            candidates.push_back(&entry);
        }
    }
    if (candidates.empty()) {
        return 0;
    }
    // Read once for every peek (unless the scan handed it over); a failure here fails the scan like the
    // reader's own would.
    const auto geometry =
        prepared ? std::move(prepared) : reader.prepare_peeks(source, reader.parse_boot(source));

    const double started = clock();
    const std::uint64_t total = candidates.size();
    std::uint64_t changed = 0;
    std::uint64_t looked = 0;
    std::size_t position = 0;
    for (; position < candidates.size(); ++position) {
        if (position % PROBE_REPORT_EVERY == 0) {
            progress(position, total, PROBE_PROGRESS_TEXT);
            if (cancel()) {
                stats.cancelled = true;
                break;
            }
        }
        // Each look costs a seek on a drive that does not trim, so the look there is bounded.
        if (!trims && (looked >= SLOW_PROBE_ENTRIES || clock() - started > SLOW_PROBE_SECONDS)) {
            break;
        }
        ++looked;
        DeletedEntry& entry = *candidates[position];
        std::optional<std::vector<std::byte>> head;
        try {
            head = peek(reader, source, *geometry, entry);
        } catch (const std::exception&) {
            continue; // a refused or unreadable entry keeps the reader's grade
        }
        if (head && !head->empty() && all_zero(*head)) {
            downgrade(entry, stats, trims);
            ++changed;
        }
    }

    if (changed > 0) {
        stats.warnings.push_back(
            trims ? group_digits(changed) + " files looked intact in the allocation map, but the drive had "
                                            "already erased their bytes "
                                            "(TRIM). They are shown as overwritten."
                  : group_digits(changed) + " files looked intact in the allocation map, but their first "
                                            "bytes read as zeros. They are "
                                            "shown as unknown.");
    }
    for (std::size_t rest = position; rest < candidates.size(); ++rest) {
        put_note_first(*candidates[rest], stats.cancelled ? PROBE_STOPPED_NOTE : PROBE_LIMIT_NOTE);
    }
    if (total > looked && !stats.cancelled) {
        stats.warnings.push_back(group_digits(total - looked) +
                                 " intact files were not checked for erased bytes: on a drive that does not "
                                 "trim the check stops after " +
                                 limit_reached(looked) +
                                 ". Recover says so when a recovered file turns out to be all zeros.");
    }
    return changed;
}

} // namespace quillmere
