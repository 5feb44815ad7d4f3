// The window object: the state of the one Quillmere window and what each of its events does. It owns the
// job runner and talks to the screen only through AppView, so that all of it runs without a window.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/app_view.hpp"
#include "app/logic/job_runner.hpp"
#include "app/logic/operations.hpp"
#include "app/logic/scan_list.hpp"

namespace quillmere::app {

inline constexpr double FORCE_CLOSE_AFTER_S = 5.0;
inline constexpr int LEFTOVER_CHECK_MS = 400;
inline constexpr int PROGRESS_RANGE = 1000;
inline constexpr std::string_view STOPPING_TEXT =
    "Stopping... the window closes as soon as the current step has finished safely.";
inline constexpr std::string_view BUSY_TEXT = "Busy: wait for the current task to finish or press Cancel.";
inline constexpr std::string_view CANCELLING_TEXT = "Stopping at the next safe point...";
inline constexpr std::string_view READ_ONLY_NOTE = "The scan itself writes nothing to the scanned drive.";

// (result, error): exactly one of the two is set; the error is a sentence.
using JobDone = std::function<void(std::any result, std::optional<std::string> error)>;

class QuillmereApp {
public:
    // Fails with ScanError when the image file cannot be used.
    QuillmereApp(AppView& view, Operations ops, Services services, std::optional<std::string> fixture_path,
                 std::vector<std::string> argv);
    QuillmereApp(const QuillmereApp&) = delete;
    QuillmereApp& operator=(const QuillmereApp&) = delete;
    ~QuillmereApp();

    // ---- drive bar and Info strip
    void refresh_volumes();
    // Selects the listed volume with that letter as if the user had picked it.
    bool select_volume(std::string_view letter);
    // The picker's selection changed to `position` (-1 or out of range: none).
    void on_drive_changed(int position);
    void refresh_info();
    void cancel_job();

    // ---- Scan tab
    void start_scan();
    void set_filter_text(std::string text);
    void set_status_shown(EntryStatus status, bool shown);
    void sort_by(std::string_view column);
    [[nodiscard]] const ScanList& scan_list() const { return scan_list_; }
    [[nodiscard]] std::vector<DeletedEntry> selected_entries() const;
    // The "Recover selected..." button.
    void recover_selected();

    // ---- job runner
    bool start_job(const std::string& kind, JobWork work, JobDone on_done);
    void start_side_job(const std::string& kind, SideWork work);
    [[nodiscard]] bool job_alive() const { return runner_.job_alive(); }
    // Every POLL_MS on the window thread: drains the queue and finishes a close that was waiting.
    void poll();
    void drain();

    // ---- closing
    void on_close();
    // The window was destroyed, by whomever.
    void on_destroy();
    // Asks the job to stop and waits for it (none: without limit); true when no job is alive after.
    bool shutdown(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Handles events and drains until no worker is alive and the queue stayed empty for two passes.
    bool wait_for_jobs(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // ---- state, for the window layer and for tests
    [[nodiscard]] const std::vector<VolumeInfo>& volumes() const { return volumes_; }
    [[nodiscard]] const std::optional<VolumeInfo>& volume() const { return volume_; }
    [[nodiscard]] bool admin() const { return admin_; }
    [[nodiscard]] bool needs_admin() const { return needs_admin_; }
    [[nodiscard]] bool busy() const { return busy_; }
    [[nodiscard]] bool closing() const { return closing_; }
    [[nodiscard]] bool closed() const { return closed_; }
    // The last successful scan's volume and statistics (its entries are in scan_list()).
    [[nodiscard]] const std::optional<ScanResult>& result() const { return result_; }
    [[nodiscard]] const std::map<std::string, MediaInfo>& info_cache() const { return info_cache_; }
    [[nodiscard]] const std::optional<std::string>& fixture_path() const { return fixture_path_; }

private:
    void handle(Message& message);
    void finish_job(std::any result, std::optional<std::string> error);
    void side_done(const std::string& kind, const SideMessage& message);
    void set_status(const std::string& text);
    void set_busy(bool busy);
    void update_scan_button();
    void show_media(const MediaInfo& info);
    [[nodiscard]] std::vector<std::string> guidance_lines(const MediaInfo& info,
                                                          std::string_view action) const;
    void offer_elevation();
    void scan_done(std::any result, std::optional<std::string> error);
    void clear_recover_queue();
    void update_count();
    void maybe_force_close();
    void destroy_now();
    void forget_scan();

    AppView& view_;
    Operations ops_;
    Services services_;
    std::vector<std::string> argv_;
    std::optional<std::string> fixture_path_;
    // The byte source of the image volume scanned last (before any scan: of the first one offered).
    std::shared_ptr<BlockSource> fixture_source_;
    std::optional<VolumeInfo> fixture_image_;
    // What the image offers in the picker: itself, or each readable partition of a whole-disk image.
    std::vector<ImageVolume> fixture_volumes_;

    std::vector<VolumeInfo> volumes_;
    std::optional<VolumeInfo> volume_;
    bool admin_ = false;
    bool needs_admin_ = false;
    std::optional<ScanResult> result_;
    ScanList scan_list_;
    std::map<std::string, MediaInfo> info_cache_;
    // The Recover list and the scan it came from; filled by the Recover tab.
    std::vector<DeletedEntry> recover_entries_;
    std::optional<ScanResult> recover_result_;

    JobRunner runner_;
    std::string job_kind_;
    JobDone job_done_;
    bool busy_ = false;
    int progress_value_ = 0;
    bool closing_ = false;
    Clock::time_point closing_since_{};
    bool closed_ = false;
};

} // namespace quillmere::app
