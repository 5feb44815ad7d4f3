#include "app/logic/operations.hpp"

#include "quillmere/diskinfo.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere::app {

Operations default_operations() {
    Operations ops;
    ops.list_volumes = [] { return list_volumes(); };
    ops.is_admin = [] { return is_admin(); };
    ops.relaunch_elevated = [](const std::vector<std::string>& argv) { return relaunch_elevated(argv); };
    ops.scan_volume = [](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                         const std::shared_ptr<BlockSource>& source) {
        return scan_volume(volume, progress, cancel, source);
    };
    // The Info strip and the scan's TRIM question share the remembered answers of the last minutes.
    ops.media_info = [](const std::string& letter) { return recent_media_info(letter); };
    ops.guidance = [](const MediaInfo& info, std::string_view action) { return guidance(info, action); };
    ops.fixture_volume = fixture_volume;
    return ops;
}

MediaInfo unknown_media(const std::string& letter) {
    MediaInfo info;
    info.letter = letter;
    return info;
}

} // namespace quillmere::app
