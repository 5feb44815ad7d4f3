/*
 * Copies a source into an image file with a rescue map beside it, and reports progress and totals.
 * A run settles the map's path, refuses outputs that clash with the source, opens the source with
 * its sector size, and wraps it in a reader with a time limit. The imaging call then does the copy
 * and calls back with figures, which become either a live line or a log line now and then.
 * Cancelling ends with a failure code although the work can be resumed.
 */
#include <cctype>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "cli/command.hpp"
#include "cli/common.hpp"
#include "platform/files.hpp"
#include "quillmere/imaging.hpp"
#include "quillmere/recover.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view IMAGE_HELP =
    R"(Usage: quillmere-cli image SOURCE OUTPUT [--map MAPFILE] [--retries N] [--partition N]

Copies a failing drive, a device, a partition of a whole-disk image or any file into the image file
OUTPUT, reading the source as little as it can: first the areas that read well, in large reads, skipping
ahead past areas that fail or read slowly; then the failed areas from their edges inwards and sector by
sector; then the bad sectors once more for each retry (--retries N, default 1; the first retry runs
backwards). Sectors that cannot be read stay zeros in OUTPUT and are listed as bad in the map. Work on
the copy afterwards: 'scan OUTPUT' reads the map beside it and says which files lost bytes.

The map (MAPFILE, by default OUTPUT.map) is in the format of the common rescue tools: either can resume
a copy the other began. It is saved at least every 30 seconds and when the copy ends or is stopped with
Ctrl-C; running the same command again resumes where the map says. A read that takes longer than 10
seconds is given up and its area treated as failed; a source that stops answering ends the copy with the
map saved. OUTPUT must not lie on the drive being copied, and an existing OUTPUT is only ever resumed
through its map, never overwritten.

SOURCE is a drive letter (X:, Windows), a device (\\.\PhysicalDrive1 on Windows, /dev/sdb on Linux) or a
file; with --partition N, partition N of a whole-disk image or device ('partitions' lists them).
)";

// 10'000 milliseconds, the 10 seconds that the help text promises; change both together.
constexpr std::chrono::milliseconds READ_TIME_BOUND{10'000};
// The sector of devices and files whose own sector is not asked: the smallest any disk has.
constexpr std::uint64_t FILE_SECTOR = 512;
// Without a terminal the progress goes out as a new line this often.
constexpr std::chrono::seconds PROGRESS_LOG_INTERVAL{30};
constexpr double MIB = 1024.0 * 1024.0;
constexpr double PERCENT = 100.0;

struct ImageOptions {
    std::string source;
    std::string output;
    std::string map;
    // One retry unless the option says otherwise, as the help text states.
    unsigned retries = 1;
    unsigned partition = 0;
};

// The byte source together with the sector size that the bounded reader is given for it.
struct OpenedSource {
    std::shared_ptr<BlockSource> bytes;
    std::uint64_t sector = FILE_SECTOR;
};

OpenedSource open_source(const ImageOptions& options, Console& console) {
    // A partition number takes precedence over the drive letter test. Only the byte source of the
    // opened target is kept; the shared pointer holds it after the target itself is gone.
    if (options.partition != 0) {
        return {open_target(options.source, console, options.partition).source, FILE_SECTOR};
    }
    // Text that is not a drive letter cleans to an empty string and is opened as a file or device
    // path below.
    if (!clean_letter(options.source).empty()) {
        // The volume device reads whole 4096-byte spans, so that is its smallest unit of failure too.
        return {std::make_shared<RawVolume>(options.source), SECTOR};
    }
    return {std::make_shared<FileSource>(options.source), FILE_SECTOR};
}

// The sentence that refuses an output or map on the source itself, or on the drive or disk being copied.
std::string refusal_of(const ImageOptions& options, const std::string& map) {
    // Both sides are made absolute, so that a relative and a full spelling of one path compare
    // equal.
    const std::string source = platform::absolute_path(options.source);
    for (const std::string& path : {options.output, map}) {
        if (platform::absolute_path(path) == source) {
            return path + " is the source itself: give an output on another drive.";
        }
    }
    // The image and its map are separate files written during the same copy, so one path cannot
    // serve both.
    if (platform::absolute_path(options.output) == platform::absolute_path(map)) {
        return "The output and the map are the same file: give the map another name with --map.";
    }
    const std::string letter = clean_letter(options.source);
    // A drive letter is compared by drive, any other source by the disk it lies on. An empty
    // sentence means that there is no objection.
    std::string refusal = letter.empty() ? same_disk_message(options.source, options.output)
                                         : same_drive_message(letter, options.output);
    if (!refusal.empty()) {
        // The shared messages are worded to follow other text, so the first letter is raised here.
        // The cast to unsigned char matters because toupper is undefined for negative values.
        refusal[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(refusal[0])));
    }
    return refusal;
}

// One decimal in binary megabytes: 1,572,864 bytes become "1.5 MiB".
std::string mib(std::uint64_t bytes) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(bytes) / MIB << " MiB";
    return text.str();
}

std::string_view phase_words(CopyPhase phase) {
    switch (phase) {
    case CopyPhase::copying:
        return "copying";
    case CopyPhase::trimming:
        return "trimming";
    case CopyPhase::scraping:
        return "scraping";
    case CopyPhase::retrying:
        return "retrying";
    // Any phase without a case of its own is shown as the end of the copy.
    default:
        return "finishing";
    }
}

} // namespace

// Stands between two unnamed namespaces so that it has external linkage and can be called from
// other source files, while the helpers it uses stay private.
std::string imaging_progress_line(const ImagingProgress& p) {
    std::ostringstream line;
    // An empty source counts as fully rescued, which also avoids dividing by zero. 1,572,864 of
    // 3,145,728 bytes rescued give 50.0%.
    const double share =
        p.size == 0 ? PERCENT : PERCENT * static_cast<double>(p.rescued) / static_cast<double>(p.size);
    line << "rescued " << mib(p.rescued) << " of " << mib(p.size) << " (" << std::fixed
         << std::setprecision(1) << share << "%), " << group_digits(p.bad_areas) << " bad areas ("
         << group_digits(p.bad_bytes) << " bytes), " << phase_words(p.phase) << " pass " << p.pass << " at "
         << group_digits(p.position) << ", " << mib(static_cast<std::uint64_t>(p.bytes_per_second))
         << "/s, last good read " << p.since_last_success.count() << " s ago";
    // Bad bytes count as dealt with here, though not in the percentage. With size 1000, rescued
    // 900 and bad 50, 50 bytes are left, about 2 s at 25 bytes per second. The minimum keeps the
    // unsigned subtraction from wrapping when the two sums exceed the size.
    const std::uint64_t left = p.size - std::min(p.size, p.rescued + p.bad_bytes);
    // No estimate without a speed, which would divide by zero, nor when nothing is left.
    if (p.bytes_per_second > 0 && left > 0) {
        line << ", about " << static_cast<std::uint64_t>(static_cast<double>(left) / p.bytes_per_second)
             << " s left";
    }
    return line.str();
}

namespace {

int run_image(const ImageOptions& options, Console& console) {
    const std::string map_path = options.map.empty() ? default_map_path(options.output) : options.map;
    try {
        // Checked before the source is opened and before the imaging call gets the output paths.
        if (const std::string refusal = refusal_of(options, map_path); !refusal.empty()) {
            console.err << refusal << '\n';
            return EXIT_FAILED;
        }
        const OpenedSource opened = open_source(options, console);
        BoundedSource source(opened.bytes, opened.sector, READ_TIME_BOUND);
        ImagingOptions imaging;
        imaging.retries = options.retries;
        // The header is two lines starting with "#", naming the program with its version and the
        // source as the user typed it.
        const ImagingFiles files{options.output, map_path,
                                 "# Rescue map written by " + std::string(APP_NAME) + " " +
                                     std::string(VERSION) + "\n# Source: " + options.source + "\n"};
        ProgressLine line(console);
        // Starting at the present moment delays the first log line by a full interval, so a copy
        // shorter than 30 seconds logs none.
        auto last_logged = std::chrono::steady_clock::now();
        const ImagingProgressFn show = [&](const ImagingProgress& figures) {
            // A live line is redrawn on each call; without one, the clock decides whether this
            // call's figures are written.
            if (console.show_progress) {
                line.show(imaging_progress_line(figures));
            } else if (std::chrono::steady_clock::now() - last_logged >= PROGRESS_LOG_INTERVAL) {
                last_logged = std::chrono::steady_clock::now();
                console.err << imaging_progress_line(figures) << '\n';
            }
        };
        const ImagingResult result = image_to_files(source, files, imaging, show, interrupt_cancel(console));
        // The live line is removed before the totals are printed, or the two would mix on a
        // terminal.
        line.clear();
        console.out << (result.cancelled ? "stopped" : "finished") << ": " << group_digits(result.rescued)
                    << " bytes rescued, " << group_digits(result.bad_bytes) << " bytes in "
                    << group_digits(result.bad_areas) << " areas not read; map " << map_path << '\n';
        if (result.cancelled) {
            console.err << "The copy was stopped; run the same command again to resume it.\n";
            return EXIT_FAILED;
        }
        // Areas that could not be read do not change the exit code: they are in the totals, and
        // the copy still counts as finished.
        return EXIT_OK;
    } catch (const ImagingError& error) {
        // Imaging errors are printed as they are; this handler must stand before the general one
        // to be reached.
        console.err << error.what() << '\n';
        return EXIT_FAILED;
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
}

} // namespace

CommandDef add_image_command(CLI::App& app) {
    auto options = std::make_shared<ImageOptions>();
    CLI::App* command =
        app.add_subcommand("image", "copy a failing drive into an image file, good areas first");
    command->add_option("SOURCE", options->source, "drive letter, device or file")->required();
    command->add_option("OUTPUT", options->output, "the image file to write")->required();
    command->add_option("--map", options->map, "the rescue map (default OUTPUT.map)");
    // 0 is allowed and asks for no retry pass, whereas the partition below starts at 1 because 0
    // stands for "not given".
    command->add_option("--retries", options->retries, "passes over the bad sectors")
        ->check(CLI::Range(0U, 1000U));
    command->add_option("--partition", options->partition, "partition N of a whole-disk image or device")
        ->check(CLI::Range(1U, 1000U));
    return {command, IMAGE_HELP, [options](Console& console) { return run_image(*options, console); }};
}

} // namespace quillmere::cli
