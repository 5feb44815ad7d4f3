// The recovery writer: one entry's bytes into a temporary file, flushed, then renamed into a name that
// nothing holds, and graded honestly.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>

#include "quillmere/recover.hpp"
#include "quillmere/recover/internal.hpp"
#include "quillmere/recover/prefetch.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// How often a name that was taken between the check and the create or rename is tried again.
constexpr int NAME_ATTEMPTS = 16;

// Reports no path and 0 bytes even if part of the file had been written, since a failed recovery
// leaves no file to point to. Partial counts appear only in the message.
RecoverResult failed(const DeletedEntry& entry, std::string message) {
    return RecoverResult{.entry = entry,
                         .outcome = RecoverOutcome::failed,
                         .written_path = "",
                         .bytes_written = 0,
                         .message = std::move(message)};
}

bool is_file_exists(const std::system_error& error) {
    // Compares with the portable condition, so a system-specific code matches when its category
    // maps it to file_exists. The retry loops below depend on this to tell a taken name from a
    // real failure.
    return error.code() == std::errc::file_exists;
}

// The last component of a path in Windows syntax.
std::string file_name_of(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Removes the temporary file on every way out that does not end in the rename.
class TemporaryFile {
public:
    // Expects a file that has just been created at `path` and takes over the duty to delete it.
    // `files` is kept by reference and must outlive this object, because the destructor uses it.
    TemporaryFile(platform::OutputFiles& files, std::string path, std::unique_ptr<platform::OutputFile> file)
        : files_(files), path_(std::move(path)), file_(std::move(file)) {}
    // A copy would delete the same path a second time, so copying is ruled out.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() { discard(); }

    platform::OutputFile& file() { return *file_; }
    [[nodiscard]] const std::string& path() const { return path_; }

    // Closes the file (without reporting) and deletes it, ignoring errors.
    void discard() noexcept {
        // The handle is closed before the delete because Windows normally refuses to remove a file
        // that is still open.
        file_.reset();
        // An empty path means there is nothing left to remove. This makes a second call harmless:
        // recover discards explicitly on its failure paths, and the destructor then runs discard
        // again.
        if (!path_.empty()) {
            files_.remove_file(path_);
            path_.clear();
        }
    }
    // The file now lives under another name and is no longer this object's to remove.
    void committed() noexcept { path_.clear(); }

private:
    platform::OutputFiles& files_;
    std::string path_;
    std::unique_ptr<platform::OutputFile> file_;
};

// Four random bytes become eight hex digits: 0a ff 00 3c gives ".0aff003c.part".
std::string random_suffix(platform::OutputFiles& files) {
    std::array<std::byte, 4> bytes{};
    files.random_bytes(bytes);
    // Nine characters, because snprintf also writes a terminating zero; only the first eight are
    // appended.
    std::array<char, 9> hex{};
    std::snprintf(hex.data(), hex.size(), "%02x%02x%02x%02x", static_cast<unsigned>(bytes[0]),
                  static_cast<unsigned>(bytes[1]), static_cast<unsigned>(bytes[2]),
                  static_cast<unsigned>(bytes[3]));
    std::string suffix(".");
    suffix.append(hex.data(), 8);
    suffix += ".part";
    return suffix;
}

// Creates "{final}.{8 hex digits}.part" exclusively, with a new final name and new digits when the name
// was taken meanwhile.
std::unique_ptr<TemporaryFile> create_temporary(platform::OutputFiles& files, const std::string& dest_dir,
                                                const std::string& name) {
    // The loop needs no end condition, as each round returns, throws or retries. Only a taken name
    // is retried, and the last allowed attempt passes even that error on.
    for (int attempt = 1;; ++attempt) {
        const std::string path = unique_path(dest_dir, name, files) + random_suffix(files);
        try {
            auto file = files.create_new(path);
            return std::make_unique<TemporaryFile>(files, path, std::move(file));
        } catch (const std::system_error& error) {
            if (!is_file_exists(error) || attempt == NAME_ATTEMPTS) {
                throw;
            }
        }
    }
}

// Renames the temporary file to the first free final name, never replacing a file; returns that name.
// `final_path` is the name last tried, also when the rename fails.
void move_into_place(platform::OutputFiles& files, TemporaryFile& temporary, const std::string& dest_dir,
                     const std::string& name, std::string& final_path) {
    for (int attempt = 1;; ++attempt) {
        // The name is only a guess that may be taken before the rename; rename_no_replace has the
        // final word. It is stored before the attempt so that recover can name it in the failure
        // message.
        final_path = unique_path(dest_dir, name, files);
        try {
            files.rename_no_replace(temporary.path(), final_path);
            // Must follow the rename at once: from here on the destructor must not delete by the
            // old temporary name, which something else could come to use.
            temporary.committed();
            return;
        } catch (const std::system_error& error) {
            if (!is_file_exists(error) || attempt == NAME_ATTEMPTS) {
                throw;
            }
        }
    }
}

bool has_non_zero(std::span<const std::byte> bytes) {
    // An empty span gives false, so it does not count as evidence of content.
    return std::any_of(bytes.begin(), bytes.end(), [](std::byte b) { return b != std::byte{0}; });
}

std::string to_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Gives the copy the deleted file's own times; the problem as text when the system refused, else "".
// The bytes are saved either way, so a refusal only costs the dates.
std::string give_times(platform::OutputFile& file, const DeletedEntry& entry) {
    try {
        file.set_times(platform::FileTimes{.modified = entry.modified, .created = entry.created});
    } catch (const std::system_error& error) {
        return describe_error(error);
    }
    return {};
}

// The refusal sentence when writing into `folder` could reach the drive (or the disk) being recovered
// from; "" when it is provably elsewhere.
std::string refusal_for(const std::string& letter, const std::string& folder, const RecoverOptions& options,
                        platform::PathFacts& paths) {
    // Passes `examine` as true, so links and volume ids are looked at as well as the spelling. The
    // disk check runs only when the caller named a source device and the drive check did not
    // object.
    std::string refusal = same_drive_message(letter, folder, true, paths);
    if (refusal.empty() && !options.source_device.empty()) {
        refusal = same_disk_message(options.source_device, paths.native_path(folder), paths);
    }
    return refusal;
}

// The tally of one copy, filled in by recover and judged by grade. `written` cannot exceed
// `target`, because each chunk is cut to what is still missing.
struct Copy {
    std::uint64_t written = 0;
    std::uint64_t target = 0;
    std::uint64_t unread = 0; // bytes of bad sectors, written as zeros
    // Why reading broke off; it stays empty when the chunks simply ended early.
    std::string read_problem;
    bool saw_non_zero = false;
};

// The outcome and sentence of a copy that was saved.
std::pair<RecoverOutcome, std::string> grade(const DeletedEntry& entry, const Copy& copy) {
    // The order of the tests decides which sentence wins, with the more specific ones first.
    // recover has already turned away a copy with no bytes for a non-empty entry, so `written` is
    // 0 here only for an empty file.
    const std::string written = group_digits(copy.written);
    const std::string target = group_digits(copy.target);
    const std::string detail = copy.read_problem.empty() ? "" : " (" + copy.read_problem + ")";
    const std::string erased(ERASED_PHRASE);
    // The size check keeps an empty file from being called erased.
    const bool all_zero = copy.written > 0 && !copy.saw_non_zero;
    const auto best = [](std::string sentence) {
        return std::pair{RecoverOutcome::best_effort, std::move(sentence)};
    };
    // Comes before the zero tests because bad sectors are written as zeros: a file made only of
    // them would otherwise be reported as erased instead of unreadable.
    if (copy.unread > 0 && copy.written == copy.target) {
        return best("best effort: " + group_digits(copy.unread) + " of " + target +
                    " bytes could not be read from the drive (bad sectors) and are zeros in the file");
    }
    // Both facts hold here, so this must precede the two tests that each mention only one of them.
    if (all_zero && copy.written < copy.target) {
        return best("best effort: only " + written + " of " + target + " bytes could be read" + detail +
                    ", and they all read as zeros: " + erased);
    }
    if (all_zero) {
        return best("best effort: all " + written + " bytes read as zeros: " + erased);
    }
    if (copy.written < copy.target) {
        return best("best effort: only " + written + " of " + target + " bytes could be read" + detail +
                    ", so the file is shorter than the original");
    }

    // From here on the copy has its full length with no unread bytes, and unless it is empty it
    // holds some non-zero byte. What remains is doubt about whether the clusters still belong to
    // this file.
    if (entry.status != EntryStatus::intact) {
        return best("best effort: all " + written + " bytes were read, but the file's clusters are marked " +
                    std::string(to_text(entry.status)) + ", so the content may not be the original");
    }
    // The grade depends on the wording of the notes. They are lowered here, so CONTIGUOUS_MARK
    // must be lower case, while the two searches below are case-sensitive. Changing such a note
    // means changing its search too, or the file is graded complete.
    if (to_lower(entry.notes).find(CONTIGUOUS_MARK) != std::string::npos) {
        return best("best effort: all " + written +
                    " bytes were read from free clusters, but FAT32 forgets where a file's pieces were when "
                    "it is deleted, so this assumes the file was stored in one piece");
    }
    if (entry.notes.find("found through the old chain") != std::string::npos) {
        return best("best effort: all " + written +
                    " bytes were read from free clusters, but the file was stored in pieces and exFAT does "
                    "not promise the links between them survive a delete, so check the file opens");
    }
    if (entry.notes.find("cleared the upper half of the start cluster") != std::string::npos) {
        return best("best effort: all " + written +
                    " bytes were read from free clusters, but Windows cleared half of this file's location "
                    "when it was deleted and the rest was inferred, so check the file opens");
    }
    return {RecoverOutcome::complete, "complete: all " + written +
                                          " bytes were read, and the file's space was still marked free "
                                          "(intact)"};
}

} // namespace

// Runs in a fixed order: check the destination, create a temporary file, copy, flush, rename,
// grade. The checks must come before create_folders and create_temporary, because even a new
// folder or an empty file writes to the drive. Results before the rename are failures without a
// file; after it, a file exists and only its grade is open.
RecoverResult recover(const DeletedEntry& entry, std::optional<std::string_view> source_letter,
                      ByteChunks& chunks, std::optional<std::string_view> dest_dir,
                      const ProgressFn& progress, const CancelFn& cancel, const RecoverOptions& options) {
    // Callers can supply their own path and file services through the options; the system's are
    // used when the pointers are null.
    platform::PathFacts& paths = options.paths != nullptr ? *options.paths : platform::system_path_facts();
    platform::OutputFiles& files =
        options.files != nullptr ? *options.files : platform::system_output_files();

    if (entry.is_dir) {
        return failed(entry, std::string(FOLDER_SENTENCE));
    }
    const std::string letter = clean_source_letter(source_letter);
    if (letter.empty()) {
        return failed(entry,
                      "refused: the source drive letter is not valid, so the destination cannot be checked");
    }
    if (!dest_dir || trim(*dest_dir).empty()) {
        return failed(entry, "no destination folder was given");
    }
    const std::string folder = paths.absolute_path(std::string(*dest_dir));
    if (std::string refusal = refusal_for(letter, folder, options, paths); !refusal.empty()) {
        return failed(entry, std::move(refusal));
    }
    const std::string target_folder =
        options.keep_folders ? kept_folder(folder, entry.folder, files) : folder;
    const std::string shown_target = paths.native_path(target_folder);
    // A kept folder that exists already may be a link that leads back onto the source drive.
    if (target_folder != folder) {
        if (std::string refusal = refusal_for(letter, target_folder, options, paths); !refusal.empty()) {
            return failed(entry, std::move(refusal));
        }
    }
    try {
        if (!files.is_directory(target_folder)) {
            files.create_folders(target_folder);
        }
    } catch (const std::exception& error) {
        return failed(entry, "the destination folder does not exist and could not be made: " + shown_target +
                                 " (" + describe_error(error) + ")");
    }

    // The same cleaned name serves the temporary file, the progress reports and the final rename.
    const std::string name = sanitize_name(entry.name, files.max_name_bytes());
    std::unique_ptr<TemporaryFile> temporary;
    try {
        temporary = create_temporary(files, target_folder, name);
    } catch (const std::exception& error) {
        return failed(entry, "cannot write to " + shown_target + ": " + describe_error(error));
    }

    // The size recorded in the entry is the goal; reading can fall short of it but not go beyond
    // it.
    Copy copy{.target = entry.size_bytes};
    bool cancelled = false;
    std::string times_problem;
    // Reading ahead on a second thread; without one (the system refused a thread) the copy reads in turn.
    std::unique_ptr<recover_detail::ChunkPrefetch> ahead;
    try {
        ahead = std::make_unique<recover_detail::ChunkPrefetch>(chunks, copy.target);
    } catch (const std::system_error&) {
        ahead.reset();
    }
    // Once the prefetcher exists, chunks must be taken only through it. Calling chunks.next()
    // beside it would use the sequence from two threads and could take chunks out of turn.
    const auto next_chunk = [&] { return ahead ? ahead->next() : chunks.next(); };
    try {
        // Space is asked for before the first read, so a system_error from a refusal ends in the
        // outer catch with 0 bytes reported.
        temporary->file().preallocate(copy.target);
        progress(0, copy.target, name);
        // Ends when the target is reached, on a cancel, on a read error or when the chunks run
        // out. Only reaching the target makes a full copy; the checks after the loop sort out the
        // rest.
        while (copy.written < copy.target) {
            if (cancel()) {
                cancelled = true;
                break;
            }
            std::optional<std::vector<std::byte>> chunk;
            // Reading has its own try so that its errors are kept apart from writing errors. A
            // read error keeps the bytes saved so far and is mentioned in the grade, while a
            // system_error from writing discards the file.
            try {
                chunk = next_chunk();
            } catch (const std::exception& error) {
                // A cancel noticed inside the reader arrives as an exception; it must count as the
                // user's wish, not as a drive problem.
                if (dynamic_cast<const ReadCancelled*>(&error) != nullptr) {
                    cancelled = true;
                } else {
                    copy.read_problem = describe_error(error);
                }
                break;
            }
            if (!chunk) {
                break;
            }
            // Cuts the last chunk to the file's size: with a target of 5,000 and 4,096 written, a
            // chunk of 4,096 keeps 904 bytes. The minimum is taken in 64 bits before the cast, so
            // a large remainder is not truncated first.
            const auto keep = std::span<const std::byte>(*chunk).first(
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk->size(), copy.target - copy.written)));
            // An empty chunk is not the end of the data; only an absent one is.
            if (keep.empty()) {
                continue;
            }
            temporary->file().write(keep);
            copy.written += keep.size();
            // The scan for non-zero bytes stops being run once one has been found, because the
            // left side then short-circuits.
            copy.saw_non_zero = copy.saw_non_zero || has_non_zero(keep);
            progress(copy.written, copy.target, name);
        }
        // The prefetcher goes first because it works on chunks from a second thread, and the next
        // line asks chunks directly.
        ahead.reset();
        copy.unread = chunks.unread_bytes();
        // The bytes are flushed before the rename further down, so the final name does not appear
        // on data that was never forced to disk.
        temporary->file().flush_to_disk();
        // The times are set after the last write, since writing would move the modification time
        // again, and before close, since they are set through the open file.
        times_problem = give_times(temporary->file(), entry);
        temporary->file().close();
    } catch (const std::system_error& error) {
        ahead.reset();
        temporary->discard();
        return failed(entry, "writing to " + shown_target + " stopped after " + group_digits(copy.written) +
                                 " bytes: " + describe_error(error));
    }

    // A reader may answer a cancel by simply ending its chunks, which looks like a short file, so
    // cancel is asked once more. A copy that reached its target is kept even if a cancel comes
    // now.
    if (!cancelled && copy.written < copy.target && cancel()) {
        cancelled = true;
    }
    if (cancelled) {
        temporary->discard();
        return failed(entry, "cancelled after " + group_digits(copy.written) + " of " +
                                 group_digits(copy.target) + " bytes; the partial file was removed");
    }
    // An entry of size 0 passes this test and is saved as an empty file.
    if (copy.written == 0 && copy.target > 0) {
        temporary->discard();
        return failed(entry, "no bytes could be read for this entry" +
                                 (copy.read_problem.empty() ? std::string() : ": " + copy.read_problem));
    }

    std::string final_path;
    try {
        move_into_place(files, *temporary, target_folder, name, final_path);
    } catch (const std::system_error& error) {
        temporary->discard();
        return failed(entry, "the recovered bytes could not be saved as " + file_name_of(final_path) + ": " +
                                 describe_error(error));
    }

    auto [outcome, message] = grade(entry, copy);
    // The reader's note is added only to doubtful results. The FAT32 sentence from grade contains
    // "one piece" and already explains the matter, so the note is left out there; rewording that
    // sentence would bring it back.
    if (!entry.notes.empty() && outcome == RecoverOutcome::best_effort &&
        message.find("one piece") == std::string::npos) {
        message += ". Note: " + entry.notes;
    }
    // This can follow a complete result as well: missing dates change the message but not the
    // outcome.
    if (!times_problem.empty()) {
        message += ". The file's original times could not be given to it: " + times_problem;
    }
    return RecoverResult{.entry = entry,
                         .outcome = outcome,
                         .written_path = paths.native_path(final_path),
                         .bytes_written = copy.written,
                         .message = std::move(message)};
}

} // namespace quillmere
