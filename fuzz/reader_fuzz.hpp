// The driver every reader's fuzz target shares: scans the input as a volume image, checks the scan's
// counters and references, then reads and peeks at every entry the scan listed. Any failure other than
// the reader's own sentences is a defect and aborts the run. Each target gives only the facts that differ
// between readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/scan.hpp"

namespace quillmere::fuzz {

struct ReaderFacts {
    FileSystem file_system = FileSystem::unknown;
    const FileSystemParser& (*parser)() = nullptr;
    // The largest chunk a read hands out, where the reader bounds it.
    std::optional<std::uint64_t> chunk_limit;
    // Whether a read may give more bytes than the entry's listed size; the NTFS target has never held its
    // reader to that size.
    bool may_read_past_size = false;
    // Reads back a reference the scan made: false (or a throw, which aborts) when it cannot be read.
    bool (*ref_reads_back)(const std::string& ref) = nullptr;
    // The handle the reader's peek_data takes for an entry.
    EntryHandle (*handle)(const DeletedEntry& entry) = nullptr;
    // Whether the reader finds the entry a reference names without a scan; null when it never does.
    bool (*locates)(const std::string& ref) = nullptr;
    // Whether the scan runs the deep scan's pass after the ordinary one.
    bool deep = false;
};

namespace detail {

// Enough to cross several chunks, runs and fragments without letting one large or sparse entry dominate
// a run.
constexpr std::uint64_t MAX_BYTES_PER_ENTRY = 8 * 1048576;
constexpr std::size_t MAX_ENTRIES = 64;
constexpr std::size_t PEEK_BYTES = 4096;

inline void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

inline void check_result(const ReaderFacts& facts, const ScanResult& result) {
    const ScanStats& stats = result.stats;
    require(stats.deleted_found == result.entries.size());
    require(stats.intact + stats.partly + stats.overwritten + stats.unknown == stats.deleted_found);
    for (const DeletedEntry& entry : result.entries) {
        require(entry.file_system == facts.file_system);
        require(entry.folder.starts_with("\\"));
        require(facts.ref_reads_back(entry.ref)); // every reference the scan makes can be read back
    }
}

inline void read_whole(const ReaderFacts& facts, const VolumeInfo& volume, const DeletedEntry& entry,
                       const std::shared_ptr<BlockSource>& source) {
    try {
        auto chunks = read_entry(volume, entry, no_progress, never_cancel, source);
        std::uint64_t total = 0;
        while (auto chunk = chunks->next()) {
            require(!chunk->empty() && (!facts.chunk_limit || chunk->size() <= *facts.chunk_limit));
            total += chunk->size();
            require(facts.may_read_past_size || total <= entry.size_bytes);
            if (total >= MAX_BYTES_PER_ENTRY) {
                break;
            }
        }
    } catch (const ReaderError&) {
    } catch (const ScanError&) {
    }
}

inline void peek(const ReaderFacts& facts, const FileSystemParser& reader, BlockSource& source,
                 const ReaderGeometry& geometry, const DeletedEntry& entry) {
    try {
        const auto head = reader.peek_data(source, geometry, facts.handle(entry), PEEK_BYTES);
        require(!head || head->size() <= PEEK_BYTES);
    } catch (const ReaderError&) {
    }
}

// The lookup by reference reads the same structures the scan read; whatever the damage, it finds the entry
// under the same reference or reports the reader's sentence.
inline void locate(const ReaderFacts& facts, const VolumeInfo& volume, const DeletedEntry& entry,
                   const std::shared_ptr<BlockSource>& source) {
    try {
        const auto located = locate_entry(volume, entry.ref, source);
        require(located.has_value() || facts.locates == nullptr || !facts.locates(entry.ref));
        require(!located || !located->entry ||
                (located->entry->ref == entry.ref && located->entry->folder.starts_with("\\")));
    } catch (const ScanError&) {
    }
}

} // namespace detail

// The body of LLVMFuzzerTestOneInput for the reader the facts describe.
inline int fuzz_one_input(const ReaderFacts& facts, const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) {
        std::memcpy(bytes.data(), data, size);
    }
    auto source = std::make_shared<BytesSource>(std::move(bytes));
    const VolumeInfo volume{.letter = "Q",
                            .label = "fuzz.img",
                            .file_system = facts.file_system,
                            .size_bytes = size,
                            .free_bytes = 0,
                            .supported = true,
                            .device_path = "fuzz.img"};
    ScanResult result;
    try {
        result = scan_volume(volume, no_progress, never_cancel, source, false, false, facts.deep);
    } catch (const ScanError&) {
        return 0;
    }
    detail::check_result(facts, result);

    const FileSystemParser& reader = facts.parser();
    std::shared_ptr<const ReaderGeometry> geometry;
    try {
        geometry = reader.prepare_peeks(*source, reader.parse_boot(*source));
    } catch (const ReaderError&) {
    }
    for (std::size_t i = 0; i < result.entries.size() && i < detail::MAX_ENTRIES; ++i) {
        detail::read_whole(facts, volume, result.entries[i], source);
        detail::locate(facts, volume, result.entries[i], source);
        if (geometry) {
            detail::peek(facts, reader, *source, *geometry, result.entries[i]);
        }
    }
    return 0;
}

} // namespace quillmere::fuzz
