// What scan dispatch needs from outside: the reader table and the volume device. The public operations
// use the real ones; tests hand in doubles.
#pragma once

#include <functional>

#include "quillmere/scan.hpp"

namespace quillmere {

// The reader registered for `file_system`, or nullptr when this version has none.
const FileSystemParser* registered_reader(FileSystem file_system);

// Seconds on a monotonic clock.
using SecondsClock = std::function<double()>;
double monotonic_seconds();

struct DispatchDeps {
    std::function<const FileSystemParser&(FileSystem)> reader = parser_for;
    DeviceOpener open = platform::open_raw_device;
    std::function<bool(const VolumeInfo&)> trims = drive_trims;
    SecondsClock clock = monotonic_seconds;
};

std::uint64_t mark_erased_entries_with(const SecondsClock& clock, const FileSystemParser& reader,
                                       BlockSource& source, std::vector<DeletedEntry>& entries,
                                       ScanStats& stats, bool trims, const ProgressFn& progress,
                                       const CancelFn& cancel,
                                       std::shared_ptr<const ReaderGeometry> prepared = nullptr);

ScanResult scan_volume_with(const DispatchDeps& deps, const VolumeInfo& volume, const ProgressFn& progress,
                            const CancelFn& cancel, const std::shared_ptr<BlockSource>& source,
                            std::optional<bool> trim_check, bool all_streams = false, bool deep = false,
                            std::span<const std::string> deep_refs = {});

// Called inside a catch block: throws the exception being handled as the ScanError a person reads (a
// reader's own sentence, the administrator sentence when access was denied, or the failed read of
// `volume`).
[[noreturn]] void rethrow_as_scan_error(const VolumeInfo& volume);

std::unique_ptr<ByteChunks> read_entry_with(DispatchDeps deps, const VolumeInfo& volume,
                                            const DeletedEntry& entry, ProgressFn progress, CancelFn cancel,
                                            std::shared_ptr<BlockSource> source);

} // namespace quillmere
