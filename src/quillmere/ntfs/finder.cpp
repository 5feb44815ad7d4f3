// The NTFS finder: every sector boundary of the volume is looked at as it passes; one that begins with
// "FILE" outside today's table (and its mirror) is repaired in a scratch copy and checked as the table walk
// checks a record. Only where a sound one lies and what identifies it are kept: the records are read again
// when their entries are built.
#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <system_error>

#include "quillmere/ntfs/finder.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t USA_OFFSET_FIELD = 4;
// Since NTFS 3.1 the header carries the record's own number here, before the update sequence array.
constexpr std::size_t OWN_NUMBER_FIELD = 44;
constexpr std::size_t OWN_NUMBER_END = 48;
constexpr std::uint64_t RECORD_MFT_MIRROR = 1;
// Records are written a sector at a time: a table begins on a sector boundary, whatever its clusters.
constexpr std::uint64_t MIN_STEP = 256;
constexpr std::uint64_t MAX_STEP = 4096;

// A stretch of volume bytes [begin, end).
struct ByteRange {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The volume bytes that hold the first `bytes` of a stream with these runs.
void add_stream_ranges(const std::vector<DataRun>& runs, std::uint64_t cluster_size, std::uint64_t bytes,
                       std::vector<ByteRange>& into) {
    std::uint64_t virtual_start = 0;
    for (const DataRun& run : runs) {
        if (virtual_start >= bytes) {
            break;
        }
        const std::uint64_t run_bytes =
            std::min(saturating_mul(run.length, cluster_size), bytes - virtual_start);
        if (run.lcn) {
            const std::uint64_t begin = cluster_offset(*run.lcn, cluster_size);
            into.push_back({begin, saturating_add(begin, run_bytes)});
        }
        virtual_start = saturating_add(virtual_start, run_bytes);
    }
}

// Today's table (its records, not the slack after them) and its mirror: records there are the ordinary
// scan's.
std::vector<ByteRange> todays_table(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft) {
    std::vector<ByteRange> ranges;
    add_stream_ranges(mft.runs, geometry.cluster_size,
                      saturating_mul(mft.record_count, geometry.mft_record_size), ranges);
    try {
        const MftRecord mirror = read_record(source, geometry, RECORD_MFT_MIRROR, &mft);
        if (const auto& data = mirror.data(); data && !data->resident) {
            add_stream_ranges(data->runs, geometry.cluster_size, data->real_size, ranges);
        }
    } catch (const NtfsError&) {
        // No mirror to leave out: its copies are of the volume's own files, which are not listed anyway.
    } catch (const std::system_error&) {
        // Unreadable: the same.
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.begin < b.begin; });
    // Joined where they touch or overlap (the mirror inside a damaged table's runs), so that one search
    // answers for any offset.
    std::vector<ByteRange> joined;
    for (const ByteRange& range : ranges) {
        if (!joined.empty() && range.begin <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, range.end);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

// The bytes from `offset` to the end of the range it lies in; 0 when it lies in none.
std::uint64_t inside_for(const std::vector<ByteRange>& ranges, std::uint64_t offset) {
    const auto after =
        std::upper_bound(ranges.begin(), ranges.end(), offset,
                         [](std::uint64_t at, const ByteRange& range) { return at < range.begin; });
    return after != ranges.begin() && offset < std::prev(after)->end ? std::prev(after)->end - offset : 0;
}

bool inside(const std::vector<ByteRange>& ranges, std::uint64_t offset) {
    return inside_for(ranges, offset) > 0;
}

class OldRecordFinder final : public deep::Finder {
public:
    explicit OldRecordFinder(BlockSource& source)
        : source_(source), geometry_(parse_boot(source)), mft_(load_mft(source, geometry_)),
          table_(todays_table(source, geometry_, mft_)),
          step_(std::bit_floor(std::clamp(geometry_.bytes_per_sector, MIN_STEP, MAX_STEP))),
          scratch_(static_cast<std::size_t>(geometry_.mft_record_size)) {}

    [[nodiscard]] std::uint64_t start() const override { return 0; }
    [[nodiscard]] std::uint64_t unit() const override { return step_; }
    [[nodiscard]] std::uint64_t found() const override { return seen_.size(); }
    // Today's table is the ordinary scan's: nothing in it is looked at, so it need not be read again.
    [[nodiscard]] std::uint64_t not_needed(std::uint64_t offset, std::uint64_t length) const override {
        return std::min(length, inside_for(table_, offset));
    }

    void look_at(std::uint64_t offset, ByteView block) override {
        const std::size_t record_size = scratch_.size();
        for (std::size_t at = 0; at + FILE_SIGNATURE.size() <= block.size(); at += step_) {
            // Most sectors end here: anything but the start of a record.
            if (!bytes_equal(block, at, FILE_SIGNATURE) || inside(table_, offset + at)) {
                continue;
            }
            if (block.size() - at < record_size) {
                straddling_.push_back(offset + at); // checked once the pass is over
                continue;
            }
            std::memcpy(scratch_.data(), block.data() + at, record_size);
            if (auto seen = seen_record(scratch_, offset + at)) {
                seen_.push_back(*seen);
            }
        }
    }

    ReaderScan finish(const ReaderScan& /*listed*/, const CancelFn& cancel) override {
        // What the ordinary scan listed lies in today's table: old_record_entries weighs against that.
        for (const std::uint64_t offset : straddling_) {
            try {
                read_volume(source_, offset, scratch_);
                if (auto seen = seen_record(scratch_, offset)) {
                    seen_.push_back(*seen);
                }
            } catch (const std::system_error&) {
                continue; // unreadable now: nothing of it can be listed
            }
        }
        return old_record_entries(source_, geometry_, mft_, std::move(seen_), cancel);
    }

private:
    BlockSource& source_;
    NtfsGeometry geometry_;
    MftInfo mft_;
    std::vector<ByteRange> table_;
    std::uint64_t step_;
    std::vector<std::byte> scratch_;
    std::vector<SeenRecord> seen_;
    std::vector<std::uint64_t> straddling_; // records that began in one block and ended in the next
};

// The number the header gives the record, when it has that field.
std::optional<std::uint64_t> own_number(ByteView bytes) {
    if (!fits(bytes, OWN_NUMBER_FIELD, OWN_NUMBER_END - OWN_NUMBER_FIELD) ||
        u16(bytes, USA_OFFSET_FIELD) < OWN_NUMBER_END) {
        return std::nullopt;
    }
    return u32(bytes, OWN_NUMBER_FIELD);
}

} // namespace

std::optional<SeenRecord> seen_record(std::span<std::byte> bytes, std::uint64_t offset) {
    PreparedSlot slot;
    const auto number = own_number(ByteView(bytes.data(), bytes.size()));
    if (!number) {
        return std::nullopt;
    }
    classify_slot(*number, bytes, slot);
    if (slot.kind != PreparedSlot::Kind::sound) {
        return std::nullopt;
    }
    return SeenRecord{.offset = offset,
                      .number = *number,
                      .sequence = slot.record->sequence(),
                      .log_sequence = slot.record->log_sequence()};
}

MftRecord record_at(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t offset) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(geometry.mft_record_size));
    read_volume(source, offset, bytes);
    const auto seen = seen_record(bytes, offset);
    if (!seen) {
        throw NtfsError("no sound file record lies at byte " + std::to_string(offset));
    }
    return MftRecord(std::move(bytes), seen->number);
}

void follow_old_attribute_list(BlockSource& source, const NtfsGeometry& geometry, const MftRecord& record,
                               std::uint64_t offset) {
    if (!record.has_attribute_list()) {
        return;
    }
    const std::uint64_t size = geometry.mft_record_size;
    const std::uint64_t own = record.number();
    follow_attribute_list(
        source, geometry,
        [&](std::uint64_t number) {
            std::optional<std::uint64_t> at;
            if (number >= own) {
                const auto ahead = checked_mul(number - own, size);
                at = ahead ? checked_add(offset, *ahead) : std::nullopt;
            } else if (const auto back = checked_mul(own - number, size); back && *back <= offset) {
                at = offset - *back;
            }
            if (!at) {
                throw NtfsError("record " + std::to_string(number) + " would lie outside the volume");
            }
            MftRecord extension = record_at(source, geometry, *at);
            if (extension.number() != number) {
                throw NtfsError("record " + std::to_string(number) + " is not where its table held it");
            }
            return extension;
        },
        record);
}

std::unique_ptr<deep::Finder> make_finder(BlockSource& source) {
    return std::make_unique<OldRecordFinder>(source);
}

} // namespace quillmere::ntfs
