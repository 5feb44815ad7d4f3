// The free-space wipe: fill a folder at the drive's root with files of zeros, keeping a reserve free while
// they grow, then fill the last free clusters too and delete everything at once.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

using namespace shred_detail;

namespace {

// Overwrites a drive's free space by filling a folder with zeros until the drive reports full,
// then removes what it made. wipe_free_space checks the drive letter, drive and folder, then
// passes the folder and a free-space callback to fill_and_delete, which runs Fill, then the
// file-table step where it applies, and last delete_created. The lists of created paths tie the
// stages together: a path is recorded as soon as its fill file exists, the file-table step may
// take fill files off the list again, and the clean-up works from what is left, also after a
// std::exception or a cancel.
constexpr std::string_view COMPRESSED_SENTENCE = "stopped: the drive did not report the written space as "
                                                 "used (the volume may be compressed or deduplicated)";
constexpr std::size_t BLOCK_ALIGNMENT = 4096;

// One block of zeros, aligned for unbuffered writes, reused for every write of the wipe.
class ZeroBlock {
public:
    // The size is rounded up to whole 4096-byte units: 5000 becomes (5000 + 4095) / 4096 * 4096 =
    // 8192.
    explicit ZeroBlock(std::size_t size)
        : size_((size + BLOCK_ALIGNMENT - 1) / BLOCK_ALIGNMENT * BLOCK_ALIGNMENT),
          bytes_(static_cast<std::byte*>(::operator new (size_, std::align_val_t{BLOCK_ALIGNMENT}))) {
        // operator new leaves the memory uninitialised, so without this step the wipe would write
        // leftover heap contents to the drive instead of zeros.
        std::fill(bytes_.get(), bytes_.get() + size_, std::byte{0});
    }

    // The span only borrows the block, so it must not outlive it, and `n` must stay within the
    // rounded size.
    [[nodiscard]] std::span<const std::byte> first(std::size_t n) const { return {bytes_.get(), n}; }

private:
    // Memory from the aligned operator new must go back through the aligned operator delete with
    // the same alignment; the default deleter of unique_ptr would be undefined behaviour here.
    struct Release {
        void operator()(std::byte* bytes) const {
            ::operator delete (bytes, std::align_val_t{BLOCK_ALIGNMENT});
        }
    };
    // Must stay declared before `bytes_`: members are initialised in declaration order, and the
    // allocation reads this size.
    std::size_t size_;
    std::unique_ptr<std::byte, Release> bytes_;
};

// Rounds down to a multiple of `unit`: 10000 with unit 4096 gives 8192, and a value below the unit
// gives 0. Units 0 and 1 return the value as it is, which also avoids a division by zero.
std::uint64_t round_down(std::uint64_t value, std::uint64_t unit) {
    return unit <= 1 ? value : value / unit * unit;
}

// Compares by last path component only, so the full paths in the lists of created files can be
// matched against entries of a folder listing.
std::string lower_name(std::string_view path) {
    return normalised(split_path(path).name);
}

} // namespace

// Uses only the first character and does not check it; wipe_free_space passes a letter that
// wipe_drive_letter has already accepted.
std::string wipe_folder_for(std::string_view letter) {
    return to_upper_ascii(letter.substr(0, 1)) + ":\\" + std::string(WIPE_FOLDER_NAME);
}

// Strips trailing slashes first and then one colon, so "d:\" becomes "d:", then "d", and the
// result is "D". Whatever is not exactly one ASCII letter after that gives nullopt, an empty text
// included.
std::optional<std::string> wipe_drive_letter(std::string_view letter) {
    std::string_view text = trim(letter);
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.remove_suffix(1);
    }
    if (text.ends_with(':')) {
        text.remove_suffix(1);
    }
    const bool is_letter =
        text.size() == 1 && ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'));
    if (!is_letter) {
        return std::nullopt;
    }
    return to_upper_ascii(text);
}

// Pads to at least four digits and never cuts: 7 gives "wipe0007.bin", 12345 gives
// "wipe12345.bin".
std::string fill_file_name(std::uint64_t number) {
    std::string digits = std::to_string(number);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    return "wipe" + digits + ".bin";
}

bool is_fill_file_name(std::string_view name) {
    const std::string lower = normalised(name);
    // Twelve is the shortest name fill_file_name makes: 4 for "wipe", 4 digits, 4 for ".bin". The
    // length test also keeps the subtraction of 8 below from wrapping, and keeps out "wipe.bin",
    // whose empty digit part would pass all_of.
    if (lower.size() < 12 || !lower.starts_with("wipe") || !lower.ends_with(".bin")) {
        return false;
    }
    // Takes what lies between prefix and suffix: the 13 characters of "wipe12345.bin" give 13 - 8
    // = 5 digits starting at position 4.
    const std::string_view digits = std::string_view(lower).substr(4, lower.size() - 8);
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns "" when the folder may be used, meaning it is absent or is a plain empty folder, and
// otherwise the sentence that explains the refusal. Nothing is created or changed here.
std::string Shredder::check_wipe_folder(const std::string& folder) const {
    const FactsOrError read = read_facts(files_, folder);
    if (!read.facts) {
        if (read.not_found) {
            return "";
        }
        // The error was stored as an exception pointer, so it has to be thrown again to get at its
        // text.
        try {
            std::rethrow_exception(read.error);
        } catch (const std::exception& error) {
            return folder + " cannot be examined: " + plain_error(error);
        }
    }
    // Tested before the kind, so that a link which also counts as a folder is refused here and its
    // target is never listed.
    if (is_reparse(*read.facts)) {
        return folder + " is a reparse point (a junction or symbolic link); remove it first";
    }
    if (read.facts->kind != platform::FileKind::folder) {
        return folder + " exists and is not a folder; remove it first";
    }
    try {
        if (!files_.list_folder(folder).empty()) {
            return folder + " already exists and is not empty; look inside and remove it by hand first";
        }
    } catch (const std::exception& error) {
        return folder + " cannot be listed: " + plain_error(error);
    }
    return "";
}

namespace {

// Deletes the files one run created; one clause per file that stays (one already gone is fine).
void delete_files(platform::ShredFileSystem& files, const std::vector<std::string>& created,
                  std::vector<std::string>& problems) {
    // A file that cannot be deleted adds a clause and the loop goes on, so one stuck file does not
    // keep the space of the others occupied.
    for (const std::string& path : created) {
        try {
            files.delete_file(path);
        } catch (const std::system_error& error) {
            if (!is_not_found(error.code())) {
                problems.push_back("could not remove " + split_path(path).name + " (" + plain_error(error) +
                                   "); delete it by hand to get the space back");
            }
        }
    }
}

// Removes what one run created in `folder`: its files, and the folder when this run made it or put files
// into it and nothing foreign is inside. `ours_too` names entries of the folder that this run made and has
// removed already. Adds one clause per thing left behind; true when the folder stays.
bool clear_folder(platform::ShredFileSystem& files, const std::vector<std::string>& created,
                  const std::vector<std::string>& ours_too, const std::string& folder, bool made_folder,
                  std::vector<std::string>& problems) {
    delete_files(files, created, problems);
    // This run put nothing into a folder that was there before, so the folder is left as it was
    // found and no clause is added.
    if (!made_folder && created.empty() && ours_too.empty()) {
        return true;
    }
    std::vector<std::string> entries;
    try {
        entries = files.list_folder(folder);
    } catch (const std::exception&) {
        // A failed listing counts as no entries. The removal below is then still tried, and its
        // own error becomes the clause.
        entries.clear();
    }
    std::vector<std::string> ours;
    ours.reserve(created.size() + ours_too.size());
    // Files whose deletion just failed are in `created` too, so they are not reported as foreign;
    // they already have a clause of their own.
    for (const std::vector<std::string>* list : {&created, &ours_too}) {
        for (const std::string& path : *list) {
            ours.push_back(lower_name(path));
        }
    }
    // binary_search below needs this order.
    std::sort(ours.begin(), ours.end());
    std::vector<std::string> foreign;
    for (const std::string& entry : entries) {
        if (!std::binary_search(ours.begin(), ours.end(), lower_name(entry))) {
            foreign.push_back(split_path(entry).name);
        }
    }
    if (!foreign.empty()) {
        // Sorted so that the sentence does not depend on the listing order. At most three names
        // are shown: a, b, c, d gives "a, b, c and more".
        std::sort(foreign.begin(), foreign.end());
        std::string shown;
        for (std::size_t i = 0; i < foreign.size() && i < 3; ++i) {
            shown += (i == 0 ? "" : ", ") + foreign[i];
        }
        if (foreign.size() > 3) {
            shown += " and more";
        }
        problems.push_back(folder + " was kept because it holds files this wipe did not create (" + shown +
                           "); look at them before you remove the folder");
        return true;
    }
    try {
        files.remove_folder(folder);
    } catch (const std::system_error& error) {
        // A folder that is already gone counts as removed, so the result is then false as after a
        // successful removal.
        if (!is_not_found(error.code())) {
            problems.push_back("could not remove " + folder + " (" + plain_error(error) + ")");
            return true;
        }
    }
    return false;
}

// Removes everything one wipe made: the small files of the file-table step and their folder first, then
// the fill files and the wipe folder. Returns one clause per thing left behind.
std::vector<std::string> delete_created(platform::ShredFileSystem& files,
                                        const std::vector<std::string>& created, const std::string& folder,
                                        bool made_folder, const TableState& table) {
    std::vector<std::string> problems;
    std::vector<std::string> ours_too;
    // Skipped when the file-table step left no trace in `table`, for instance because it never
    // ran.
    if (table.made_folder || !table.created.empty()) {
        const std::string records = join_path(folder, WIPE_RECORDS_FOLDER_NAME);
        if (clear_folder(files, table.created, {}, records, table.made_folder, problems)) {
            // The wipe folder cannot go while the records folder stays: only the fill files go.
            delete_files(files, created, problems);
            return problems;
        }
        // Naming the records folder as ours keeps a listing that still shows it from counting as
        // foreign. It also lets clear_folder go on when `created` is empty because the file-table
        // step has used up the fill files.
        ours_too.push_back(records);
    }
    clear_folder(files, created, ours_too, folder, made_folder, problems);
    return problems;
}

// Deletes the newest fill file still there, to give the file-table step room that holds nothing but zeros
// of this wipe; false when none is left.
bool free_newest_fill_file(platform::ShredFileSystem& files, std::vector<std::string>& created) {
    // Paths that turn out to be gone already are dropped and the loop moves on, because they give
    // no room back. On another error the path stays in the list, so delete_created tries it again.
    while (!created.empty()) {
        const std::string path = created.back();
        try {
            files.delete_file(path);
            created.pop_back();
            return true;
        } catch (const std::system_error& error) {
            if (!is_not_found(error.code())) {
                throw;
            }
            created.pop_back();
        }
    }
    return false;
}

// The fill itself. Phase one grows files while the reserve stays free, so the system never runs short for
// long; phase two writes one more file until the drive reports full, so that the clusters of the reserve
// are overwritten too, and the clean-up then frees everything at once.
class Fill {
public:
    // The three callbacks are kept as references and must outlive this object. `limit` must not be
    // 0, because run() divides by it; fill_and_delete ensures that by raising it to at least the
    // chunk size.
    Fill(platform::ShredFileSystem& files, std::string folder, const std::function<std::uint64_t()>& free_fn,
         const ProgressFn& progress, const CancelFn& cancel, std::uint64_t chunk, std::uint64_t keep,
         std::uint64_t limit)
        : files_(files), folder_(std::move(folder)), free_fn_(free_fn), progress_(progress), cancel_(cancel),
          chunk_(chunk), keep_(keep), limit_(limit), zeros_(static_cast<std::size_t>(chunk)) {}

    // Public because the file-table step takes entries off it through free_newest_fill_file, and
    // because the clean-up needs it even when run() ends with an exception.
    std::vector<std::string> created;
    std::uint64_t written = 0;
    WipeOutcome outcome = WipeOutcome::done;
    std::string message;

    void run() {
        const std::uint64_t free_at_start = free_fn_();
        total_ = free_at_start;
        // The comparison keeps the unsigned subtraction from wrapping when less than the reserve
        // is free.
        const std::uint64_t target = free_at_start > keep_ ? free_at_start - keep_ : 0;
        // Bounds phase one on a drive whose free space does not fall as files grow. With 1000
        // free, 100 to keep and a limit of 300, the target is 900, which needs 3 files, and the
        // cap is 900 / 300 + 4 = 7.
        const std::uint64_t max_files = target / limit_ + 4;
        while (!full_) {
            if (cancelled()) {
                return;
            }
            if (free_fn_() <= keep_) {
                break;
            }
            if (created.size() >= max_files) {
                fail_compressed();
                return;
            }
            // Leaving the loop is right for a cancel too: the outcome is already set, so
            // cancelled() ends phase two before it creates a file.
            if (!fill_one_file(true)) {
                break;
            }
        }
        // Counted from the files phase one left: 3 files, 100 to keep and a limit of 300 give 3 +
        // 0 + 2 = 5, so phase two may add two files before it is stopped.
        const std::uint64_t last_files = created.size() + keep_ / limit_ + 2;
        while (!full_) {
            if (cancelled()) {
                return;
            }
            if (created.size() >= last_files) {
                fail_compressed();
                return;
            }
            if (!fill_one_file(false)) {
                return;
            }
        }
    }

private:
    bool cancelled() {
        // A cancel sticks: once seen, the callback is not asked again and cannot take it back.
        if (outcome == WipeOutcome::cancelled) {
            return true;
        }
        if (cancel_()) {
            outcome = WipeOutcome::cancelled;
            message = "cancelled after " + group_digits(written) + " bytes";
            return true;
        }
        return false;
    }

    void fail_compressed() {
        outcome = WipeOutcome::failed;
        message = std::string(COMPRESSED_SENTENCE);
    }

    // Writes one fill file; true when the fill goes on with another file. With `keep_reserve` each chunk
    // stops short of the reserve; without it, a chunk that no longer fits is halved until the drive takes
    // no more.
    bool fill_one_file(bool keep_reserve) {
        // `created` only grows while run() is active, so its size is an unused number for the next
        // file.
        const std::string path = join_path(folder_, fill_file_name(created.size()));
        std::unique_ptr<platform::FillFile> file = files_.create_fill_file(path);
        // Recorded before the first write, so that the clean-up finds the file even if a write
        // throws.
        created.push_back(path);
        const std::uint64_t unit = std::max<std::size_t>(1, file->alignment());
        // Writes must be whole multiples of the file's alignment: a chunk of 10000 with unit 4096
        // gives 8192, and a chunk smaller than the unit is raised to one unit.
        std::uint64_t piece = std::max(unit, round_down(chunk_, unit));
        std::uint64_t in_file = 0;
        bool go_on = true;
        while (in_file < limit_) {
            if (cancelled()) {
                go_on = false;
                break;
            }
            std::uint64_t n = std::min(piece, limit_ - in_file);
            const std::uint64_t free = free_fn_();
            if (keep_reserve) {
                // Caps the chunk at what lies above the reserve: 1000 free with 900 to keep allows
                // 100 bytes, and at or below the reserve it allows 0.
                n = std::min(n, free > keep_ ? free - keep_ : 0);
            } else {
                // Sized to what the drive says is left, so that it is reached in few writes and a refused
                // write (slow on some file systems, which first push everything out looking for room) is
                // rare; once nothing seems left, single units go on until the drive itself says full.
                n = std::min(n, std::max(round_down(free, unit), unit));
            }
            n = round_down(n, unit);
            if (n == 0) {
                // With the reserve kept, 0 ends phase one. In phase two the free-space term is at
                // least one unit, so 0 means the rest up to the limit is smaller than a unit:
                // limit 10000 after 8192 written leaves 1808, and the next file takes over.
                go_on = !keep_reserve;
                break;
            }
            std::size_t reported = 0;
            try {
                reported = file->write(zeros_.first(static_cast<std::size_t>(n)));
            } catch (const std::system_error& error) {
                if (!platform::is_disk_full(error.code())) {
                    throw;
                }
                // Halving closes in on the last free clusters: with unit 4096, a refused 65536 is
                // retried as 32768 and so on down to 4096. Only a refused single unit means full
                // here, whereas in phase one the first refusal does, and phase two then does not
                // start.
                if (!keep_reserve && n > unit) {
                    piece = std::max(unit, round_down(n / 2, unit));
                    continue;
                }
                full_ = true;
                go_on = false;
                break;
            }
            // A write that reports 0 without an error is counted as complete; otherwise `in_file`
            // would not grow and the loop might never reach the limit.
            const std::uint64_t grew = reported == 0 ? n : reported;
            in_file += grew;
            written += grew;
            progress_(written, total_, path);
        }
        // Buffered data may meet the full drive only at the flush, so the same error is taken here
        // as the end of the fill and not as a failure.
        try {
            file->flush();
        } catch (const std::system_error& error) {
            if (!platform::is_disk_full(error.code())) {
                throw;
            }
            full_ = true;
            go_on = false;
        }
        return go_on && !full_;
    }

    platform::ShredFileSystem& files_;
    std::string folder_;
    const std::function<std::uint64_t()>& free_fn_;
    const ProgressFn& progress_;
    const CancelFn& cancel_;
    std::uint64_t chunk_;
    std::uint64_t keep_;
    std::uint64_t limit_;
    ZeroBlock zeros_;
    std::uint64_t total_ = 0;
    bool full_ = false;
};

} // namespace

FillResult Shredder::fill_and_delete(const std::string& folder, const std::function<std::uint64_t()>& free_fn,
                                     const ProgressFn& progress, const CancelFn& cancel,
                                     std::uint64_t chunk_bytes, std::uint64_t keep_free_bytes,
                                     std::uint64_t file_limit_bytes,
                                     const std::optional<platform::FileTableFacts>& table) const {
    if (std::string reason = check_wipe_folder(folder); !reason.empty()) {
        return {.bytes_written = 0, .outcome = WipeOutcome::failed, .message = "refused: " + reason};
    }
    // A chunk of 0 becomes 1, and the next line keeps the file limit at or above the chunk, so
    // neither the block size nor the divisor in Fill::run is 0.
    chunk_bytes = std::clamp<std::uint64_t>(chunk_bytes, 1, WIPE_FILE_LIMIT_BYTES);
    file_limit_bytes = std::max(chunk_bytes, file_limit_bytes);
    bool made_folder = false;
    TableState records;
    Fill fill(files_, folder, free_fn, progress, cancel, chunk_bytes, keep_free_bytes, file_limit_bytes);
    try {
        if (!files_.is_folder(folder)) {
            files_.create_folder(folder);
            // Set only after the creation succeeded; it lets the clean-up remove the folder even
            // when no file was written.
            made_folder = true;
        }
        fill.run();
        // The file-table step runs only after a complete fill that wrote something, since it makes
        // its room by deleting fill files.
        if (fill.outcome == WipeOutcome::done && fill.written > 0 && cleans_file_table(table)) {
            const TableStep step{.files = files_,
                                 .random = random_,
                                 .folder = join_path(folder, WIPE_RECORDS_FOLDER_NAME),
                                 .record_bytes = record_bytes_of(*table),
                                 .free_fn = free_fn,
                                 .free_room = [&] { return free_newest_fill_file(files_, fill.created); },
                                 .progress = progress,
                                 .cancel = cancel};
            clean_file_table(step, records);
            if (records.end == TableEnd::cancelled) {
                fill.outcome = WipeOutcome::cancelled;
                fill.message = "cancelled after " + group_digits(fill.written) + " bytes";
            }
        }
    } catch (const std::system_error& error) {
        // A full drive is what the fill aims for, so this error leaves the outcome alone. If
        // already creating the folder fails this way, `written` is 0 and the final message says
        // that the drive was full.
        if (!platform::is_disk_full(error.code())) {
            fill.outcome = WipeOutcome::failed;
            fill.message = "stopped after " + group_digits(fill.written) + " bytes: " + plain_error(error);
        }
    } catch (const std::exception& error) {
        fill.outcome = WipeOutcome::failed;
        fill.message = "stopped after " + group_digits(fill.written) + " bytes: " + plain_error(error);
    }
    // Runs after success, cancel and caught errors alike, and before the message is built, because
    // things left behind change both text and outcome.
    const std::vector<std::string> problems =
        delete_created(files_, fill.created, folder, made_folder, records);
    std::string message = fill.message;
    WipeOutcome outcome = fill.outcome;
    if (!problems.empty()) {
        std::string joined;
        for (const std::string& problem : problems) {
            joined += (joined.empty() ? "" : "; ") + problem;
        }
        message = message.empty() ? joined : message + "; " + joined;
        // Only a finished wipe is turned into a failure by leftovers; a cancelled one stays
        // cancelled and just gains the clauses.
        if (outcome == WipeOutcome::done) {
            outcome = WipeOutcome::failed;
        }
    }
    // Still empty only when the wipe ran to its end, or stopped at a full drive, and nothing was
    // left behind.
    if (message.empty()) {
        message = fill.written > 0
                      ? "wrote " + group_digits(fill.written) +
                            " bytes and removed the temporary files: " + wipe_done_phrase(table, records)
                      : "nothing was written: the drive is already full, so there were no free "
                        "clusters to overwrite";
    } else if (outcome == WipeOutcome::cancelled && problems.empty()) {
        message += "; the temporary files were removed";
    }
    return {.bytes_written = fill.written,
            .records_written = records.created.size(),
            .outcome = outcome,
            .message = message};
}

WipeFreeResult Shredder::wipe_free_space(std::string_view letter, const ProgressFn& progress,
                                         const CancelFn& cancel, std::uint64_t chunk_bytes,
                                         std::uint64_t keep_free_bytes) const {
    const std::optional<std::string> drive = wipe_drive_letter(letter);
    if (!drive) {
        return {.letter = std::string(letter),
                .bytes_written = 0,
                .outcome = WipeOutcome::failed,
                .message = "that is not a drive letter"};
    }
    const std::string& upper = *drive;
    const std::string root = upper + ":\\";
    const auto failed = [&](std::string message) {
        return WipeFreeResult{.letter = upper,
                              .bytes_written = 0,
                              .outcome = WipeOutcome::failed,
                              .message = std::move(message)};
    };
    bool remote = false;
    try {
        remote = files_.drive_type(root) == platform::DRIVE_TYPE_REMOTE;
    } catch (...) {
        // A drive type that cannot be read counts as not remote, and the root check below then
        // decides whether the drive can be used.
        remote = false;
    }
    if (remote) {
        return failed(
            "refused: " + upper +
            ": is a network drive. Its free space can only be cleared on the device that holds the disks.");
    }
    if (!files_.is_folder(root)) {
        return failed("drive " + upper + ": is not available");
    }
    const std::string folder = wipe_folder_for(upper);
    if (std::string reason = check_wipe_folder(folder); !reason.empty()) {
        return failed("refused: " + reason);
    }
    // Unknown free space reads as 0. Phase one then stops at once, and phase two writes single
    // units until the drive itself reports full.
    const std::function<std::uint64_t()> free_fn = [this, root] {
        return files_.free_bytes(root).value_or(0);
    };
    const FillResult fill = fill_and_delete(folder, free_fn, progress, cancel, chunk_bytes, keep_free_bytes,
                                            WIPE_FILE_LIMIT_BYTES, files_.file_table(root));
    return {.letter = upper,
            .bytes_written = fill.bytes_written,
            .outcome = fill.outcome,
            .message = fill.message};
}

} // namespace quillmere
