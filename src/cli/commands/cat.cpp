/*
 * Streams the content of one deleted entry to standard output. The reference is first looked up
 * directly; when the lookup gives no answer, the whole volume is scanned and the list searched.
 * Both ways end in the same check, which refuses an absent entry or a folder by throwing, and in a
 * copy of the entry that outlives the scan result. The bytes are then written in chunks, and what
 * was lost is counted and turned into a message and exit code. Messages go to the error stream,
 * because standard output carries the file's bytes.
 */
#include <algorithm>
#include <optional>
#include <string>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view CAT_HELP = R"(Usage: quillmere-cli cat PATH REF [--partition N]

Writes the bytes of the deleted entry with reference REF (the REF column of 'scan') to standard output,
cut at its recorded size, for example:  quillmere-cli cat disk.img mft:37:2 | sha256sum
On NTFS, FAT32 and exFAT the entry is found from its reference directly; where its folder cannot be
traced to the root, the volume is scanned first to find it. A reference that no longer names the entry is refused.
In a whole-disk image a reference names an entry of one partition: give the same --partition as to 'scan'.
Sectors the drive cannot read are written as zeros, said on standard error, and the exit code is 1.
)";

struct CatOptions {
    std::string path;
    std::string ref;
    // 0 means that the option was not given; the parser accepts positive numbers only.
    unsigned partition = 0;
};

// Returns the object behind the pointer, not a copy, so the caller must keep its owner alive or
// copy the entry at once. The null test has to precede the folder test, which reads through the
// pointer.
const DeletedEntry& checked_entry(const DeletedEntry* found, const std::string& ref) {
    if (found == nullptr) {
        throw ScanError("No deleted entry has the reference '" + ref +
                        "' on this volume: run 'quillmere-cli scan' to see the references.");
    }
    if (found->is_dir) {
        throw ScanError("'" + ref + "' is a folder: write the files inside it one by one.");
    }
    return *found;
}

// References are compared as exact text and the first match wins. The end iterator is turned into
// null, so that a missing entry gets the same message as in the direct lookup.
const DeletedEntry& find_entry(const ScanResult& result, const std::string& ref) {
    const auto found = std::find_if(result.entries.begin(), result.entries.end(),
                                    [&ref](const DeletedEntry& entry) { return entry.ref == ref; });
    return checked_entry(found == result.entries.end() ? nullptr : &*found, ref);
}

// What writing an entry's bytes left out: bytes missing at its end, and bytes of bad sectors written as
// zeros.
struct Shortfall {
    std::uint64_t missing = 0;
    std::uint64_t unread = 0;
};

// Writes the entry's bytes, cut at its recorded size.
Shortfall write_entry(const Target& target, const DeletedEntry& entry, Console& console,
                      ProgressLine& progress) {
    auto chunks =
        read_entry(target.volume, entry, progress.callback(), interrupt_cancel(console), target.source);
    // Counts down from the recorded size. With 5000 bytes recorded and chunks of 4096, the first
    // pass writes 4096 and the second 904, leaving the rest of the last chunk out. If the chunks
    // end early, what remains is the missing count. An entry of size 0 skips the loop and counts
    // as complete.
    std::uint64_t remaining = entry.size_bytes;
    while (remaining > 0) {
        auto chunk = chunks->next();
        if (!chunk) {
            break;
        }
        // The minimum is taken in 64 bits, since the remaining size may not fit a 32-bit size_t;
        // the result is no larger than the chunk and can be narrowed.
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk->size(), remaining));
        console.out.write(reinterpret_cast<const char*>(chunk->data()), static_cast<std::streamsize>(take));
        remaining -= take;
    }
    // Flushed before the stream is tested, so that a failure while buffered bytes go out is
    // noticed too.
    console.out.flush();
    if (!console.out) {
        throw ScanError("Could not write to standard output.");
    }
    return {.missing = remaining, .unread = chunks->unread_bytes()};
}

int run_cat(const CatOptions& options, Console& console) {
    try {
        const Target target = open_target(options.path, console, options.partition);
        ProgressLine progress(console);
        // The bytes written do not depend on the entry's grade, so an entry found directly needs no scan
        // even when its grade could still change against other deleted files.
        std::optional<DeletedEntry> located;
        // Two levels of absence: no result at all leads to the scan, while a result without an
        // entry means that the reference names nothing and is refused here without scanning.
        if (auto found = locate_entry(target.volume, options.ref, target.source)) {
            located = checked_entry(found->entry ? &*found->entry : nullptr, options.ref);
        } else {
            // Every stream, so that a reference to a Zone.Identifier stream is found too.
            const ScanResult result = scan_target(target, console, progress, false, true);
            progress.clear();
            if (result.stats.cancelled) {
                console.err << "The scan was cancelled before the entry was found.\n";
                return EXIT_FAILED;
            }
            // Copies the entry out, because the scan result ends with this block.
            located = find_entry(result, options.ref);
        }
        const DeletedEntry& entry = *located;
        const Shortfall shortfall = write_entry(target, entry, console, progress);
        // Missing bytes are reported first and alone; zeros written for bad sectors are mentioned
        // only when the full length was written.
        if (shortfall.missing > 0) {
            console.err << "Only " << group_digits(entry.size_bytes - shortfall.missing) << " of "
                        << group_digits(entry.size_bytes) << " bytes could be read.\n";
            return EXIT_FAILED;
        }
        if (shortfall.unread > 0) {
            console.err
                << group_digits(shortfall.unread) << " of " << group_digits(entry.size_bytes)
                << " bytes could not be read from the drive (bad sectors) and were written as zeros.\n";
            return EXIT_FAILED;
        }
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
    return EXIT_OK;
}

} // namespace

CommandDef add_cat_command(CLI::App& app) {
    // CLI11 writes into these fields during parsing, after this function has returned; the
    // callback's shared pointer keeps them alive until then and through the run.
    auto options = std::make_shared<CatOptions>();
    CLI::App* command = app.add_subcommand("cat", "write the bytes of one deleted entry to standard output");
    command->add_option("PATH", options->path, "volume image file, device or drive letter")->required();
    command->add_option("REF", options->ref, "the entry's reference, as 'scan' lists it")->required();
    command->add_option("--partition", options->partition, "partition of a whole-disk image")
        ->check(CLI::PositiveNumber);
    return {command, CAT_HELP, [options](Console& console) { return run_cat(*options, console); }};
}

} // namespace quillmere::cli
