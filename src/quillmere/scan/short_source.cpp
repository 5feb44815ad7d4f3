// Sources shorter than their volume: an image copy that stopped early or a partial rescue. Bytes past the
// end of a source read as zeros, which must never pass for a file's content: the scan grades what lies
// there "unknown", and reading such an entry fails with a sentence.
#include <algorithm>
#include <string>
#include <system_error>

#include "quillmere/scan/layout.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

constexpr std::string_view PAST_END_NOTE =
    "stored past the end of the image: it cannot be read from this copy";

class StrictSource final : public BlockSource {
public:
    explicit StrictSource(BlockSource& inner) : inner_(inner) {}

    void read_into(std::uint64_t offset, std::span<std::byte> out) override {
        const std::uint64_t size = inner_.size();
        if (!out.empty() && (offset >= size || out.size() > size - offset)) {
            throw ShortSourceError("the image ends at " + group_digits(size) +
                                   " bytes, before the bytes this entry needs (from byte " +
                                   group_digits(offset) + "): it cannot be read from this copy");
        }
        inner_.read_into(offset, out);
    }

    [[nodiscard]] std::uint64_t size() const override { return inner_.size(); }

private:
    BlockSource& inner_;
};

} // namespace

void SalvagingSource::read_into(std::uint64_t offset, std::span<std::byte> out) {
    try {
        inner_.read_into(offset, out);
        return;
    } catch (const std::system_error&) {
        if (!salvaging_) {
            throw;
        }
    }
    // Sector by sector, on the drive's sector boundaries.
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t at = offset + done;
        const std::uint64_t sector_end = (at / SECTOR_BYTES + 1) * SECTOR_BYTES;
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, sector_end - at));
        const std::span<std::byte> piece = out.subspan(done, count);
        try {
            inner_.read_into(at, piece);
        } catch (const std::system_error&) {
            std::ranges::fill(piece, std::byte{0});
            unread_ += count;
        }
        done += count;
    }
}

std::string short_source_warning(std::uint64_t source_bytes, std::uint64_t volume_bytes) {
    return "the image ends at " + group_digits(source_bytes) + " bytes but the volume is " +
           group_digits(volume_bytes) + " bytes long: files stored beyond its end cannot be read";
}

void settle_short_source(ReaderScan& found, std::uint64_t source_bytes) {
    if (!found.layout || found.layout->volume_bytes <= source_bytes) {
        return;
    }
    auto& warnings = found.stats.warnings;
    warnings.insert(warnings.begin(), short_source_warning(source_bytes, found.layout->volume_bytes));
    for (EntryLayout& place : found.layout->entries) {
        if (place.data_end <= source_bytes || place.entry >= found.entries.size()) {
            continue;
        }
        DeletedEntry& entry = found.entries[place.entry];
        entry.status = EntryStatus::unknown;
        entry.notes = entry.notes.empty() ? std::string(PAST_END_NOTE)
                                          : std::string(PAST_END_NOTE) + "; " + entry.notes;
        place.graded_from_map = false; // its word no longer comes from the map
    }
    recount_statuses(found);
}

std::unique_ptr<BlockSource> strict_source(BlockSource& inner) {
    return std::make_unique<StrictSource>(inner);
}

} // namespace quillmere
