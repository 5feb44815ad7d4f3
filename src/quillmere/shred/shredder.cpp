// The file shredder: overwrite in place, flush, cut to zero, rename to a random name, delete; folders are
// removed after their contents, when empty. Every item is checked again right before it is handled, and
// the open handle is asked who it is before any byte is written.
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

using namespace shred_detail;
using platform::FileFacts;
using platform::OpenFile;
using Access = platform::ShredFileSystem::Access;

namespace {

constexpr std::string_view NOT_EMPTY =
    "folder kept: it is not empty (something inside was refused, failed or cancelled)";
constexpr std::string_view STORED_DIFFERENTLY_NOTE =
    "; note: NTFS stored this file compressed, sparse or encrypted, so the overwrite may have landed on "
    "different clusters than the original bytes";

ShredResult result(const std::string& path, ShredOutcome outcome, std::uint64_t bytes, std::string message) {
    return {.path = path, .outcome = outcome, .bytes_overwritten = bytes, .message = std::move(message)};
}

std::string changed(std::string_view detail) {
    return std::string(CHANGED_REASON) + ": " + std::string(detail);
}

enum class Pattern { zeros, ones, random };

// An open file ready to be overwritten, and, when its read-only mark had to be lifted for that, the handle
// through which the mark goes back on every way out that does not end in "shredded".
class OpenForOverwrite {
public:
    std::unique_ptr<OpenFile> file;

    OpenForOverwrite() = default;
    OpenForOverwrite(const OpenForOverwrite&) = delete;
    OpenForOverwrite& operator=(const OpenForOverwrite&) = delete;
    OpenForOverwrite(OpenForOverwrite&&) = default;
    OpenForOverwrite& operator=(OpenForOverwrite&&) = default;
    ~OpenForOverwrite() { restore_read_only(); }

    void lifted(std::unique_ptr<OpenFile> marker, std::uint32_t attributes) {
        marker_ = std::move(marker);
        attributes_ = attributes;
    }

    [[nodiscard]] bool has_marker() const { return marker_ != nullptr; }

    // The file is gone: there is no mark left to restore.
    void keep_lifted() { marker_.reset(); }

    // Closes the mark's handle and gives the attributes to put back, if the mark was lifted.
    std::optional<std::uint32_t> close_marker() {
        if (!marker_) {
            return std::nullopt;
        }
        marker_.reset();
        return attributes_;
    }

    void restore_read_only() noexcept {
        if (!marker_) {
            return;
        }
        try {
            marker_->set_attributes(attributes_);
        } catch (...) {
            // The result sentence already says what went wrong; the mark is put back where possible.
        }
        marker_.reset();
    }

private:
    std::unique_ptr<OpenFile> marker_;
    std::uint32_t attributes_ = 0;
};

struct Refused {
    std::string reason;
};

// What the passes over one file need to know besides the handle.
struct Passes {
    int passes = 1;
    std::uint64_t done_before = 0;
    std::uint64_t total = 0;
    const ProgressFn& progress;
    const CancelFn& cancel;
    const std::string& path;
};

ShredResult cancelled_result(const std::string& path, std::uint64_t written) {
    return result(path, ShredOutcome::cancelled, written,
                  "cancelled after " + group_digits(written) +
                      " bytes: the file is overwritten so far but was not deleted");
}

// The identity the plan saw. A system that gives no file ID leaves it 0, and then the size alone is
// compared.
FileFacts planned_identity(const ShredItem& item) {
    FileFacts facts;
    facts.kind = item.is_dir ? platform::FileKind::folder : platform::FileKind::regular;
    facts.size = item.size_bytes;
    facts.attributes = item.attributes;
    facts.volume_serial = item.volume_serial;
    facts.file_id = item.file_id;
    return facts;
}

// False only when both carry a file ID and the (volume serial number, file ID) pairs differ.
bool same_file(const FileFacts& a, const FileFacts& b) {
    return a.file_id == 0 || b.file_id == 0 || (a.volume_serial == b.volume_serial && a.file_id == b.file_id);
}

// Why `now` is not the object that was planned as `expected`, or "".
std::string identity_reason(const FileFacts& now, const std::optional<FileFacts>& expected) {
    if (!expected) {
        return "";
    }
    if (!same_file(now, *expected)) {
        return changed("the name now leads to a different file than the one that was checked");
    }
    if (expected->kind == platform::FileKind::regular && now.kind == platform::FileKind::regular &&
        expected->size != now.size) {
        return changed("it held " + group_digits(expected->size) +
                       " bytes when it was planned and now holds " + group_digits(now.size));
    }
    return "";
}

} // namespace

namespace {

class FileShredder {
public:
    FileShredder(const Shredder& shredder, const RandomFn& rng)
        : shredder_(shredder), files_(shredder.files()), rng_(rng) {}

    std::string handle_reason(OpenFile& handle, const FileFacts& info, const std::string& path,
                              const std::optional<FileFacts>& expected) {
        if (info.link_count > 1) {
            return changed("the opened file has " + std::to_string(info.link_count) +
                           " hard links, so its bytes are reachable under a name you did not list");
        }
        if ((info.attributes & platform::ATTRIBUTE_REPARSE_POINT) != 0) {
            return changed("the opened file is a reparse point (a link or a placeholder)");
        }
        if (std::string reason = identity_reason(info, expected); !reason.empty()) {
            return reason;
        }
        std::string final_path;
        try {
            final_path = without_extended_prefix(handle.final_path());
        } catch (...) {
            final_path.clear();
        }
        if (!final_path.empty() && normalised(final_path) != normalised(exact_absolute(files_, path))) {
            return changed("the opened file really lives at " + final_path);
        }
        return "";
    }

    // Lifts the read-only mark of the file at `path` through a handle of its own, which stays open so that
    // the mark can go back on every way out that does not end in "shredded". The handle must pass the same
    // checks as the overwrite handle, so a name swapped for a link never costs another file its mark.
    // Throws Refused when it is not the planned file.
    void lift_read_only(OpenForOverwrite& opened, const std::string& path,
                        const std::optional<FileFacts>& expected) {
        std::unique_ptr<OpenFile> marker = files_.open_existing(path, Access::attributes);
        const FileFacts facts = marker->facts();
        if (std::string reason = handle_reason(*marker, facts, path, expected); !reason.empty()) {
            throw Refused{reason};
        }
        if ((facts.attributes & platform::ATTRIBUTE_READONLY) == 0) {
            return;
        }
        marker->set_attributes(facts.attributes & ~platform::ATTRIBUTE_READONLY);
        opened.lifted(std::move(marker), facts.attributes);
    }

    // Opens the file for overwriting; a read-only file that Windows refuses to open for writing gets its
    // mark lifted first. Throws Refused when a handle is not the planned file, std::system_error when the
    // open fails (a lifted mark then goes back).
    OpenForOverwrite open_for_overwrite(const std::string& path, const std::optional<FileFacts>& expected) {
        OpenForOverwrite opened;
        try {
            opened.file = files_.open_existing(path, Access::overwrite);
            return opened;
        } catch (const std::system_error& first) {
            if (!platform::is_access_denied_kind(first.code()) || !expected ||
                (expected->attributes & platform::ATTRIBUTE_READONLY) == 0) {
                throw;
            }
            try {
                lift_read_only(opened, path, expected);
            } catch (const std::system_error&) {
                throw first;
            }
            if (!opened.has_marker()) {
                throw first;
            }
            opened.file = files_.open_existing(path, Access::overwrite);
            return opened;
        }
    }

    // Puts a lifted read-only mark back on the renamed file, through a handle that leads to the same file.
    void restore_mark(const std::string& renamed, const std::optional<std::uint32_t>& mark,
                      const std::optional<FileFacts>& expected) noexcept {
        if (!mark) {
            return;
        }
        try {
            const std::unique_ptr<OpenFile> marker = files_.open_existing(renamed, Access::attributes);
            const FileFacts facts = marker->facts();
            if (!expected || facts.file_id == 0 ||
                (facts.file_id == expected->file_id && facts.volume_serial == expected->volume_serial)) {
                marker->set_attributes(*mark);
            }
        } catch (...) {
            // The sentence says where the file was left; the mark goes back where possible.
        }
    }

    // Writes every pass over the first `size` bytes of `file`, `written` counting along; false when a
    // cancel stopped it (what was written is forced to the disk first).
    bool overwrite(OpenFile& file, std::uint64_t size, const Passes& run, std::uint64_t& written) {
        std::vector<Pattern> patterns = {Pattern::random};
        if (run.passes == 3) {
            patterns = {Pattern::zeros, Pattern::ones, Pattern::random};
        }
        std::vector<std::byte> block(static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, size)));
        for (Pattern pattern : patterns) {
            std::uint64_t offset = 0;
            while (offset < size) {
                if (run.cancel()) {
                    file.flush();
                    return false;
                }
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_BYTES, size - offset));
                const std::span<std::byte> chunk(block.data(), n);
                fill(chunk, pattern);
                file.write_at(offset, chunk);
                offset += n;
                written += n;
                run.progress(run.done_before + written, run.total, run.path);
            }
            file.flush();
        }
        return true;
    }

    void fill(std::span<std::byte> block, Pattern pattern) {
        if (pattern == Pattern::zeros || pattern == Pattern::ones) {
            std::fill(block.begin(), block.end(), pattern == Pattern::ones ? std::byte{0xFF} : std::byte{0});
            return;
        }
        const std::size_t got = rng_(block);
        if (got != block.size()) {
            throw std::runtime_error("the random source returned " + std::to_string(got) +
                                     " bytes instead of " + std::to_string(block.size()));
        }
    }

    ShredResult shred_file(const std::string& path, int passes, std::uint64_t done_before,
                           std::uint64_t total, const ProgressFn& progress, const CancelFn& cancel,
                           const std::optional<FileFacts>& expected) {
        OpenForOverwrite opened;
        try {
            opened = open_for_overwrite(path, expected);
        } catch (const Refused& refused) {
            return result(path, ShredOutcome::refused, 0, refused.reason);
        } catch (const std::exception& error) {
            return result(path, ShredOutcome::failed, 0,
                          "could not open the file for writing: " + plain_error(error));
        }
        std::uint64_t written = 0;
        std::string note;
        try {
            OpenFile& file = *opened.file;
            const FileFacts info = file.facts();
            if (std::string reason = handle_reason(file, info, path, expected); !reason.empty()) {
                return result(path, ShredOutcome::refused, 0, reason); // no byte written; the mark goes back
            }
            if ((info.attributes & platform::ATTRIBUTE_READONLY) != 0 && !opened.has_marker()) {
                // Opened for writing although marked read-only (some systems let an administrator do
                // that): the mark still has to go before the file can be deleted.
                lift_read_only(opened, path, expected);
            }
            const std::uint64_t size = info.size;
            if ((info.attributes & (platform::ATTRIBUTE_COMPRESSED | platform::ATTRIBUTE_SPARSE |
                                    platform::ATTRIBUTE_ENCRYPTED)) != 0) {
                note = STORED_DIFFERENTLY_NOTE;
            }
            const Passes run{.passes = passes,
                             .done_before = done_before,
                             .total = total,
                             .progress = progress,
                             .cancel = cancel,
                             .path = path};
            // The named streams first, each through its own handle, while the main handle keeps the
            // file itself from being swapped; their list is read again now, so that a stream added after
            // the plan is not left behind.
            for (const platform::StreamFacts& stream : files_.list_streams(path)) {
                std::unique_ptr<OpenFile> stream_file;
                try {
                    stream_file =
                        files_.open_existing(path + ":" + stream.name + ":$DATA", Access::overwrite);
                } catch (const std::exception& error) {
                    return result(path, ShredOutcome::failed, written,
                                  "its named stream " + stream.name +
                                      " could not be opened for writing, so the file was not deleted: " +
                                      plain_error(error));
                }
                const FileFacts stream_facts = stream_file->facts();
                if (!same_file(stream_facts, info)) {
                    return result(path, ShredOutcome::refused, written,
                                  changed("its named stream " + stream.name + " belongs to another file"));
                }
                if (!overwrite(*stream_file, stream_facts.size, run, written)) {
                    return cancelled_result(path, written);
                }
                stream_file->truncate_to_zero();
                stream_file->flush();
            }
            if (!overwrite(file, size, run, written)) {
                return cancelled_result(path, written);
            }
            file.truncate_to_zero();
            file.flush();
        } catch (const Refused& refused) {
            return result(path, ShredOutcome::refused, 0, refused.reason);
        } catch (const std::exception& error) {
            return result(path, ShredOutcome::failed, written,
                          "overwriting stopped after " + group_digits(written) +
                              " bytes, the file was not deleted: " + plain_error(error));
        }
        opened.file.reset();
        progress(done_before + written, total, path);
        std::string renamed;
        try {
            renamed = shredder_.rename_random(path);
        } catch (const std::exception& error) {
            return result(path, ShredOutcome::failed, written,
                          "overwritten and emptied, but it could not be renamed or deleted: " +
                              plain_error(error));
        }
        try {
            // A second random name: some file systems keep the previous name in the slack of the file's own
            // record after a rename, and that copy is then a random name too.
            renamed = shredder_.rename_random(renamed);
        } catch (const std::exception&) {
            // The first random name stands.
        }
        // The mark's handle is closed before the delete, so that no open handle keeps the file alive under
        // a further name (FUSE file systems rename a file that is deleted while open).
        const std::optional<std::uint32_t> mark = opened.close_marker();
        try {
            files_.delete_file(renamed);
        } catch (const std::exception& error) {
            restore_mark(renamed, mark, expected);
            return result(path, ShredOutcome::failed, written,
                          "overwritten and renamed to " + split_path(renamed).name +
                              ", but not deleted: " + plain_error(error));
        }
        opened.keep_lifted();
        return result(path, ShredOutcome::shredded, written,
                      std::string(passes == 3 ? "overwritten (three passes), renamed and deleted"
                                              : "overwritten (one pass), renamed and deleted") +
                          note);
    }

    ShredResult remove_dir(const std::string& path) {
        try {
            if (!files_.list_folder(path).empty()) {
                return result(path, ShredOutcome::failed, 0, std::string(NOT_EMPTY));
            }
        } catch (const std::exception& error) {
            return result(path, ShredOutcome::failed, 0, "folder not removed: " + plain_error(error));
        }
        std::string current = path;
        std::string note;
        try {
            current = shredder_.rename_random(path);
        } catch (const std::exception&) {
            note = " (it could not be renamed first, so its name may still be listed in a scan)";
        }
        try {
            files_.remove_folder(current);
        } catch (const std::system_error& error) {
            if (current != path) {
                try {
                    files_.rename_no_replace(current, path);
                } catch (const std::exception&) {
                    return result(path, ShredOutcome::failed, 0,
                                  "folder not removed, and it is now named " + split_path(current).name +
                                      ": " + plain_error(error));
                }
            }
            if (platform::is_not_empty(error.code())) {
                return result(path, ShredOutcome::failed, 0, std::string(NOT_EMPTY));
            }
            return result(path, ShredOutcome::failed, 0, "folder not removed: " + plain_error(error));
        }
        return result(path, ShredOutcome::shredded, 0, "empty folder removed" + note);
    }

private:
    const Shredder& shredder_;
    platform::ShredFileSystem& files_;
    const RandomFn& rng_;
};

} // namespace

std::vector<ShredResult> Shredder::shred(const ShredPlan& plan, const ProgressFn& progress,
                                         const CancelFn& cancel, const RandomFn& rng) const {
    if (plan.passes != 1 && plan.passes != 3) {
        throw std::invalid_argument("passes must be 1 or 3");
    }
    FileShredder shredder(*this, rng ? rng : random_);
    const std::uint64_t total = plan.total_bytes * static_cast<std::uint64_t>(plan.passes);
    std::uint64_t done = 0;
    bool cancelled = false;
    std::vector<ShredResult> results;
    results.reserve(plan.items.size());
    for (const ShredItem& item : plan.items) {
        if (!item.refused.empty()) {
            results.push_back(result(item.path, ShredOutcome::refused, 0, item.refused));
            continue;
        }
        const std::optional<FileFacts> identity = planned_identity(item);
        std::string reason = location_reason(exact_absolute(files_, item.path));
        if (reason.empty()) {
            const std::optional<FileFacts> now = read_facts(files_, item.path).facts;
            reason = refusal_reason(item.path);
            if (reason.empty()) {
                reason = moved_reason(item.path);
            }
            if (reason.empty() && !now) {
                reason = changed("it could not be examined a moment ago");
            }
            if (reason.empty()) {
                reason = identity_reason(*now, identity);
            }
        }
        if (!reason.empty()) {
            results.push_back(result(item.path, ShredOutcome::refused, 0, reason));
            continue;
        }
        if (cancelled || cancel()) {
            cancelled = true;
            results.push_back(
                result(item.path, ShredOutcome::cancelled, 0, "cancelled before this item was touched"));
            continue;
        }
        if (item.is_dir) {
            results.push_back(shredder.remove_dir(item.path));
            continue;
        }
        ShredResult file_result =
            shredder.shred_file(item.path, plan.passes, done, total, progress, cancel, identity);
        done += file_result.bytes_overwritten;
        cancelled = cancelled || file_result.outcome == ShredOutcome::cancelled;
        results.push_back(std::move(file_result));
    }
    return results;
}

} // namespace quillmere
