// The drive bar and the Info strip: the drive picker, the Scan button's state, the media line with its
// guidance sentence, and the offer to restart with administrator rights.
#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// The bus is added only when known: an SSD with bus "USB" reads "SSD (USB)", and with an empty bus
// just "SSD".
std::string media_word(const MediaInfo& info) {
    std::string word = info.media == MediaType::ssd   ? "SSD"
                       : info.media == MediaType::hdd ? "hard drive"
                                                      : "unknown media";
    if (!info.bus.empty()) {
        word += " (" + info.bus + ")";
    }
    return word;
}

bool same_letter(std::string_view a, std::string_view b) {
    return to_upper_ascii(a) == to_upper_ascii(b);
}

} // namespace

// Rebuilds the drive list while trying to keep the selection. The old letter and label are copied
// first, because volume_ is replaced at the end through on_drive_changed.
void QuillmereApp::refresh_volumes() {
    const std::string noted = volume_ ? to_upper_ascii(volume_->letter) : std::string();
    // The partitions of one image share its letter: they are told apart by their labels.
    const std::string noted_label = volume_ ? volume_->label : std::string();
    try {
        volumes_ = ops_.list_volumes();
    } catch (const std::exception& error) {
        // A failed listing goes on with an empty list, so the picker is emptied, the position
        // stays -1 and volume_ is reset instead of naming a drive no longer listed.
        volumes_.clear();
        set_status("Could not list drives: " + std::string(error.what()));
    }
    std::vector<std::string> lines;
    lines.reserve(volumes_.size());
    for (const VolumeInfo& volume : volumes_) {
        lines.push_back(volume_line(volume));
    }
    int selected = -1;
    if (!volumes_.empty()) {
        // A real drive matches by letter alone, so a changed label does not lose the selection; an
        // image's partition must match by label too.
        auto found = std::find_if(volumes_.begin(), volumes_.end(), [&](const VolumeInfo& v) {
            return !noted.empty() && same_letter(v.letter, noted) &&
                   (!is_fixture(v) || v.label == noted_label);
        });
        if (found == volumes_.end()) {
            found = std::find_if(volumes_.begin(), volumes_.end(),
                                 [](const VolumeInfo& v) { return v.supported; });
        }
        // With no supported volume the first one is still selected, so on_drive_changed can show
        // why it cannot be scanned.
        selected = found == volumes_.end() ? 0 : static_cast<int>(found - volumes_.begin());
    }
    view_.set_drive_lines(lines, selected);
    on_drive_changed(selected);
}

// Accepts "d", "D" or "D:". The first match wins, so among partitions sharing a letter this picks
// the first listed. Without a match it returns false and leaves the selection as it was.
bool QuillmereApp::select_volume(std::string_view letter) {
    std::string_view wanted = letter;
    if (wanted.ends_with(':')) {
        wanted.remove_suffix(1);
    }
    for (std::size_t i = 0; i < volumes_.size(); ++i) {
        if (same_letter(volumes_[i].letter, wanted)) {
            std::vector<std::string> lines;
            for (const VolumeInfo& volume : volumes_) {
                lines.push_back(volume_line(volume));
            }
            view_.set_drive_lines(lines, static_cast<int>(i));
            on_drive_changed(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

// Makes the picker's position the current volume; -1 or a position out of range means none.
// volume_ is set before the updates below because they read it, and it is a copy, so it outlasts a
// later replacement of volumes_.
void QuillmereApp::on_drive_changed(int position) {
    if (position >= 0 && static_cast<std::size_t>(position) < volumes_.size()) {
        volume_ = volumes_[static_cast<std::size_t>(position)];
    } else {
        volume_.reset();
    }
    update_scan_button();
    if (volume_ && !volume_->supported) {
        set_status(unsupported_message(volume_->file_system));
    }
    update_wipe_label();
    update_wipe_button();
    refresh_info();
}

void QuillmereApp::update_scan_button() {
    // Depends on the volume, busy_ and closing_, so this must run again whenever one of them
    // changes.
    const bool enabled = volume_ && volume_->supported && !busy_ && !closing_;
    // The shield on the button says that Scan asks for administrator rights, as Windows' own buttons do.
    view_.set_scan_button("Scan", enabled);
    view_.set_scan_shield(needs_admin_);
}

void QuillmereApp::refresh_info() {
    if (!volume_) {
        view_.set_info("No drive selected.");
        return;
    }
    if (fixture_path_) {
        view_.set_info("Image file " + volume_->label + ": media type, TRIM and BitLocker do not apply.");
        return;
    }
    const std::string letter = to_upper_ascii(volume_->letter);
    // The cache is keyed by the upper-case letter, so a drive already read is shown at once
    // without starting another job.
    if (const auto cached = info_cache_.find(letter); cached != info_cache_.end()) {
        show_media(cached->second);
        return;
    }
    view_.set_info("Reading media information for " + letter + ": ...");
    // The job captures copies of the callable and the letter, not this object, so it does not
    // depend on volume_ staying the same while it runs. The letter travels with the result to tell
    // which drive it describes.
    start_side_job("info", [media_info = ops_.media_info, letter] {
        return std::any(std::pair<std::string, MediaInfo>(letter, media_info(letter)));
    });
}

// Asks ops_ for sentences fitting the action and drops blank ones. If that throws or leaves
// nothing, the sentences stored in info are used instead, so the result is empty only when both
// sources are.
std::vector<std::string> QuillmereApp::guidance_lines(const MediaInfo& info, std::string_view action) const {
    std::vector<std::string> lines;
    const auto keep = [&lines](const std::vector<std::string>& sentences) {
        for (const std::string& sentence : sentences) {
            if (!trim(sentence).empty()) {
                lines.push_back(sentence);
            }
        }
    };
    try {
        keep(ops_.guidance(info, action));
    } catch (const std::exception&) {
        lines.clear();
    }
    if (lines.empty()) {
        keep(info.guidance);
    }
    return lines;
}

// The strip has room for one sentence, so only the first guidance line is shown.
void QuillmereApp::show_media(const MediaInfo& info) {
    const auto lines = guidance_lines(info, "scan");
    std::string text = "Media: " + media_word(info) + "    TRIM: " + std::string(to_text(info.trim)) +
                       "    BitLocker: " + std::string(to_text(info.bitlocker)) + "    " +
                       (lines.empty() ? std::string() : lines.front());
    // Without guidance the text would end in the four-space separator, which is removed here.
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    view_.set_info(text);
}

// Declining, an exception and a refused relaunch each leave the window open with their own status
// text; only an accepted relaunch closes it.
void QuillmereApp::offer_elevation() {
    const bool yes =
        services_.ask_yes_no("Administrator rights needed",
                             "Scanning reads the drive directly, which Windows allows only for "
                             "administrators.\n\nRestart Quillmere as administrator now? Windows will "
                             "ask you to confirm.");
    if (!yes) {
        set_status("Scan needs administrator rights. Nothing was changed.");
        return;
    }
    bool accepted = false;
    try {
        accepted = ops_.relaunch_elevated(argv_);
    } catch (const std::exception& error) {
        set_status("Could not restart as administrator: " + describe_error(error));
        return;
    }
    if (accepted) {
        // Set before the window is destroyed, so that code running during the destruction already
        // sees the app as closed.
        closed_ = true;
        view_.destroy_window();
        return;
    }
    set_status(
        "Could not restart as administrator. Right-click the program and choose \"Run as administrator\".");
}

} // namespace quillmere::app
