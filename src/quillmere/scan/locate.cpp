// One entry found from its reference through the reader's own lookup, so that reading a single entry
// does not cost a scan of the whole volume.
#include <system_error>

#include "quillmere/scan.hpp"
#include "quillmere/scan/layout.hpp"
#include "quillmere/scan/readers.hpp"

namespace quillmere {

namespace {

// True when some listed entry has clusters (of its bytes or its metadata) that the bitmap calls free:
// another deleted file may claim them too, and only the scan's sweep over every deleted file can tell which
// one holds them.
bool shares_unknown(const ReaderScan& found) {
    if (!found.layout) {
        return false;
    }
    for (const EntryLayout& place : found.layout->entries) {
        if (place.free_end > place.free_begin || place.metadata_end > place.metadata_begin ||
            place.pieces_end > place.pieces_begin) {
            return true;
        }
    }
    return false;
}

// The lookup's answer as dispatch hands it out: settled against the source's length, the rescue map
// beside an image (as a scan grades it) and the entry's clusters.
std::optional<LocatedEntry> settled_answer(std::optional<ReaderScan> found, const FileSystemParser& reader,
                                           BlockSource& bytes, const std::string& image_path) {
    if (!found) {
        return std::nullopt;
    }
    settle_short_source(*found, bytes.size());
    if (!image_path.empty()) {
        settle_unread_areas(reader, bytes, image_path, image_window(bytes), *found, never_cancel);
    }
    LocatedEntry located;
    located.settled = found->settled && !shares_unknown(*found);
    if (!found->entries.empty()) {
        located.entry = std::move(found->entries.front());
    }
    return located;
}

} // namespace

std::optional<LocatedEntry> locate_entry(const VolumeInfo& volume, std::string_view ref,
                                         const std::shared_ptr<BlockSource>& source) {
    return std::move(locate_entries(volume, {std::string(ref)}, source).front());
}

std::vector<std::optional<LocatedEntry>> locate_entries(const VolumeInfo& volume,
                                                        const std::vector<std::string>& refs,
                                                        const std::shared_ptr<BlockSource>& source) {
    const FileSystemParser& reader = parser_for(volume.file_system);
    std::unique_ptr<RawVolume> opened;
    try {
        if (!source) {
            opened = open_volume(volume.device_path);
        }
        BlockSource& bytes = source ? *source : *opened;
        const EntryLookup lookup = reader.lookup(bytes);
        std::vector<std::optional<LocatedEntry>> answers;
        answers.reserve(refs.size());
        for (const std::string& ref : refs) {
            answers.push_back(settled_answer(lookup(ref), reader, bytes, source ? volume.device_path : ""));
        }
        return answers;
    } catch (const ReaderError&) {
        rethrow_as_scan_error(volume);
    } catch (const std::system_error&) {
        rethrow_as_scan_error(volume);
    }
}

} // namespace quillmere
