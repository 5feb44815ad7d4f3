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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/logic/app_view.hpp"
#include "app/logic/job_runner.hpp"
#include "app/logic/leftovers.hpp"
#include "app/logic/operations.hpp"
#include "app/logic/progress_text.hpp"
#include "app/logic/scan_list.hpp"
#include "app/logic/shred_plan_text.hpp"

namespace quillmere::app {

inline constexpr double FORCE_CLOSE_AFTER_S = 5.0;
inline constexpr int LEFTOVER_CHECK_MS = 400;
inline constexpr std::string_view STOPPING_TEXT =
    "Stopping... the window closes as soon as the current step has finished safely.";
// The title of the question asked before closing stops a recovery or a shred.
inline constexpr std::string_view CLOSE_TITLE = "Close Quillmere";
inline constexpr std::string_view BUSY_TEXT = "Busy: wait for the current task to finish or press Cancel.";
inline constexpr std::string_view CANCELLING_TEXT = "Stopping at the next safe point...";
inline constexpr std::string_view READ_ONLY_NOTE = "The scan itself writes nothing to the scanned drive.";
inline constexpr std::string_view FOLDER_PICKER_TITLE =
    "Recover into this folder (must be on a different drive)";
inline constexpr std::string_view ADD_FILES_TITLE = "Add files to shred";
inline constexpr std::string_view ADD_FOLDER_TITLE = "Add a folder to shred (everything inside it)";

// Runs the free-space wipe of `letter` for a job, logging what it starts and how it ended.
WipeFreeResult wipe_and_log(const WipeFn& wipe, const std::string& letter, const ProgressFn& progress,
                            const CancelFn& cancel, const LogFn& log);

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
    // The "Deep scan (reads the whole volume)" box: the next scan also reads the whole volume once.
    void set_deep_scan(bool deep) { deep_scan_ = deep; }
    [[nodiscard]] bool deep_scan() const { return deep_scan_; }
    void set_filter_text(std::string text);
    void set_status_shown(EntryStatus status, bool shown);
    // Shows or hides the entries that only the deep scan found.
    void set_deep_finds_shown(bool shown);
    void sort_by(std::string_view column);
    [[nodiscard]] const ScanList& scan_list() const { return scan_list_; }
    [[nodiscard]] std::vector<DeletedEntry> selected_entries() const;
    // The "Recover selected..." button.
    void recover_selected();

    // ---- Recover tab
    void pick_destination();
    // Puts a path into the destination field, as if typed.
    void set_destination(const std::string& path);
    // The destination field's text changed (typing, pasting, set_destination).
    void on_destination_typed(std::string text);
    void on_dest_changed(bool examine = false);
    void start_recover();
    [[nodiscard]] const std::vector<DeletedEntry>& recover_entries() const { return recover_entries_; }
    // The "Keep the folders" box.
    void set_keep_folders(bool keep);
    [[nodiscard]] bool keep_folders() const { return keep_folders_; }
    // Per row of the Recover list, what the last run made of it ("" before a run reached it).
    [[nodiscard]] const std::vector<std::string>& recover_outcomes() const { return recover_outcomes_; }
    // "Open destination folder": the last run's destination, with what it recovered selected.
    void open_destination_folder();

    // ---- Preview of a deleted file (Space in a list)
    // The first selected entry of the Scan list.
    void preview_selected();
    void preview_recover_row(std::size_t row);
    // The preview closed: its read stops at the next chunk.
    void cancel_preview();
    [[nodiscard]] const std::optional<VolumeInfo>& recover_volume() const { return recover_volume_; }
    // Takes the given rows off the Recover list (Delete, the list's menu); nothing on the disk changes.
    void remove_recover_rows(const std::vector<std::size_t>& rows);
    // The window's same-drive wrappers: a blank destination is not refused; a failing check refuses.
    bool same_drive(const std::string& letter, const std::string& destination, bool examine);
    std::string same_drive_message(const std::string& letter, const std::string& destination, bool examine);

    // ---- Shred tab: the list and its plan
    void add_files();
    void add_folder();
    void add_shred_paths(const std::vector<std::string>& paths);
    void remove_shred_selected();
    void clear_shred();
    // The passes radio buttons: 1 or 3.
    void set_passes(int passes);
    // The free-space-wipe box was ticked or unticked by the user.
    void set_wipe_ticked(bool ticked);
    void refresh_plan();
    [[nodiscard]] const std::vector<std::string>& shred_paths() const { return shred_paths_; }
    [[nodiscard]] const std::set<std::string>& shred_excluded() const { return shred_excluded_; }
    [[nodiscard]] const std::vector<PlanRow>& shred_rows() const { return shred_rows_; }
    [[nodiscard]] const PlanPtr& plan() const { return plan_; }
    [[nodiscard]] const std::vector<std::string>& kept_folders() const { return kept_folders_; }
    [[nodiscard]] const std::string& wipe_letter() const { return wipe_letter_; }
    [[nodiscard]] bool wipe_ticked() const { return wipe_ticked_; }
    [[nodiscard]] bool guidance_ready() const { return guidance_ready_; }
    [[nodiscard]] bool planning() const { return planning_; }

    // ---- Shred tab: confirmation and run
    void confirm_shred();
    // Runs `plan` (none: the current one, with the current wipe box and kept folders).
    void start_shred(PlanPtr plan = nullptr, std::optional<std::string> wipe_letter = std::nullopt,
                     std::optional<std::vector<std::string>> listed_paths = std::nullopt,
                     std::optional<std::vector<std::string>> kept_folders = std::nullopt);

    // ---- the free-space wipe on its own ("Wipe free space..."): the selected drive, confirmed as a shred
    // is, run as a job of kind "shred" (its log, its Cancel, its closing question)
    void confirm_wipe();

    // ---- leftover wipe clean-up
    [[nodiscard]] std::vector<std::string> leftover_letters() const;
    // Once, LEFTOVER_CHECK_MS after start.
    void offer_leftover_cleanup();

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
    // The kind of the job that runs, or ran last ("scan", "recover", "shred").
    [[nodiscard]] const std::string& job_kind() const { return job_kind_; }
    [[nodiscard]] bool closing() const { return closing_; }
    [[nodiscard]] bool closed() const { return closed_; }
    // The last successful scan's volume and statistics (its entries are in scan_list()).
    [[nodiscard]] const std::optional<ScanResult>& result() const { return result_; }
    [[nodiscard]] const std::map<std::string, MediaInfo>& info_cache() const { return info_cache_; }
    [[nodiscard]] const std::optional<std::string>& fixture_path() const { return fixture_path_; }

private:
    void handle(Message& message);
    // Runs the Scan list's filters again and shows the rows and the count they give.
    void filters_changed();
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
    // Before a close stops a job that writes: asks whether to stop it, saying what stays behind.
    bool stop_to_close_agreed();
    void maybe_force_close();
    void destroy_now();
    void forget_scan();

    // Recover tab
    void recover_done(std::any result, std::optional<std::string> error);
    // The Recover list was filled or emptied: its outcomes, total and boxes follow.
    void recover_list_changed();
    void preview_entry(const DeletedEntry& entry, const VolumeInfo& volume);
    void preview_done(const SideMessage& message);
    // Shred tab
    void plan_ready(PlanPtr plan, std::map<std::string, std::string> keys);
    void apply_plan();
    void refresh_guidance();
    void show_shred_guidance(const std::vector<std::string>& letters,
                             const std::vector<std::string>& pending);
    void shred_guidance_ready(const std::vector<std::pair<std::string, std::optional<MediaInfo>>>& found);
    void update_shred_button();
    void update_wipe_label();
    [[nodiscard]] std::vector<std::string> plan_letters() const;
    [[nodiscard]] std::set<std::string> keys_of_listed(const std::string& listed);
    void shred_done(std::any result, std::optional<std::string> error);
    void wipe_done(std::any result, std::optional<std::string> error);
    // Why the selected drive's free space cannot be wiped now (a sentence), or empty when it can.
    [[nodiscard]] std::string wipe_refusal() const;
    // Re-evaluates "Wipe free space..." and the drive its caption names.
    void update_wipe_button();
    // Leftover wipe clean-up
    void ask_about_leftovers(const std::vector<LeftoverWipe>& found);
    void leftovers_removed(const std::vector<std::pair<LeftoverWipe, LeftoverRemoval>>& outcomes);
    // The side jobs of the tabs (everything but "info").
    void tab_side_done(const std::string& kind, const SideMessage& message);
    // Re-evaluates the Recover tab's Start and the Shred button.
    void update_tab_buttons();
    platform::ShredFileSystem& files();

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
    bool deep_scan_ = false;
    std::optional<ScanResult> result_;
    ScanList scan_list_;
    std::map<std::string, MediaInfo> info_cache_;
    // The Recover list and the scan it came from; filled by the Recover tab.
    std::vector<DeletedEntry> recover_entries_;
    std::optional<ScanResult> recover_result_;
    std::optional<VolumeInfo> recover_volume_;
    std::string destination_;
    bool keep_folders_ = false;
    std::vector<std::string> recover_outcomes_;
    // Where the last run wrote, and the files it wrote there.
    std::string recovered_into_;
    std::vector<std::string> recovered_files_;
    // Set to stop the preview being read; none when no preview is open.
    std::shared_ptr<std::atomic<bool>> preview_cancel_;

    // The Shred tab.
    std::vector<std::string> shred_paths_;
    std::set<std::string> shred_excluded_;
    std::map<std::string, std::string> top_keys_;
    PlanPtr raw_plan_;
    PlanPtr plan_;
    std::vector<PlanRow> shred_rows_;
    std::vector<std::string> kept_folders_;
    int passes_ = 1;
    bool guidance_ready_ = false;
    std::map<std::string, MediaInfo> guidance_fallback_;
    std::set<std::string> guidance_inflight_;
    std::string shred_guidance_;
    bool planning_ = false;
    bool confirming_ = false;
    std::vector<std::string> executing_paths_;
    std::string wipe_letter_;
    bool wipe_ticked_ = false;

    JobRunner runner_;
    std::string job_kind_;
    JobDone job_done_;
    bool busy_ = false;
    ProgressNarrator narrator_;
    bool closing_ = false;
    bool asking_to_close_ = false;
    Clock::time_point closing_since_{};
    bool closed_ = false;
};

} // namespace quillmere::app
