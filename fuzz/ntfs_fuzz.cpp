// Fuzz target for the NTFS reader: scans the input as a volume image, then reads and peeks at every
// entry the scan listed. Any failure other than the reader's own sentences is a defect.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quillmere/ntfs.hpp"
#include "quillmere/scan.hpp"

namespace {

using namespace quillmere;

// Enough to cross several chunks and run boundaries without letting a huge sparse file dominate a run.
constexpr std::uint64_t MAX_BYTES_PER_ENTRY = 8 * 1048576;
constexpr std::size_t MAX_ENTRIES = 64;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_counters(const ScanResult& result) {
    const ScanStats& stats = result.stats;
    require(stats.deleted_found == result.entries.size());
    require(stats.intact + stats.partly + stats.overwritten + stats.unknown == stats.deleted_found);
    for (const DeletedEntry& entry : result.entries) {
        require(entry.file_system == FileSystem::ntfs);
        require(entry.folder.starts_with("\\"));
        (void)ntfs::split_ref(entry.ref); // every reference the scan makes can be read back
    }
}

void read_whole(const VolumeInfo& volume, const DeletedEntry& entry,
                const std::shared_ptr<BlockSource>& source) {
    try {
        auto chunks = read_entry(volume, entry, no_progress, never_cancel, source);
        std::uint64_t total = 0;
        while (auto chunk = chunks->next()) {
            require(!chunk->empty() && chunk->size() <= ntfs::DATA_CHUNK_BYTES);
            total += chunk->size();
            if (total >= MAX_BYTES_PER_ENTRY) {
                break;
            }
        }
    } catch (const ReaderError&) {
    } catch (const ScanError&) {
    }
}

void peek(const FileSystemParser& reader, BlockSource& source, const ReaderGeometry& geometry,
          const DeletedEntry& entry) {
    try {
        const auto head = reader.peek_data(source, geometry,
                                           EntryHandle{.record = ntfs::split_ref(entry.ref).record}, 4096);
        require(!head || head->size() <= 4096);
    } catch (const ReaderError&) {
    }
}

// The lookup by reference reads the same record, folders and $Bitmap bytes the scan read; whatever the
// damage, it finds the entry or reports the reader's sentence.
void locate(const VolumeInfo& volume, const DeletedEntry& entry, const std::shared_ptr<BlockSource>& source) {
    try {
        const auto located = locate_entry(volume, entry.ref, source);
        require(located.has_value());
        require(!located->entry ||
                (located->entry->ref == entry.ref && located->entry->folder.starts_with("\\")));
    } catch (const ScanError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    if (size > 0) {
        std::memcpy(bytes.data(), data, size);
    }
    auto source = std::make_shared<BytesSource>(std::move(bytes));
    const VolumeInfo volume{.letter = "Q",
                            .label = "fuzz.img",
                            .file_system = FileSystem::ntfs,
                            .size_bytes = size,
                            .free_bytes = 0,
                            .supported = true,
                            .device_path = "fuzz.img"};
    ScanResult result;
    try {
        result = scan_volume(volume, no_progress, never_cancel, source, false);
    } catch (const ScanError&) {
        return 0;
    }
    check_counters(result);

    const FileSystemParser& reader = ntfs::parser();
    std::shared_ptr<const ReaderGeometry> geometry;
    try {
        geometry = reader.prepare_peeks(*source, reader.parse_boot(*source));
    } catch (const ReaderError&) {
    }
    for (std::size_t i = 0; i < result.entries.size() && i < MAX_ENTRIES; ++i) {
        read_whole(volume, result.entries[i], source);
        locate(volume, result.entries[i], source);
        if (geometry) {
            peek(reader, *source, *geometry, result.entries[i]);
        }
    }
    return 0;
}
