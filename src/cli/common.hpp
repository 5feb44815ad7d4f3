// What the commands of quillmere-cli share: the progress line, the volume a PATH names, the scan that
// every listing command starts with, and how failures are reported.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "cli/app.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/imaging.hpp"
#include "quillmere/partitions.hpp"

namespace quillmere::cli {

// Rewrites one progress line on the terminal at most ten times a second, and clears it when done.
class ProgressLine {
public:
    explicit ProgressLine(Console& console) : console_(console) {}
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine() { clear(); }

    // The callback to hand to an operation: does nothing unless the console wants progress.
    ProgressFn callback();
    // Shows `text` in place of the line shown before, at most ten times a second.
    void show(const std::string& text);
    void clear();

private:
    void write(const std::string& line);

    Console& console_;
    std::chrono::steady_clock::time_point last_{};
    std::size_t width_ = 0;
    bool shown_ = false;
};

// A command line that cannot be carried out as given; what() says what to give instead. Reported with
// exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A volume named on the command line, with the source to read it through.
struct Target {
    VolumeInfo volume;
    std::shared_ptr<BlockSource> source; // empty for a drive: dispatch opens it
};

// A drive letter in any spelling selects the drive; anything else is an image or device path. A whole-disk
// image or device gives the partition numbered `partition`, or when that is 0 the one partition that holds
// a file system this version reads (saying so on the console); several such partitions are a UsageError
// that lists them. The partition table's warnings go to the console.
Target open_target(const std::string& path, Console& console, unsigned partition = 0);

// The partitions of a table as aligned lines, one a partition, under a header line.
std::string partition_listing(const PartitionTable& table);

// The cancel callback that follows Ctrl-C.
CancelFn interrupt_cancel(const Console& console);

// Scans the target as the volume's own metadata describes it; with `probe`, the first bytes of every
// intact file are read as well (a drive is asked whether it trims, as the window does); with `deep`, the
// deep scan's pass over the whole volume follows; without it, the entries that the deep scan's references
// among `deep_refs` name are added from those references alone.
ScanResult scan_target(const Target& target, Console& console, ProgressLine& progress, bool probe = false,
                       bool all_streams = false, bool deep = false,
                       std::span<const std::string> deep_refs = {});

// One line of an imaging run's figures.
std::string imaging_progress_line(const ImagingProgress& figures);

// Prints a failure: a ScanError's sentence as it is (exit 1), a UsageError's text (exit 2), anything else
// as "error: " and its description (exit 1).
int report_failure(Console& console, const std::exception& error);

} // namespace quillmere::cli
