#include "cli/app.hpp"

#include <chrono>
#include <optional>

#include "cli/output.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::cli {

namespace {

constexpr std::string_view MAIN_HELP = R"(Usage: quillmere-cli COMMAND [OPTIONS]

Lists the deleted files and folders of an NTFS, FAT32 or exFAT volume, read straight from a volume image
file or a device, and writes their bytes back out. Nothing is ever written to the volume.

Commands:
  scan PATH   list the deleted entries of a volume image, a device or a drive letter
  cat PATH REF
              write the bytes of one deleted entry to standard output
  drives      list the drives of this computer

Run 'quillmere-cli COMMAND --help' for a command's options.
Exit codes: 0 success, 1 the scan or read failed or was cancelled, 2 a usage error.
)";

constexpr std::string_view SCAN_HELP = R"(Usage: quillmere-cli scan PATH [--format table|json|csv]

Lists every deleted file and folder that the volume's metadata still describes, with its status
("intact", "partly overwritten", "overwritten" or "unknown") and notes that say why.

PATH is a volume image file, a device such as /dev/sdb1 (read-only; needs root), or a drive letter
such as E: on Windows (needs administrator rights).

Options:
  --format table   aligned columns for reading (the default)
  --format json    one object: {"volume": {...}, "entries": [...], "stats": {...}}
  --format csv     one row per entry, with a header row
  --help           show this text

Ctrl-C stops the scan; it then lists what was found until then and exits with 1.
)";

constexpr std::string_view CAT_HELP = R"(Usage: quillmere-cli cat PATH REF

Writes the bytes of the deleted entry with reference REF (the REF column of 'scan') to standard output,
cut at its recorded size, for example:  quillmere-cli cat disk.img mft:37:2 | sha256sum
The volume is scanned first to find the entry; a reference that no longer names it is refused.
)";

constexpr std::string_view DRIVES_HELP = R"(Usage: quillmere-cli drives

Lists the drive letters of this computer with label, file system, size, free space, whether this
version can scan them and whether they are removable.
)";

int usage_error(Console& console, const std::string& message, std::string_view help) {
    console.err << "quillmere-cli: " << message << "\n\n" << help;
    return EXIT_USAGE;
}

bool wants_help(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") {
            return true;
        }
    }
    return false;
}

// Rewrites the progress line on the terminal at most ten times a second.
class ProgressLine {
public:
    explicit ProgressLine(Console& console) : console_(console) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { clear(); }

    ProgressFn callback() {
        if (!console_.show_progress) {
            return no_progress;
        }
        return [this](std::uint64_t done, std::uint64_t total, std::string_view message) {
            const auto now = std::chrono::steady_clock::now();
            if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total) {
                return;
            }
            last_ = now;
            std::string line = std::string(message) + " " + group_digits(done);
            if (total != 0) {
                line += " of " + group_digits(total);
            }
            console_.err << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ')
                         << std::flush;
            width_ = line.size();
            shown_ = true;
        };
    }

    void clear() {
        if (shown_) {
            console_.err << '\r' << std::string(width_, ' ') << '\r' << std::flush;
            shown_ = false;
        }
    }

private:
    Console& console_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t width_ = 0;
    bool shown_ = false;
};

struct Target {
    VolumeInfo volume;
    std::shared_ptr<BlockSource> source; // empty for a drive: dispatch opens it
};

// A drive letter in any spelling selects the drive; anything else is an image or device path.
Target open_target(const std::string& path) {
    if (const std::string letter = clean_letter(path); !letter.empty()) {
        for (auto& volume : list_volumes()) {
            if (volume.letter == letter) {
                return {volume, nullptr};
            }
        }
        throw ScanError("There is no drive " + letter + ": on this computer.");
    }
    auto image = fixture_volume(path);
    return {std::move(image.volume), std::move(image.source)};
}

ScanResult scan_target(const Target& target, Console& console, ProgressLine& progress) {
    const CancelFn cancel = [&console] { return console.interrupted.load(); };
    // The command line shows what the volume's own metadata says; the erased-entry probe is the
    // window's business.
    return scan_volume(target.volume, progress.callback(), cancel, target.source, false);
}

int report_failure(Console& console, const std::exception& error) {
    if (dynamic_cast<const ScanError*>(&error) != nullptr) {
        console.err << error.what() << '\n';
    } else {
        console.err << "error: " << describe_error(error) << '\n';
    }
    return EXIT_FAILED;
}

std::optional<Format> parse_format(std::string_view word) {
    if (word == "table") {
        return Format::table;
    }
    if (word == "json") {
        return Format::json;
    }
    if (word == "csv") {
        return Format::csv;
    }
    return std::nullopt;
}

int run_scan(const std::vector<std::string>& args, Console& console) {
    if (wants_help(args)) {
        console.out << SCAN_HELP;
        return EXIT_OK;
    }
    Format format = Format::table;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string value;
        if (arg == "--format") {
            if (i + 1 == args.size()) {
                return usage_error(console, "--format needs a value: table, json or csv", SCAN_HELP);
            }
            value = args[++i];
        } else if (arg.starts_with("--format=")) {
            value = arg.substr(9);
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return usage_error(console, "unknown option " + arg, SCAN_HELP);
        } else {
            paths.push_back(arg);
            continue;
        }
        const auto chosen = parse_format(value);
        if (!chosen) {
            return usage_error(console, "unknown format '" + value + "': use table, json or csv", SCAN_HELP);
        }
        format = *chosen;
    }
    if (paths.size() != 1) {
        return usage_error(console, "scan takes exactly one PATH", SCAN_HELP);
    }
    ScanResult result;
    try {
        ProgressLine progress(console);
        result = scan_target(open_target(paths.front()), console, progress);
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
    write_result(console.out, result, format);
    console.out.flush();
    if (result.stats.cancelled) {
        console.err << "The scan was cancelled: the list holds what was found until then.\n";
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

int run_cat(const std::vector<std::string>& args, Console& console) {
    if (wants_help(args)) {
        console.out << CAT_HELP;
        return EXIT_OK;
    }
    for (const auto& arg : args) {
        if (arg.starts_with("-") && arg.size() > 1) {
            return usage_error(console, "unknown option " + arg, CAT_HELP);
        }
    }
    if (args.size() != 2) {
        return usage_error(console, "cat takes a PATH and a REF", CAT_HELP);
    }
    try {
        const Target target = open_target(args[0]);
        ProgressLine progress(console);
        const ScanResult result = scan_target(target, console, progress);
        progress.clear();
        if (result.stats.cancelled) {
            console.err << "The scan was cancelled before the entry was found.\n";
            return EXIT_FAILED;
        }
        const DeletedEntry* entry = nullptr;
        for (const auto& candidate : result.entries) {
            if (candidate.ref == args[1]) {
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) {
            throw ScanError("No deleted entry has the reference '" + args[1] +
                            "' on this volume: run 'quillmere-cli scan' to see the references.");
        }
        if (entry->is_dir) {
            throw ScanError("'" + args[1] + "' is a folder: write the files inside it one by one.");
        }
        const CancelFn cancel = [&console] { return console.interrupted.load(); };
        auto chunks = read_entry(result.volume, *entry, progress.callback(), cancel, target.source);
        std::uint64_t remaining = entry->size_bytes;
        while (remaining > 0) {
            auto chunk = chunks->next();
            if (!chunk) {
                break;
            }
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk->size(), remaining));
            console.out.write(reinterpret_cast<const char*>(chunk->data()),
                              static_cast<std::streamsize>(take));
            remaining -= take;
        }
        console.out.flush();
        if (!console.out) {
            throw ScanError("Could not write to standard output.");
        }
        if (remaining > 0) {
            console.err << "Only " << group_digits(entry->size_bytes - remaining) << " of "
                        << group_digits(entry->size_bytes) << " bytes could be read.\n";
            return EXIT_FAILED;
        }
    } catch (const std::exception& error) {
        return report_failure(console, error);
    }
    return EXIT_OK;
}

int run_drives(const std::vector<std::string>& args, Console& console) {
    if (wants_help(args)) {
        console.out << DRIVES_HELP;
        return EXIT_OK;
    }
    if (!args.empty()) {
        return usage_error(console, "drives takes no arguments", DRIVES_HELP);
    }
    write_drives(console.out, list_volumes());
    return EXIT_OK;
}

} // namespace

int run(const std::vector<std::string>& args, Console& console) {
    if (args.empty()) {
        return usage_error(console, "no command given", MAIN_HELP);
    }
    const std::string& command = args.front();
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "--help" || command == "-h" || command == "help") {
        console.out << MAIN_HELP;
        return EXIT_OK;
    }
    if (command == "--version") {
        console.out << APP_NAME << ' ' << VERSION << '\n';
        return EXIT_OK;
    }
    if (command == "scan") {
        return run_scan(rest, console);
    }
    if (command == "cat") {
        return run_cat(rest, console);
    }
    if (command == "drives") {
        return run_drives(rest, console);
    }
    return usage_error(console, "unknown command '" + command + "'", MAIN_HELP);
}

} // namespace quillmere::cli
