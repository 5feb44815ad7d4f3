// The master file table: where it lives (the runs of its own record 0), single records by number, and
// the walk over every record. On a failing drive the walk loses only the records it cannot read.
#include <algorithm>
#include <system_error>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

void WarningSink::add(std::string message, std::uint64_t records) {
    if (stats_ == nullptr) {
        return;
    }
    if (stats_->warnings.size() < WARNING_LIMIT) {
        stats_->warnings.push_back(std::move(message));
    } else {
        dropped_ = saturating_add(dropped_, std::max<std::uint64_t>(records, 1));
    }
}

void WarningSink::close() {
    if (stats_ != nullptr && dropped_ > 0) {
        stats_->warnings.push_back(std::to_string(dropped_) +
                                   " more records were skipped for the same reasons");
    }
}

MftInfo load_mft(BlockSource& source, const NtfsGeometry& geometry) {
    std::vector<std::byte> raw(static_cast<std::size_t>(geometry.mft_record_size));
    read_volume(source, cluster_offset(geometry.mft_cluster, geometry.cluster_size), raw);
    if (!bytes_equal(raw, 0, FILE_SIGNATURE)) {
        throw NtfsError("the $MFT record is missing or damaged");
    }
    std::optional<MftRecord> record;
    try {
        record.emplace(parse_record(raw, RECORD_MFT));
    } catch (const NtfsError& error) {
        throw NtfsError(std::string("the $MFT record is damaged (") + error.what() + ")");
    }
    const auto& data = record->data();
    if (!data || data->resident || data->runs.empty() || data->start_vcn != 0) {
        throw NtfsError("the $MFT record has no data runs");
    }
    for (const DataRun& run : data->runs) {
        if (run.lcn && run_passes(*run.lcn, run.length, geometry.total_clusters)) {
            throw NtfsError("the $MFT record places the table outside the volume");
        }
    }
    const std::uint64_t real_size =
        data->allocated_size == 0 ? data->real_size : std::min(data->real_size, data->allocated_size);
    return MftInfo{.runs = data->runs,
                   .real_size = real_size,
                   .record_count = real_size / geometry.mft_record_size,
                   .initialized_records =
                       std::min(real_size, data->initialized_size) / geometry.mft_record_size,
                   .partial = record->has_attribute_list(),
                   .record_bitmap = record->attributes().bitmap};
}

MftRecord read_record(BlockSource& source, const NtfsGeometry& geometry, std::uint64_t record_number,
                      const MftInfo* mft) {
    std::optional<MftInfo> loaded;
    if (mft == nullptr) {
        mft = &loaded.emplace(load_mft(source, geometry));
    }
    if (record_number >= mft->record_count) {
        throw NtfsError("record " + std::to_string(record_number) + " is outside the $MFT");
    }
    const std::uint64_t size = geometry.mft_record_size;
    std::vector<std::byte> raw =
        read_virtual(source, mft->runs, geometry.cluster_size, record_number * size, size);
    if (!bytes_equal(raw, 0, FILE_SIGNATURE)) {
        throw NtfsError("record " + std::to_string(record_number) + " is not a FILE record");
    }
    fixup_in_place(raw);
    return MftRecord(std::move(raw), record_number);
}

namespace {

constexpr std::uint64_t BITS_PER_BYTE = 8;
// Tables of at least this many records are prepared on helper threads; smaller ones take no thread.
constexpr std::uint64_t AHEAD_FROM_RECORDS = 2 * MFT_CHUNK_RECORDS;
// Chunks in flight per preparing thread (the walk's own among them), plus one: enough to ride over uneven
// chunks, few enough to keep memory at a few MiB a thread.
constexpr std::uint64_t CHUNKS_PER_THREAD = 2;

// One pass over the table, chunk by chunk.
class TableWalk {
public:
    TableWalk(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
              const RecordVisitor& visit, ChunkConsumer* consumer, const ProgressFn& progress,
              const CancelFn& cancel, ScanStats* stats)
        : source_(source), geometry_(geometry), mft_(mft), visit_(visit), consumer_(consumer),
          progress_(progress), cancel_(cancel), stats_(stats), sink_(stats) {}

    void run(bool ahead) {
        if (mft_.partial) {
            sink_.add("$MFT has an attribute list; fragments described elsewhere were not followed");
        }
        const std::uint64_t record_size = geometry_.mft_record_size;
        const std::uint64_t total = mft_.record_count;
        const std::uint64_t walkable =
            std::min(total, mapped_bytes(mft_.runs, geometry_.cluster_size) / record_size);
        report(0, total);

        // Slots that lie wholly past the end of the source read as blank: a damaged boot sector or record 0
        // may claim a table far larger than the drive, and those slots are counted without being read.
        const std::uint64_t readable = std::min(walkable, backed_records());
        load_record_bitmap();
        if (ahead && readable >= AHEAD_FROM_RECORDS && std::thread::hardware_concurrency() != 1) {
            walk_ahead(readable, total);
        } else {
            PreparedChunk chunk{.record_size = static_cast<std::size_t>(record_size),
                                .keep_records = static_cast<bool>(visit_)};
            for (std::uint64_t first = 0; first < readable && !cancelled_; first += MFT_CHUNK_RECORDS) {
                chunk.first = first;
                chunk.bytes.resize(
                    static_cast<std::size_t>(std::min(MFT_CHUNK_RECORDS, readable - first) * record_size));
                chunk.read = read_chunk(chunk);
                if (chunk.read) {
                    prepare_slots(chunk, consumer_);
                }
                walk_chunk(chunk, total);
            }
        }
        close_zero_stretch();
        if (const auto last = last_in_use(readable, walkable); last && !cancelled_) {
            sink_.add("the image ends inside the $MFT: " + record_range(readable, *last) +
                          " were never read; deleted files listed there are missing from this scan",
                      *last + 1 - readable);
        }
        if (!cancelled_) {
            visited_ = walkable;
        }
        if (walkable < total && !cancelled_) {
            sink_.add("$MFT walk stopped early: record 0 maps " + std::to_string(walkable) + " of " +
                          std::to_string(total) + " records, the rest of the table could not be located",
                      total - walkable);
        }
        if (cancelled_ && stats_ != nullptr) {
            stats_->cancelled = true;
        }
        sink_.close();
        report(visited_, total);
    }

private:
    // The number of leading slots that reach into the source's bytes.
    [[nodiscard]] std::uint64_t backed_records() const {
        const std::uint64_t record_size = geometry_.mft_record_size;
        const std::uint64_t source_size = source_.size();
        std::uint64_t run_start = 0;
        std::uint64_t backed_end = 0;
        for (const DataRun& run : mft_.runs) {
            const std::uint64_t run_bytes = saturating_mul(run.length, geometry_.cluster_size);
            const std::uint64_t physical =
                run.lcn ? cluster_offset(*run.lcn, geometry_.cluster_size) : SATURATED;
            if (physical < source_size) {
                backed_end = std::max(backed_end,
                                      saturating_add(run_start, std::min(run_bytes, source_size - physical)));
            }
            run_start = saturating_add(run_start, run_bytes);
        }
        return backed_end / record_size + (backed_end % record_size != 0 ? 1 : 0);
    }

    // Reads the chunk's records; false when the read failed (the walk then reads them one at a time).
    bool read_chunk(PreparedChunk& chunk) const {
        try {
            read_virtual_into(source_, mft_.runs, geometry_.cluster_size,
                              chunk.first * geometry_.mft_record_size, chunk.bytes);
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Walks chunks that helper threads read and prepare a few chunks ahead, handed on in table order.
    void walk_ahead(std::uint64_t readable, std::uint64_t total) {
        const std::uint64_t record_size = geometry_.mft_record_size;
        const unsigned helpers = read_ahead_helpers();
        ChunkReadAhead ahead([this](PreparedChunk& chunk) { return read_chunk(chunk); }, consumer_, helpers);
        std::uint64_t next_first = 0;
        std::uint64_t in_flight = 0;
        const auto submit_next = [&](std::unique_ptr<PreparedChunk> chunk) {
            if (next_first >= readable) {
                return;
            }
            const std::uint64_t count = std::min(MFT_CHUNK_RECORDS, readable - next_first);
            chunk->first = next_first;
            chunk->record_size = static_cast<std::size_t>(record_size);
            chunk->keep_records = static_cast<bool>(visit_);
            chunk->bytes.resize(static_cast<std::size_t>(count * record_size));
            ahead.submit(std::move(chunk));
            next_first += count;
            ++in_flight;
        };
        for (std::uint64_t i = 0; i < CHUNKS_PER_THREAD * (helpers + 1) + 1; ++i) {
            submit_next(std::make_unique<PreparedChunk>());
        }
        while (in_flight > 0 && !cancelled_) {
            std::unique_ptr<PreparedChunk> chunk = ahead.take();
            --in_flight;
            walk_chunk(*chunk, total);
            submit_next(std::move(chunk));
        }
    }

    // Reads the slots of a chunk whose read failed one by one, classifying each; a slot that cannot be read
    // is marked unreadable. A failing drive may take seconds per read, so the user may stop between them:
    // returns how many slots were read or tried before a stop (all of them otherwise).
    std::size_t reread_slots(PreparedChunk& chunk) {
        const std::size_t record_size = chunk.record_size;
        const std::size_t count = chunk.bytes.size() / record_size;
        chunk.slots.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto slot = std::span(chunk.bytes).subspan(i * record_size, record_size);
            PreparedSlot& prepared = chunk.slots[i];
            try {
                read_virtual_into(source_, mft_.runs, geometry_.cluster_size, (chunk.first + i) * record_size,
                                  slot);
            } catch (const std::system_error& error) {
                prepared.kind = PreparedSlot::Kind::unreadable;
                prepared.record.reset();
                prepared.error = read_error_text(error);
                if (cancel_ && cancel_()) {
                    cancelled_ = true;
                    return i + 1;
                }
                continue;
            }
            classify_slot(chunk.first + i, slot, prepared);
        }
        return count;
    }

    // Hands on the slots of a chunk (reading them one by one when its read failed) and then the consumer's
    // product of the slots handed on.
    void walk_chunk(PreparedChunk& chunk, std::uint64_t total) {
        const std::uint64_t record_size = geometry_.mft_record_size;
        std::size_t count = chunk.bytes.size() / record_size;
        if (!chunk.read) {
            count = reread_slots(chunk);
            if (consumer_ != nullptr) {
                consumer_->prepare(chunk.first, std::span(chunk.slots).first(count), chunk.product);
            }
        }
        std::uint64_t unreadable = 0;
        std::uint64_t first_unreadable = 0;
        std::string reason;
        std::size_t handed = 0;
        while (handed < count) {
            const std::uint64_t number = chunk.first + handed;
            const PreparedSlot& slot = chunk.slots[handed];
            ++handed;
            ++visited_;
            if (slot.kind == PreparedSlot::Kind::unreadable && unreadable++ == 0) {
                first_unreadable = number;
                reason = slot.error;
            }
            handle_prepared(number, slot,
                            ByteView(chunk.bytes.data() + (handed - 1) * record_size,
                                     static_cast<std::size_t>(record_size)));
            if (visited_ % PROGRESS_EVERY == 0) {
                report(visited_, total);
                if (cancel_ && cancel_()) {
                    cancelled_ = true;
                    break;
                }
            }
        }
        if (unreadable > 0) {
            warn_unreadable(unreadable, first_unreadable, reason);
        }
        if (consumer_ != nullptr && chunk.product) {
            consumer_->take(*chunk.product, chunk.first + handed);
        }
    }

    static std::string record_range(std::uint64_t first, std::uint64_t last) {
        return first == last ? "record " + std::to_string(first)
                             : "records " + std::to_string(first) + " to " + std::to_string(last);
    }

    // Record 0's $BITMAP says which records are in use. It is read only when it is small and whole; without
    // it, blank slots are skipped silently as before.
    void load_record_bitmap() {
        const auto& attribute = mft_.record_bitmap;
        if (!attribute || attribute->compressed() || attribute->sparse() ||
            attribute->real_size > mft_.record_count / BITS_PER_BYTE + 1 + MAX_RECORD_BYTES) {
            return;
        }
        if (attribute->resident) {
            record_bitmap_ = attribute->value;
            return;
        }
        try {
            std::vector<std::byte> bytes;
            RunBytes chunks(source_, attribute->runs, geometry_.cluster_size, attribute->real_size,
                            attribute->initialized_size, DATA_CHUNK_BYTES);
            while (auto chunk = chunks.next()) {
                bytes.insert(bytes.end(), chunk->begin(), chunk->end());
            }
            record_bitmap_ = std::move(bytes);
        } catch (const NtfsError&) {
        } catch (const std::system_error&) {
        }
    }

    [[nodiscard]] bool marked_in_use(std::uint64_t number) const {
        if (!record_bitmap_ || number / BITS_PER_BYTE >= record_bitmap_->size()) {
            return false;
        }
        const auto byte = std::to_integer<unsigned>((*record_bitmap_)[number / BITS_PER_BYTE]);
        return ((byte >> (number % BITS_PER_BYTE)) & 1U) != 0;
    }

    // The last record from `first` below `end` that $BITMAP marks in use.
    [[nodiscard]] std::optional<std::uint64_t> last_in_use(std::uint64_t first, std::uint64_t end) const {
        if (!record_bitmap_ || first >= end) {
            return std::nullopt;
        }
        const std::uint64_t limit = std::min(end, saturating_mul(record_bitmap_->size(), BITS_PER_BYTE));
        for (std::uint64_t number = limit; number-- > first;) {
            if (marked_in_use(number)) {
                return number;
            }
        }
        return std::nullopt;
    }

    // Slots that $BITMAP marks in use but that read as zeros held records that are lost (a failed copy, a
    // wiped area), deleted ones among them: reported as one warning per stretch. Blank slots it calls free
    // inside the table's initialised length, between records that carry a header, held records too (NTFS
    // initialises every record up to that length): deleted files' records, reported the same way.
    void note_blank_slot(std::uint64_t number, ByteView bytes) {
        const bool lost = marked_in_use(number) && std::all_of(bytes.begin(), bytes.end(),
                                                               [](std::byte b) { return b == std::byte{0}; });
        if (!lost) {
            close_zero_stretch();
            note_gap_slot(number);
            return;
        }
        end_gap(false);
        if (zero_count_++ == 0) {
            zero_first_ = number;
        }
    }

    void note_gap_slot(std::uint64_t number) {
        if (!record_bitmap_ || marked_in_use(number) || !after_header_ ||
            number >= mft_.initialized_records) {
            end_gap(false);
            return;
        }
        if (gap_count_++ == 0) {
            gap_first_ = number;
        }
    }

    // Ends the stretch of blank slots; it is reported when a record with a header closes it as one opened it.
    void end_gap(bool header_follows) {
        if (gap_count_ > 0 && header_follows) {
            const std::uint64_t last = gap_first_ + gap_count_ - 1;
            sink_.add(gap_count_ == 1
                          ? "record " + std::to_string(gap_first_) +
                                " of the file table reads as zeros: a deleted file it held cannot "
                                "be listed"
                          : record_range(gap_first_, last) +
                                " of the file table read as zeros: deleted files they held cannot "
                                "be listed",
                      gap_count_);
        }
        gap_count_ = 0;
        after_header_ = header_follows;
    }

    void close_zero_stretch() {
        if (zero_count_ == 0) {
            return;
        }
        const std::uint64_t last = zero_first_ + zero_count_ - 1;
        sink_.add(record_range(zero_first_, last) + " of the $MFT " + (zero_count_ == 1 ? "reads" : "read") +
                      " as zeros although $MFT's bitmap marks them in use; deleted files listed there are "
                      "missing from this scan",
                  zero_count_);
        zero_count_ = 0;
    }

    void handle_prepared(std::uint64_t number, const PreparedSlot& slot, ByteView bytes) {
        switch (slot.kind) {
        case PreparedSlot::Kind::baad:
            close_zero_stretch();
            end_gap(false);
            sink_.add("record " + std::to_string(number) + " skipped: marked BAAD by a repair tool");
            return;
        case PreparedSlot::Kind::blank:
            note_blank_slot(number, bytes); // a blank or never-used slot
            return;
        case PreparedSlot::Kind::damaged:
            close_zero_stretch();
            end_gap(true);
            sink_.add("record " + std::to_string(number) + " skipped: " + slot.error);
            return;
        case PreparedSlot::Kind::unreadable:
            close_zero_stretch(); // reported as unreadable, not as zeros
            end_gap(false);
            return;
        case PreparedSlot::Kind::sound:
            close_zero_stretch();
            end_gap(true);
            if (stats_ != nullptr) {
                ++stats_->records_seen;
            }
            if (visit_) {
                visit_(number, *slot.record);
            }
            return;
        }
    }

    void warn_unreadable(std::uint64_t count, std::uint64_t first_unreadable, const std::string& reason) {
        const std::uint64_t virtual_offset = first_unreadable * geometry_.mft_record_size;
        const std::uint64_t where =
            physical_offset(mft_.runs, geometry_.cluster_size, virtual_offset).value_or(virtual_offset);
        sink_.add(std::to_string(count) + (count == 1 ? " record" : " records") + " near offset " +
                      std::to_string(where) + " could not be read (" + reason +
                      "); deleted files listed there are missing from this scan",
                  count);
    }

    void report(std::uint64_t done, std::uint64_t total) const {
        if (progress_) {
            progress_(done, total, SCAN_MESSAGE);
        }
    }

    BlockSource& source_;
    const NtfsGeometry& geometry_;
    const MftInfo& mft_;
    const RecordVisitor& visit_;
    ChunkConsumer* consumer_;
    const ProgressFn& progress_;
    const CancelFn& cancel_;
    ScanStats* stats_;
    WarningSink sink_;
    std::uint64_t visited_ = 0;
    bool cancelled_ = false;
    std::optional<std::vector<std::byte>> record_bitmap_;
    std::uint64_t zero_first_ = 0;
    std::uint64_t zero_count_ = 0;
    bool after_header_ = false; // the slot before the current one held a record with a header
    std::uint64_t gap_first_ = 0;
    std::uint64_t gap_count_ = 0;
};

} // namespace

void classify_slot(std::uint64_t number, std::span<std::byte> slot, PreparedSlot& into) {
    const ByteView bytes(slot.data(), slot.size());
    into.error.clear();
    into.record.reset();
    if (bytes_equal(bytes, 0, BAAD_SIGNATURE)) {
        into.kind = PreparedSlot::Kind::baad;
        return;
    }
    into.kind = PreparedSlot::Kind::blank;
    if (!bytes_equal(bytes, 0, FILE_SIGNATURE)) {
        return;
    }
    try {
        fixup_in_place(slot);
        into.record.emplace(MftRecord::borrowed(bytes, number));
        into.kind = PreparedSlot::Kind::sound;
    } catch (const NtfsError& error) {
        into.kind = PreparedSlot::Kind::damaged;
        into.error = error.what();
    }
}

void iter_records(BlockSource& source, const NtfsGeometry& geometry, const RecordVisitor& visit,
                  const ProgressFn& progress, const CancelFn& cancel, ScanStats* stats, const MftInfo* mft) {
    std::optional<MftInfo> loaded;
    if (mft == nullptr) {
        mft = &loaded.emplace(load_mft(source, geometry));
    }
    walk_records(source, geometry, *mft, visit, nullptr, progress, cancel, stats);
}

void walk_records(BlockSource& source, const NtfsGeometry& geometry, const MftInfo& mft,
                  const RecordVisitor& visit, ChunkConsumer* consumer, const ProgressFn& progress,
                  const CancelFn& cancel, ScanStats* stats, bool ahead) {
    TableWalk(source, geometry, mft, visit, consumer, progress, cancel, stats).run(ahead);
}

} // namespace quillmere::ntfs
