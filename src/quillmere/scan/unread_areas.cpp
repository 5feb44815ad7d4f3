// An image made from a failing drive holds zeros where the drive could not be read, and its rescue map
// says where. A file with bytes there is not the file it was: it must never be graded "intact".
#include <algorithm>
#include <system_error>

#include "platform/image_files.hpp"
#include "quillmere/imaging.hpp"
#include "quillmere/partitions.hpp"
#include "quillmere/scan/layout.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

constexpr std::string_view DEVICE_PREFIX = "\\\\.\\";

// The bytes of image range [begin, end) that the map does not mark finished, as ranges of the image.
std::vector<std::pair<std::uint64_t, std::uint64_t>> unread_in(const RescueMap& map, std::uint64_t begin,
                                                               std::uint64_t end) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unread;
    for (std::uint64_t pos = begin; pos < end;) {
        const auto finished = map.next_with(BlockStatus::finished, pos);
        const std::uint64_t unread_end = finished ? std::min(finished->pos, end) : end;
        if (unread_end > pos) {
            unread.emplace_back(pos, unread_end);
        }
        if (!finished || finished->pos >= end) {
            break;
        }
        pos = finished->pos + finished->size;
    }
    return unread;
}

// Passes reads through and collects the parts of them that fall in blocks the map does not mark
// finished, so that bytes read twice count once. `window` places the volume's bytes in the mapped image.
class UnreadTally final : public BlockSource {
public:
    UnreadTally(BlockSource& inner, const RescueMap& map, ImageWindow window)
        : inner_(inner), map_(map), window_(window) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        inner_.read_into(offset, out);
        const std::uint64_t end =
            offset + std::min<std::uint64_t>(out.size(), inner_.size() - std::min(offset, inner_.size()));
        const auto unread = unread_in(map_, window_.offset + offset, window_.offset + end);
        unread_.insert(unread_.end(), unread.begin(), unread.end());
    }
    [[nodiscard]] std::uint64_t size() const override { return inner_.size(); }

    void reset() { unread_.clear(); }

    // The bytes read since `reset` that the map does not mark finished, each counted once.
    std::uint64_t unread_bytes() {
        std::sort(unread_.begin(), unread_.end());
        std::uint64_t total = 0;
        std::uint64_t covered = 0; // the end of what was counted so far
        for (const auto& [start, end] : unread_) {
            const std::uint64_t from = std::max(start, covered);
            total += end > from ? end - from : 0;
            covered = std::max(covered, end);
        }
        return total;
    }

private:
    BlockSource& inner_;
    const RescueMap& map_;
    ImageWindow window_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> unread_;
};

std::uint64_t total_bytes(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
    std::uint64_t total = 0;
    for (const auto& [begin, end] : ranges) {
        total += end - begin;
    }
    return total;
}

std::optional<RescueMap> map_beside(const std::string& image_path, std::uint64_t image_bytes,
                                    ScanStats& stats) {
    if (image_path.empty() || image_path.starts_with(DEVICE_PREFIX)) {
        return std::nullopt;
    }
    const std::string map_path = default_map_path(image_path);
    try {
        if (!platform::path_exists(map_path)) {
            return std::nullopt;
        }
        return RescueMap::parse(platform::read_small_file(map_path, MAX_MAP_BYTES), image_bytes);
    } catch (const MapError& error) {
        stats.warnings.push_back("the rescue map " + map_path + " does not fit this image (" + error.what() +
                                 "): files are graded as if every byte of it had been read");
    } catch (const std::system_error& error) {
        stats.warnings.push_back("the rescue map " + map_path + " cannot be read (" + error.code().message() +
                                 "): files are graded as if every byte of it had been read");
    }
    return std::nullopt;
}

// Reads the whole of the entry's data through `tally`; false when the reader cannot.
bool read_through(const FileSystemParser& reader, UnreadTally& tally,
                  const std::shared_ptr<const ReaderGeometry>& geometry, const DeletedEntry& entry,
                  const CancelFn& cancel) {
    try {
        auto chunks = reader.read_data(tally, geometry, entry_handle(entry), no_progress, cancel);
        while (chunks->next()) {
        }
        return true;
    } catch (const std::exception&) {
        return false; // an entry its reader cannot read keeps the grade the scan gave it
    }
}

} // namespace

ImageWindow image_window(const BlockSource& bytes) {
    if (const auto* region = dynamic_cast<const RegionSource*>(&bytes)) {
        return ImageWindow{.offset = region->offset(), .image_bytes = region->base_size()};
    }
    return ImageWindow{.offset = 0, .image_bytes = bytes.size()};
}

void settle_unread_areas(const FileSystemParser& reader, BlockSource& bytes, const std::string& image_path,
                         ImageWindow window, ReaderScan& found, const CancelFn& cancel) {
    const auto map = map_beside(image_path, window.image_bytes, found.stats);
    if (!map || found.stats.cancelled) {
        return;
    }
    const std::uint64_t unread = total_bytes(unread_in(*map, window.offset, window.offset + bytes.size()));
    if (unread == 0) {
        return;
    }
    found.stats.warnings.push_back(
        "the rescue map beside the image marks " + group_digits(unread) +
        " bytes that could not be read: files with bytes there are graded \"partly overwritten\"");
    UnreadTally tally(bytes, *map, window);
    const auto geometry = reader.parse_boot(tally);
    for (DeletedEntry& entry : found.entries) {
        if (cancel()) {
            break;
        }
        if (entry.is_dir || entry.status == EntryStatus::overwritten) {
            continue;
        }
        tally.reset();
        if (!read_through(reader, tally, geometry, entry, cancel)) {
            continue;
        }
        if (const std::uint64_t lost = tally.unread_bytes(); lost > 0) {
            if (entry.status == EntryStatus::intact) {
                entry.status = EntryStatus::partly_overwritten;
            }
            const std::string note = group_digits(lost) + " bytes could not be read";
            entry.notes = entry.notes.empty() ? note : entry.notes + "; " + note;
        }
    }
    recount_statuses(found);
}

} // namespace quillmere
