/*
 * Holds what the commands share: the progress line, opening a path as a scan target, the partition
 * table listing, the call into the scanner and the mapping of exceptions to exit codes.
 * open_target turns a path into a Target, which scan_target passes on with the progress and cancel
 * callbacks. Wrong choices are thrown as UsageError and unusable targets as ScanError;
 * report_failure later gives the two different exit codes. Notices and progress go to console.err,
 * away from the command's own output.
 */
#include "cli/common.hpp"

#include <algorithm>
#include <optional>

#include "quillmere/scan.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::cli {

// The returned function holds a pointer to this object, so the ProgressLine must outlive every use
// of it.
ProgressFn ProgressLine::callback() {
    if (!console_.show_progress) {
        return no_progress;
    }
    return [this](std::uint64_t done, std::uint64_t total, std::string_view message) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, apart from the first update and the one where done equals
        // total. Calls at 0, 40 and 120 ms draw the first and the third; a finishing call at 130
        // ms is still drawn.
        if (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total) {
            return;
        }
        std::string line = std::string(message) + " " + group_digits(done);
        // A total of 0 is taken as unknown, and only the amount done is shown.
        if (total != 0) {
            line += " of " + group_digits(total);
        }
        write(line);
    };
}

// Unlike the callback it has no exception for a final update, so a text that comes within 100 ms
// of the last one is dropped.
void ProgressLine::show(const std::string& text) {
    if (shown_ && std::chrono::steady_clock::now() - last_ < std::chrono::milliseconds(100)) {
        return;
    }
    write(text);
}

void ProgressLine::write(const std::string& line) {
    last_ = std::chrono::steady_clock::now();
    // The line is redrawn in place, so a shorter one must blank the tail of the one before: after
    // 30 characters, a line of 22 gets 8 spaces. The comparison keeps the unsigned subtraction
    // from wrapping when the new line is longer.
    console_.err << '\r' << line << std::string(width_ > line.size() ? width_ - line.size() : 0, ' ')
                 << std::flush;
    width_ = line.size();
    shown_ = true;
}

// Does nothing when no line is showing, so it can be called repeatedly. Resetting shown_ also lets
// the next update through without the 100 ms wait.
void ProgressLine::clear() {
    if (shown_) {
        console_.err << '\r' << std::string(width_, ' ') << '\r' << std::flush;
        shown_ = false;
    }
}

namespace {

// Expects a letter already cleaned by open_target, because it is compared exactly. The Target it
// returns has no source of its own, unlike one made from an image.
Target drive_target(const std::string& letter, unsigned partition) {
    if (partition != 0) {
        throw UsageError("--partition is for disk images: drive " + letter + ": is a single volume.");
    }
    for (auto& volume : list_volumes()) {
        if (volume.letter == letter) {
            return {volume, nullptr};
        }
    }
    throw ScanError("There is no drive " + letter + ": on this computer.");
}

std::string partition_summary(const Partition& partition) {
    return "partition " + std::to_string(partition.number) + " (" +
           std::string(to_text(partition.file_system)) + ", " + group_digits(partition.length_bytes) +
           " bytes)";
}

// The partition of a whole-disk image that the command line names, or the only one that can be scanned.
Target partition_target(const ImageVolume& disk, const PartitionTable& table, const std::string& path,
                        Console& console, unsigned partition) {
    // A partition asked for by number is taken whatever its file system; the supported list
    // matters only when no number was given.
    if (partition != 0) {
        for (const Partition& candidate : table.partitions) {
            if (candidate.number == partition) {
                auto inside = partition_volume(disk, candidate);
                return {std::move(inside.volume), std::move(inside.source)};
            }
        }
        throw UsageError(path + " has no partition " + std::to_string(partition) + ". Its partitions:\n" +
                         partition_listing(table));
    }
    const auto supported = supported_partitions(table);
    // Without a number the choice must be unambiguous. Three partitions of which one is supported
    // go ahead with that one; none supported is a ScanError, two or more a UsageError. Both
    // messages include the listing, so the user sees the numbers.
    if (supported.empty()) {
        throw ScanError("No partition of " + path +
                        " holds a file system this version reads (NTFS, FAT32 or exFAT). Its partitions:\n" +
                        partition_listing(table));
    }
    if (supported.size() > 1) {
        throw UsageError(path +
                         " holds several partitions that can be scanned: choose one with --partition N.\n" +
                         partition_listing(table));
    }
    console.err << "Using " << partition_summary(*supported.front()) << " of " << path << ".\n";
    auto inside = partition_volume(disk, *supported.front());
    return {std::move(inside.volume), std::move(inside.source)};
}

} // namespace

Target open_target(const std::string& path, Console& console, unsigned partition) {
    // The order of the attempts matters: a drive letter first, then an image that is itself a
    // volume, and only then a partition table.
    if (const std::string letter = clean_letter(path); !letter.empty()) {
        return drive_target(letter, partition);
    }
    auto image = fixture_volume(path);
    // A recognised file system wins over a partition table. The boot sector of an NTFS or FAT
    // volume ends in the same two signature bytes as an MBR, so looking for a table first could
    // mislead.
    if (image.volume.file_system != FileSystem::unknown) {
        if (partition != 0) {
            throw UsageError(path + " is the image of a single volume: it has no partitions to choose from.");
        }
        return {std::move(image.volume), std::move(image.source)};
    }
    const PartitionTable table = read_partition_table(*image.source);
    for (const std::string& warning : table.warnings) {
        console.err << "warning: " << warning << '\n';
    }
    if (table.scheme == PartitionScheme::none) {
        if (partition != 0) {
            throw UsageError(path + " holds no partition table: there are no partitions to choose from.");
        }
        // With neither a file system nor a table, the image is still returned, its file system
        // marked unknown, and the scan has to deal with it.
        return {std::move(image.volume), std::move(image.source)};
    }
    return partition_target(image, table, path, console, partition);
}

std::string partition_listing(const PartitionTable& table) {
    const std::vector<std::string> header = {"#", "start", "length", "type", "file system", "label"};
    std::vector<std::vector<std::string>> rows;
    for (const Partition& partition : table.partitions) {
        rows.push_back({std::to_string(partition.number), group_digits(partition.start_bytes),
                        group_digits(partition.length_bytes), partition.type,
                        std::string(to_text(partition.file_system)), partition.label});
    }
    // Each width is the longest cell of its column, header included, so the padding subtraction
    // below cannot go negative. Every row must have as many cells as the header.
    std::vector<std::size_t> widths(header.size());
    for (std::size_t column = 0; column < header.size(); ++column) {
        widths[column] = header[column].size();
        for (const auto& row : rows) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string text;
    auto add_line = [&](const std::vector<std::string>& cells) {
        std::string line = " ";
        for (std::size_t column = 0; column < cells.size(); ++column) {
            // Numbers line up on the right, words on the left.
            const std::string pad(widths[column] - cells[column].size(), ' ');
            line += ' ';
            line += column < 3 ? pad + cells[column] : cells[column] + pad;
        }
        // Left-aligned last cells are padded, and a label may be empty, so the trailing spaces are
        // cut off.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    };
    add_line(header);
    for (const auto& row : rows) {
        add_line(row);
    }
    return text;
}

// Captures the console by reference and reads the flag afresh on each call; the console must
// outlive the returned function.
CancelFn interrupt_cancel(const Console& console) {
    return [&console] { return console.interrupted.load(); };
}

ScanResult scan_target(const Target& target, Console& console, ProgressLine& progress, bool probe,
                       bool all_streams, bool deep, std::span<const std::string> deep_refs) {
    // The sense is easy to misread: with --probe the value is left empty, not set to true, while
    // without it an explicit false is passed.
    const std::optional<bool> trim_check = probe ? std::nullopt : std::optional<bool>(false);
    return scan_volume(target.volume, progress.callback(), interrupt_cancel(console), target.source,
                       trim_check, all_streams, deep, deep_refs);
}

// A UsageError gets the program's name in front and its own exit code. The other exceptions share
// EXIT_FAILED, but a ScanError's text is shown as it is, while the rest go through describe_error.
int report_failure(Console& console, const std::exception& error) {
    if (dynamic_cast<const UsageError*>(&error) != nullptr) {
        console.err << "quillmere-cli: " << error.what() << '\n';
        return EXIT_USAGE;
    }
    if (dynamic_cast<const ScanError*>(&error) != nullptr) {
        console.err << error.what() << '\n';
    } else {
        console.err << "error: " << describe_error(error) << '\n';
    }
    return EXIT_FAILED;
}

} // namespace quillmere::cli
