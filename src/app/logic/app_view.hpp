// What the window's logic asks of the screen. The Win32 window implements it; tests record it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/preview.hpp"

namespace quillmere::app {

class AppView {
public:
    virtual ~AppView() = default;

    // The one-line status text under the drive bar.
    virtual void set_status(const std::string& text) = 0;
    // The Info strip's text.
    virtual void set_info(const std::string& text) = 0;
    // The drive picker's lines and the selected position (-1: none, the picker's text cleared).
    virtual void set_drive_lines(const std::vector<std::string>& lines, int selected) = 0;
    virtual void set_scan_button(const std::string& text, bool enabled) = 0;
    // The shield of a button that asks for administrator rights, on the Scan button.
    virtual void set_scan_shield(bool /*shown*/) {}
    virtual void set_cancel_enabled(bool enabled) = 0;
    // The progress bar, 0 to 1000.
    virtual void set_progress(int value) = 0;
    // The bar only shows that work goes on (a marquee), while a step's total is not known.
    virtual void set_progress_marquee(bool /*on*/) {}
    // The Scan tab's count text.
    virtual void set_count_text(const std::string& text) = 0;
    // Every warning of the scan shown (empty: none), readable in full from the status bar.
    virtual void set_warnings(const std::vector<std::string>& /*warnings*/) {}
    // The Scan list's rows changed (count, order or content): redraw them from the model.
    virtual void scan_rows_changed() = 0;
    // The rows the user selected in the Scan list, in list order.
    [[nodiscard]] virtual std::vector<std::size_t> selected_scan_rows() const = 0;
    // Switches off every control that must not be used while the window closes.
    virtual void lock_controls() = 0;
    // Destroys the window; the event loop then ends.
    virtual void destroy_window() = 0;
    // Handles the toolkit's pending events (used while waiting for workers).
    virtual void pump_events() {}

    // ---- Recover tab
    // The Recover list changed: redraw it from QuillmereApp::recover_entries().
    virtual void recover_rows_changed() {}
    virtual void show_recover_tab() {}
    // Puts a path into the destination field (the field reports the change as typing does).
    virtual void set_destination_text(const std::string& /*text*/) {}
    virtual void set_refusal_text(const std::string& /*text*/) {}
    virtual void set_recover_start_enabled(bool /*enabled*/) {}
    // The "Keep the folders" box, as the window's logic set it.
    virtual void set_keep_folders_box(bool /*checked*/) {}
    // What the Recover list holds in all ("3 files, 1.5 MB in all"), shown before Start.
    virtual void set_recover_total(const std::string& /*text*/) {}
    virtual void set_open_folder_enabled(bool /*enabled*/) {}
    // One line at the end of the log of a job kind ("recover" or "shred"), scrolled into view.
    virtual void append_log(std::string_view /*job*/, const std::string& /*line*/) {}

    // ---- Preview
    // Opens the preview of the named entry, saying that its first bytes are being read.
    virtual void open_preview(const std::string& /*name*/) {}
    // What the open preview shows once they are read.
    virtual void show_preview(const Preview& /*preview*/) {}

    // ---- Shred tab
    // The plan list changed: redraw it from QuillmereApp::shred_rows().
    virtual void shred_rows_changed() {}
    // The rows the user selected in the plan list, in list order.
    [[nodiscard]] virtual std::vector<std::size_t> selected_shred_rows() const { return {}; }
    virtual void set_plan_line(const std::string& /*text*/) {}
    virtual void set_refused_lines(const std::string& /*text*/) {}
    // The Shred tab's guidance text; an open confirmation dialog follows it.
    virtual void set_shred_guidance(const std::string& /*text*/) {}
    virtual void set_wipe_box(const std::string& /*text*/, bool /*enabled*/, bool /*checked*/) {}
    virtual void set_shred_button_enabled(bool /*enabled*/) {}
    // "Wipe free space...": its caption names the drive it would wipe.
    virtual void set_wipe_button(const std::string& /*caption*/, bool /*enabled*/) {}

    // Runs `task` on the window thread as an event of its own, after the current one.
    virtual void defer(const std::function<void()>& task) { task(); }
};

} // namespace quillmere::app
