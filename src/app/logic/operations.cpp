#include "app/logic/operations.hpp"

#include "quillmere/volumes.hpp"

namespace quillmere::app {

Operations default_operations(std::function<bool()> is_admin) {
    Operations ops;
    ops.list_volumes = [] { return list_volumes(); };
    ops.is_admin = std::move(is_admin);
    ops.relaunch_elevated = stand_in_relaunch_elevated;
    ops.scan_volume = [](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                         const std::shared_ptr<BlockSource>& source) {
        return scan_volume(volume, progress, cancel, source);
    };
    ops.media_info = stand_in_media_info;
    ops.guidance = stand_in_guidance;
    ops.fixture_volume = fixture_volume;
    return ops;
}

MediaInfo unknown_media(const std::string& letter) {
    MediaInfo info;
    info.letter = letter;
    return info;
}

MediaInfo stand_in_media_info(const std::string& letter) {
    MediaInfo info = unknown_media(letter);
    info.source = "not asked: this version does not query the drive";
    return info;
}

std::vector<std::string> stand_in_guidance(const MediaInfo& /*info*/, std::string_view /*action*/) {
    return {};
}

bool stand_in_relaunch_elevated(const std::vector<std::string>& /*argv*/) {
    return false;
}

} // namespace quillmere::app
