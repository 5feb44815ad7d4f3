/*
 * Routes scans and entry reads to the file system reader registered for a volume, and turns reader
 * and system errors into ScanError sentences. A scan picks its reader, opens the device unless a
 * source is passed in, runs the reader, then corrects the grades in a fixed order, because the
 * later steps remove entries that the layout still describes. Reading an entry goes through a lazy
 * chunk sequence that opens its volume at the first request and lets it go at the end or on
 * failure. Both paths take their reader, device opener and similar hooks from DispatchDeps, with a
 * default set when the caller names none.
 */
#include <system_error>

#include "quillmere/deep.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/scan/layout.hpp"
#include "quillmere/scan/readers.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

std::string unsupported_message(FileSystem file_system) {
    return std::string(to_text(file_system)) + ": not supported in this version";
}

const FileSystemParser& parser_for(FileSystem file_system) {
    // The registry is asked only for a supported file system; an unsupported one and one with no
    // registered reader end in the same message.
    const FileSystemParser* reader = is_supported(file_system) ? registered_reader(file_system) : nullptr;
    if (reader == nullptr) {
        throw ScanError(unsupported_message(file_system));
    }
    return *reader;
}

std::unique_ptr<RawVolume> open_volume(const std::string& device_path, const DeviceOpener& open) {
    try {
        return std::make_unique<RawVolume>(device_path, open);
    } catch (const std::system_error& error) {
        // A refused open is reported as the administrator message alone, without the path or
        // system text.
        if (platform::is_access_denied(error.code())) {
            throw ScanError(std::string(ADMIN_MESSAGE));
        }
        throw ScanError("Could not open " + device_path + ": " + describe_error(error));
    } catch (const std::invalid_argument& error) {
        // std::invalid_argument does not derive from std::system_error, so it needs its own
        // handler to reach the caller as a ScanError.
        throw ScanError("Could not open " + device_path + ": " + describe_error(error));
    }
}

namespace {

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

} // namespace

// Splits a reference into its kind and fields: "mft:42:7" gives kind "mft" and fields "42" and
// "7". A reference with no colon or an empty kind throws, so fields holds at least one item and
// callers may use front() unchecked.
ParsedRef parse_ref(std::string_view ref) {
    const auto parts = split_at(ref, ':');
    if (parts.size() < 2 || parts.front().empty()) {
        throw ScanError("Not a valid entry reference: " + quoted(ref));
    }
    return ParsedRef{std::string(parts.front()), std::vector<std::string>(parts.begin() + 1, parts.end())};
}

ScanResult scan_volume(const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                       const std::shared_ptr<BlockSource>& source, std::optional<bool> trim_check,
                       bool all_streams, bool deep, std::span<const std::string> deep_refs) {
    return scan_volume_with(DispatchDeps{}, volume, progress, cancel, source, trim_check, all_streams, deep,
                            deep_refs);
}

ScanResult scan_volume_with(const DispatchDeps& deps, const VolumeInfo& volume, const ProgressFn& progress,
                            const CancelFn& cancel, const std::shared_ptr<BlockSource>& source,
                            std::optional<bool> trim_check, bool all_streams, bool deep,
                            std::span<const std::string> deep_refs) {
    // Looked up before anything is opened, so a file system without a reader fails without
    // touching the device.
    const FileSystemParser& reader = deps.reader(volume.file_system);
    // The erased-entry probe is decided here, before the volume is opened; with trim_check false it
    // never runs.
    const bool probe_wanted = trim_check.value_or(true);
    // An explicit trim_check is taken as the answer, and deps.trims is asked only when none was
    // given. With false, probe_wanted is already false and neither is consulted.
    const bool trims = probe_wanted && (trim_check ? *trim_check : deps.trims(volume));

    // Declared outside the try because the bytes reference below may point into it; it stays null
    // when the caller supplies a source.
    std::unique_ptr<RawVolume> opened;
    try {
        if (!source) {
            opened = open_volume(volume.device_path, deps.open);
        }
        BlockSource& bytes = source ? *source : *opened;
        ReaderScan found = reader.scan(bytes, progress, cancel);
        // A deep scan ignores deep_refs; they are looked up only in an ordinary scan. A cancelled
        // scan does neither and keeps what the reader had found.
        if (deep && !found.stats.cancelled) {
            deep::extend_scan(volume.file_system, bytes, found, progress, cancel);
        } else if (!found.stats.cancelled) {
            deep::add_located(reader, bytes, found, deep_refs);
        }
        settle_short_source(found, bytes.size());
        settle_shared_clusters(found);
        if (source) {
            // Runs only for a supplied source, since the rescue map lies beside an image file. It
            // comes after the shared clusters are settled, so files already graded overwritten are
            // not read again.
            settle_unread_areas(reader, bytes, volume.device_path, image_window(bytes), found, cancel);
        }
        if (!all_streams) {
            // Must follow the settling steps, which rely on a layout that matches the entries.
            // Dropping before the probe also spares it the streams that are not reported.
            drop_zone_identifiers(found);
        }
        if (probe_wanted && !found.stats.cancelled) {
            mark_erased_entries_with(deps.clock, reader, bytes, found.entries, found.stats, trims, progress,
                                     cancel, found.peeks);
        }
        return ScanResult{volume, std::move(found.entries), std::move(found.stats)};
    } catch (const ScanError&) {
        // Already a sentence for the user, such as the one from open_volume, so it passes
        // unchanged.
        throw;
    } catch (const ReaderError&) {
        rethrow_as_scan_error(volume);
    } catch (const std::system_error&) {
        rethrow_as_scan_error(volume);
    }
}

// Call only from inside a catch handler: the bare throw raises the current exception again to sort
// it by type, and with none active the program terminates.
void rethrow_as_scan_error(const VolumeInfo& volume) {
    try {
        throw;
    } catch (const ScanError&) {
        throw;
    } catch (const ReaderError& error) {
        throw ScanError(error.what());
    } catch (const std::system_error& error) {
        if (platform::is_access_denied(error.code())) {
            throw ScanError(std::string(ADMIN_MESSAGE));
        }
        // With letter "E" the sentence begins "Reading E: failed: ".
        throw ScanError("Reading " + volume.letter + ": failed: " + describe_error(error));
    }
}

namespace {

// The chunks of one entry, opened on the first request and released with the sequence.
class EntryChunks final : public ByteChunks {
public:
    // Takes everything by value, so the sequence can outlive the caller's volume and entry, and
    // shares ownership of a supplied source.
    EntryChunks(DispatchDeps deps, VolumeInfo volume, DeletedEntry entry, ProgressFn progress,
                CancelFn cancel, std::shared_ptr<BlockSource> source)
        : deps_(std::move(deps)), volume_(std::move(volume)), entry_(std::move(entry)),
          progress_(std::move(progress)), cancel_(std::move(cancel)), source_(std::move(source)) {}

    std::optional<std::vector<std::byte>> next() override {
        // After the end or a failure, further calls return nothing instead of opening the volume
        // again.
        if (finished_) {
            return std::nullopt;
        }
        try {
            if (!inner_) {
                start();
            }
            auto chunk = inner_->next();
            if (!chunk) {
                finish();
            }
            return chunk;
        } catch (...) {
            finish(); // a failed sequence holds no volume open
            throw;
        }
    }

    [[nodiscard]] std::uint64_t unread_bytes() const override {
        // Counts live while the sources are open, then answers from the total that finish() saved.
        return salvaging_ ? salvaging_->unread_bytes() : unread_;
    }

private:
    // Builds the chain the data is read through: device or image, then salvaging, then strict on
    // top. If a step throws, next() calls finish(), which copes with a half-built chain.
    void start() {
        const FileSystemParser& reader = deps_.reader(entry_.file_system);
        if (!source_) {
            opened_ = open_volume(volume_.device_path, deps_.open);
        }
        // Bytes past the end of a short image are not the entry's: reading them fails with a sentence.
        // A bad sector in the file's data costs the file that sector; in the boot sector, the read fails.
        salvaging_ = std::make_unique<SalvagingSource>(source_ ? *source_ : *opened_);
        strict_ = strict_source(*salvaging_);
        geometry_ = reader.parse_boot(*strict_);
        // Switched on only after parse_boot, so an unreadable boot sector raises an error instead
        // of being parsed as zeros.
        salvaging_->salvage(true);
        inner_ = reader.read_data(*strict_, geometry_, entry_handle(entry_), progress_, cancel_);
    }

    // Releases in reverse order of use, as each object may still refer to the ones below it. The
    // unread count is taken before the salvaging source goes; if start() failed before creating
    // one, the old count stays.
    void finish() {
        finished_ = true;
        inner_.reset();
        geometry_.reset();
        strict_.reset();
        unread_ = salvaging_ ? salvaging_->unread_bytes() : unread_;
        salvaging_.reset();
        opened_.reset();
    }

    DispatchDeps deps_;
    VolumeInfo volume_;
    DeletedEntry entry_;
    ProgressFn progress_;
    CancelFn cancel_;
    std::shared_ptr<BlockSource> source_;
    std::unique_ptr<RawVolume> opened_;
    std::unique_ptr<SalvagingSource> salvaging_;
    std::uint64_t unread_ = 0; // kept once the sources are released
    std::unique_ptr<BlockSource> strict_;
    std::shared_ptr<const ReaderGeometry> geometry_;
    std::unique_ptr<ByteChunks> inner_; // declared last: it reads through the source and geometry above
    bool finished_ = false;
};

} // namespace

// Only "mft" references are broken into numbers here; the other accepted kinds pass the whole
// reference on.
EntryHandle entry_handle(const DeletedEntry& entry) {
    const ParsedRef ref = parse_ref(entry.ref);
    EntryHandle handle;
    handle.ref = entry.ref;
    if (ref.kind == "mft") {
        const auto invalid = [&entry] {
            return ScanError("Not a valid NTFS record reference: " + quoted(entry.ref));
        };
        const auto record = parse_decimal(ref.fields.front());
        if (!record) {
            throw invalid();
        }
        handle.record = *record;
        // A sequence is checked only when the reference carries one in digits (not the short form).
        if (ref.fields.size() > 1 && all_digits(ref.fields[1])) {
            // For "mft:42:7" the record is 42 and the expected sequence 7. A second field that is
            // not all digits is ignored, but digits that parse_decimal rejects make the reference
            // invalid.
            handle.expected_sequence = parse_decimal(ref.fields[1]);
            if (!handle.expected_sequence) {
                throw invalid();
            }
        }
        handle.expected_name = entry.name;
        return handle;
    }
    if (ref.kind == "fat" || ref.kind == "exfat" || deep::is_deep_ref(entry.ref)) {
        return handle;
    }
    throw ScanError("Unknown entry reference kind " + quoted(ref.kind) + " in " + quoted(entry.ref));
}

std::unique_ptr<ByteChunks> read_entry(const VolumeInfo& volume, const DeletedEntry& entry,
                                       ProgressFn progress, CancelFn cancel,
                                       std::shared_ptr<BlockSource> source) {
    return read_entry_with(DispatchDeps{}, volume, entry, std::move(progress), std::move(cancel),
                           std::move(source));
}

std::unique_ptr<ByteChunks> read_entry_with(DispatchDeps deps, const VolumeInfo& volume,
                                            const DeletedEntry& entry, ProgressFn progress, CancelFn cancel,
                                            std::shared_ptr<BlockSource> source) {
    // Nothing is opened here, so a missing reader, a refused device or a bad reference shows up at
    // the first next(), not from this call.
    return std::make_unique<EntryChunks>(std::move(deps), volume, entry, std::move(progress),
                                         std::move(cancel), std::move(source));
}

} // namespace quillmere
