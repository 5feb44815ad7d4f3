// The preview of a deleted file: its first bytes read on a side worker through the same entry reader as
// a recovery, never written anywhere, and stopped when the preview closes or another one starts.
#include "app/logic/preview.hpp"
#include "app/logic/quillmere_app.hpp"

namespace quillmere::app {

// Only the first of the selected entries is previewed. Its volume comes from the last scan's
// result, so without a result there is no volume to read from.
void QuillmereApp::preview_selected() {
    const auto chosen = selected_entries();
    if (chosen.empty() || !result_) {
        set_status("Select an entry in the list first.");
        return;
    }
    preview_entry(chosen.front(), result_->volume);
}

void QuillmereApp::preview_recover_row(std::size_t row) {
    if (row >= recover_entries_.size() || !recover_volume_) {
        return;
    }
    preview_entry(recover_entries_[row], *recover_volume_);
}

void QuillmereApp::preview_entry(const DeletedEntry& entry, const VolumeInfo& volume) {
    // The old preview's flag is raised before a new one is made. Each read thus has a flag of its
    // own, and stopping one cannot stop the next.
    cancel_preview();
    preview_cancel_ = std::make_shared<std::atomic<bool>>(false);
    view_.open_preview(entry.name);
    PictureDecoder decode =
        ops_.decode_picture ? ops_.decode_picture : PictureDecoder(platform::decode_image);
    // The worker gets copies of the entry, volume, reader and decoder and shares the stop flag, so
    // it does not touch the window object while it runs.
    start_side_job("preview",
                   [entry, volume, source = fixture_source_, read = ops_.read_entry,
                    decode = std::move(decode), stop = preview_cancel_]() -> std::any {
                       const CancelFn cancel = [stop] { return stop->load(); };
                       auto chunks = read(volume, entry, no_progress, cancel, source);
                       std::optional<Preview> preview = make_preview(entry, *chunks, cancel);
                       // Decoding is skipped once the preview has been stopped, as its picture
                       // would not be shown.
                       if (preview && !cancel()) {
                           decode_picture(*preview, decode);
                       }
                       return preview;
                   });
}

void QuillmereApp::cancel_preview() {
    if (preview_cancel_) {
        // The worker holds its own pointer to the flag, so it still sees the stop after the reset.
        // The empty pointer is what tells preview_done() that no preview is waiting.
        preview_cancel_->store(true);
        preview_cancel_.reset();
    }
}

void QuillmereApp::preview_done(const SideMessage& message) {
    if (!preview_cancel_) {
        return; // closed meanwhile
    }
    preview_cancel_.reset();
    if (message.error) {
        Preview failed;
        failed.note = "The file could not be read: " + side_error_text(message.error);
        view_.show_preview(failed);
        return;
    }
    // The cast must name exactly the type the worker's lambda returns, or it throws. An empty
    // optional leaves the view as it is.
    if (const auto& shown = std::any_cast<const std::optional<Preview>&>(message.result)) {
        view_.show_preview(*shown);
    }
}

} // namespace quillmere::app
