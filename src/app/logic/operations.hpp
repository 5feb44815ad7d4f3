// What the window is built from: every call into the core goes through one of these replaceable
// operations, and every modal question, error box and clock reading through a replaceable service, so
// that the window's logic runs in tests with doubles.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/job_runner.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::app {

struct Operations {
    std::function<std::vector<VolumeInfo>()> list_volumes;
    std::function<bool()> is_admin;
    // (the program's own argument list, program path first) -> true when Windows took the elevated start.
    std::function<bool(const std::vector<std::string>& argv)> relaunch_elevated;
    // (volume, progress, cancel, the image's byte source or none) -> the scan; fails with ScanError.
    std::function<ScanResult(const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                             const std::shared_ptr<BlockSource>& source)>
        scan_volume;
    // (drive letter) -> what Windows says about the drive; never fails by contract.
    std::function<MediaInfo(const std::string& letter)> media_info;
    // (media info, "scan" or "shred") -> the guidance sentences.
    std::function<std::vector<std::string>(const MediaInfo& info, std::string_view action)> guidance;
    // (image path) -> the image's volume and byte source; fails with ScanError.
    std::function<ImageVolume(const std::string& path)> fixture_volume;
};

struct Services {
    // A modal question; true for yes.
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    // A modal error box.
    std::function<void(const std::string& title, const std::string& text)> show_error;
    // The Windows drive type of the letter's root folder; 0 when the query fails.
    std::function<unsigned(const std::string& letter)> drive_type;
    // Ends the process at once with the exit code, running no further clean-up.
    std::function<void(int code)> force_exit;
    ClockFn now = Clock::now;
};

// The core's operations: the drive list, elevation, scan dispatch, the disk queries and their guidance.
Operations default_operations();

// The MediaInfo used before Windows has answered: the letter, everything unknown, no sentences.
MediaInfo unknown_media(const std::string& letter);

} // namespace quillmere::app
