// What the window is built from: every call into the core goes through one of these replaceable
// operations, and every modal question, error box and clock reading through a replaceable service, so
// that the window's logic runs in tests with doubles.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/job_runner.hpp"
#include "app/logic/preview.hpp"
#include "platform/shred_files.hpp"
#include "quillmere/contracts.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::app {

using WipeFn = std::function<WipeFreeResult(const std::string& letter, const ProgressFn& progress,
                                            const CancelFn& cancel)>;

struct Operations {
    std::function<std::vector<VolumeInfo>()> list_volumes;
    std::function<bool()> is_admin;
    // (the program's own argument list, program path first) -> true when Windows took the elevated start.
    std::function<bool(const std::vector<std::string>& argv)> relaunch_elevated;
    // (volume, progress, cancel, the image's byte source or none, deep) -> the scan, followed by the deep
    // scan's pass over the whole volume when `deep`; fails with ScanError.
    std::function<ScanResult(const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                             const std::shared_ptr<BlockSource>& source, bool deep)>
        scan_volume;
    // (drive letter) -> what Windows says about the drive; never fails by contract.
    std::function<MediaInfo(const std::string& letter)> media_info;
    // (media info, "scan" or "shred") -> the guidance sentences.
    std::function<std::vector<std::string>(const MediaInfo& info, std::string_view action)> guidance;
    // (image path) -> the image's volume and byte source; fails with ScanError.
    std::function<ImageVolume(const std::string& path)> fixture_volume;

    // ---- Recover tab
    // (volume, entry, progress, cancel, the image's byte source or none) -> the entry's bytes, read lazily.
    std::function<std::unique_ptr<ByteChunks>(const VolumeInfo& volume, const DeletedEntry& entry,
                                              const ProgressFn& progress, const CancelFn& cancel,
                                              const std::shared_ptr<BlockSource>& source)>
        read_entry;
    // (entry, source letter, chunks, destination folder, keep folders, progress, cancel) -> how the copy
    // went; with keep folders the file goes into its folders from the volume's root below the destination.
    std::function<RecoverResult(const DeletedEntry& entry, const std::string& letter, ByteChunks& chunks,
                                const std::string& destination, bool keep_folders, const ProgressFn& progress,
                                const CancelFn& cancel)>
        recover;
    // The same-drive rule: (source letter, destination, examine) -> refused?, and its sentence.
    std::function<bool(const std::string& letter, const std::string& destination, bool examine)> same_drive;
    std::function<std::string(const std::string& letter, const std::string& destination, bool examine)>
        same_drive_message;
    // The preview's picture decoder (the system's when left empty).
    PictureDecoder decode_picture;

    // ---- Shred tab
    // (listed paths, passes) -> the dry run; fails for passes other than 1 or 3.
    std::function<ShredPlan(const std::vector<std::string>& paths, int passes)> shred_plan;
    // (plan, progress, cancel) -> one result per plan item, in plan order.
    std::function<std::vector<ShredResult>(const ShredPlan& plan, const ProgressFn& progress,
                                           const CancelFn& cancel)>
        shred_files;
    // (drive letter, progress, cancel) -> the free-space wipe's result.
    WipeFn wipe_free_space;
    // The file system behind the Shred list's path keys and the leftover wipe clean-up; the system's when
    // left empty.
    platform::ShredFileSystem* files = nullptr;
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
    // The system's folder picker (title) -> the chosen folder, or none when cancelled.
    std::function<std::optional<std::string>(const std::string& title)> pick_folder;
    // Opens the folder in the system's file manager with the given items in it selected; false when that
    // could not be done.
    std::function<bool(const std::string& folder, const std::vector<std::string>& items)> show_in_folder;
    // The system's file picker, several files selectable (title) -> the chosen files, possibly none.
    std::function<std::vector<std::string>(const std::string& title)> pick_files;
    // The shred confirmation (summary, guidance) -> true when the user typed SHRED and confirmed.
    std::function<bool(const std::string& summary, const std::string& guidance)> confirm_shred;
    // The same confirmation for a free-space wipe on its own: the word SHRED, a summary and guidance.
    std::function<bool(const std::string& summary, const std::string& guidance)> confirm_wipe;
};

// The core's operations: the drive list, elevation, scan dispatch, the disk queries and their guidance.
Operations default_operations();

// The MediaInfo used before Windows has answered: the letter, everything unknown, no sentences.
MediaInfo unknown_media(const std::string& letter);

} // namespace quillmere::app
