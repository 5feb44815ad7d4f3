/*
 * Fills a table of std::function members with the core's own functions, so that a caller can take
 * the whole table and replace single entries. The lambdas capture nothing and hand their arguments
 * straight on, and whatever the core returns or throws reaches the caller unchanged.
 * `decode_picture` is not set here and stays empty, and `files` is a borrowed pointer rather than
 * a function.
 */
#include "app/logic/operations.hpp"

#include "quillmere/diskinfo.hpp"
#include "quillmere/recover.hpp"
#include "quillmere/shred.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::app {

Operations default_operations() {
    Operations ops;
    ops.list_volumes = [] { return list_volumes(); };
    ops.is_admin = [] { return is_admin(); };
    ops.relaunch_elevated = [](const std::vector<std::string>& argv) { return relaunch_elevated(argv); };
    ops.scan_volume = [](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                         const std::shared_ptr<BlockSource>& source, bool deep) {
        // Two of the core's arguments are fixed here, the std::nullopt and the false, so `deep` is
        // the fifth argument of the operation but the seventh of the core's call.
        return scan_volume(volume, progress, cancel, source, std::nullopt, false, deep);
    };
    // The Info strip and the scan's TRIM question share the remembered answers of the last minutes.
    ops.media_info = [](const std::string& letter) { return recent_media_info(letter); };
    ops.guidance = [](const MediaInfo& info, std::string_view action) { return guidance(info, action); };
    ops.fixture_volume = fixture_volume;
    ops.read_entry = [](const VolumeInfo& volume, const DeletedEntry& entry, const ProgressFn& progress,
                        const CancelFn& cancel, const std::shared_ptr<BlockSource>& source) {
        return read_entry(volume, entry, progress, cancel, source);
    };
    ops.recover = [](const DeletedEntry& entry, const std::string& letter, ByteChunks& chunks,
                     const std::string& destination, bool keep_folders, const ProgressFn& progress,
                     const CancelFn& cancel) {
        // `keep_folders` stands before the callbacks in the operation but goes last to the core,
        // inside its options; naming the field ties the flag to that one option.
        return recover(entry, letter, chunks, destination, progress, cancel, {.keep_folders = keep_folders});
    };
    ops.same_drive = [](const std::string& letter, const std::string& destination, bool examine) {
        return same_drive(letter, destination, examine);
    };
    ops.same_drive_message = [](const std::string& letter, const std::string& destination, bool examine) {
        return same_drive_message(letter, destination, examine);
    };
    ops.shred_plan = [](const std::vector<std::string>& paths, int passes) {
        return system_shredder().plan(paths, passes);
    };
    ops.shred_files = [](const ShredPlan& plan, const ProgressFn& progress, const CancelFn& cancel) {
        return system_shredder().shred(plan, progress, cancel);
    };
    ops.wipe_free_space = [](const std::string& letter, const ProgressFn& progress, const CancelFn& cancel) {
        return system_shredder().wipe_free_space(letter, progress, cancel);
    };
    // Only the address is kept, so the file system must outlive this table and its copies, which
    // all share it. Pointing `files` elsewhere does not reach the shred and wipe lambdas above,
    // because they ask system_shredder() themselves.
    ops.files = &platform::system_shred_files();
    return ops;
}

MediaInfo unknown_media(const std::string& letter) {
    MediaInfo info;
    info.letter = letter;
    return info;
}

} // namespace quillmere::app
