// The window object's construction, the job runner's window side (queue handling, busy state) and the
// closing sequence.
#include "app/logic/quillmere_app.hpp"

#include "app/logic/image_choices.hpp"

#include <thread>

#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// What stays behind when the program is ended while a job of this kind is still stopping.
std::string_view left_behind(const std::string& kind) {
    if (kind == "shred") {
        return "The file being shredded stays on the disk, partly overwritten and not deleted. If the free "
               "space "
               "is being wiped, the temporary wipe files stay on the drive; the next start of the program "
               "offers "
               "to remove them.";
    }
    if (kind == "recover") {
        return "A partly written file with a name ending in .part stays in the destination folder.";
    }
    return "The scan is read-only, so nothing is left behind.";
}

// The question asked before a close stops a job that writes, naming what its stop leaves behind; none for
// a job that writes nothing (a scan), which is stopped without asking.
std::optional<std::string> stop_question(const std::string& kind) {
    if (kind == "shred") {
        return "A shred is running. Stop it and close?\n\nThe file being shredded when it stops stays on the "
               "disk, overwritten so far but not deleted, and the files after it are left as they are. A "
               "free-space wipe that was running removes its temporary files before the window closes.";
    }
    if (kind == "recover") {
        return "A recovery is running. Stop it and close?\n\nThe files already recovered stay in the "
               "destination folder; the file being copied when it stops is removed again, and the files "
               "after it are not recovered.";
    }
    return std::nullopt;
}

} // namespace

QuillmereApp::QuillmereApp(AppView& view, Operations ops, Services services,
                           std::optional<std::string> fixture_path, std::vector<std::string> argv)
    : view_(view), ops_(std::move(ops)), services_(std::move(services)), argv_(std::move(argv)),
      fixture_path_(std::move(fixture_path)), runner_(services_.now) {
    std::vector<std::string> image_warnings;
    if (fixture_path_) {
        // An image file takes the place of the real drives: the picker's list is replaced by the
        // volumes found in it, and the first one is the source until another is chosen. At least
        // one volume must come back, since front() is used without a check.
        ImageChoices choices = image_choices(ops_.fixture_volume(*fixture_path_));
        fixture_volumes_ = std::move(choices.volumes);
        image_warnings = std::move(choices.warnings);
        fixture_image_ = fixture_volumes_.front().volume;
        fixture_source_ = fixture_volumes_.front().source;
        std::vector<VolumeInfo> offered;
        for (const ImageVolume& image : fixture_volumes_) {
            offered.push_back(image.volume);
        }
        ops_.list_volumes = [offered] { return offered; };
    }
    try {
        admin_ = ops_.is_admin();
    } catch (const std::exception&) {
        // A check that fails counts as not being administrator.
        admin_ = false;
    }
    // Reading an image file is not held to need administrator rights, so the flag stays off for
    // one.
    needs_admin_ = !admin_ && !fixture_path_;
    view_.set_count_text("No scan yet.");
    view_.set_cancel_enabled(false);
    set_status("Pick a drive and press Scan.");
    view_.set_info("No drive selected.");
    view_.set_plan_line("No files added.");
    view_.set_recover_start_enabled(false);
    view_.set_shred_button_enabled(false);
    refresh_volumes();
    if (!image_warnings.empty()) {
        std::string text;
        for (const std::string& warning : image_warnings) {
            text += (text.empty() ? "" : " ") + warning;
        }
        // Set after the first prompt and the volume list, so that the image's warnings are what
        // remains in the status line.
        set_status(text);
    }
}

QuillmereApp::~QuillmereApp() {
    // Only asks a running job to stop; shutdown() is the call that also waits for it.
    runner_.set_cancel();
}

void QuillmereApp::set_status(const std::string& text) {
    view_.set_status(text);
}

bool QuillmereApp::start_job(const std::string& kind, JobWork work, JobDone on_done) {
    if (closing_) {
        return false;
    }
    if (runner_.job_alive()) {
        set_status(std::string(BUSY_TEXT));
        return false;
    }
    // The kind, the handler and the narrator are set before the worker starts, so they are in
    // place for its first message. If the runner refuses, the handler and the busy state are taken
    // back.
    job_kind_ = kind;
    job_done_ = std::move(on_done);
    narrator_.start(kind);
    set_busy(true);
    if (!runner_.start_job(kind, std::move(work))) {
        job_done_ = nullptr;
        set_busy(false);
        set_status(std::string(BUSY_TEXT));
        return false;
    }
    return true;
}

void QuillmereApp::start_side_job(const std::string& kind, SideWork work) {
    runner_.start_side_job(kind, std::move(work));
}

void QuillmereApp::cancel_job() {
    if (runner_.job_alive()) {
        runner_.set_cancel();
        set_status(std::string(CANCELLING_TEXT));
    }
}

void QuillmereApp::set_busy(bool busy) {
    busy_ = busy;
    view_.set_cancel_enabled(busy);
    update_tab_buttons();
    update_scan_button();
    // The bar is cleared only when a job ends; during one, the reports in handle() set it.
    if (!busy) {
        view_.set_progress_marquee(false);
        view_.set_progress(0);
    }
}

void QuillmereApp::poll() {
    // Messages are handled before the check for a waiting close. This goes on while closing, when
    // handle() throws them away, so the queue still empties.
    drain();
    if (closing_ && !closed_ && !runner_.job_alive()) {
        destroy_now();
    }
}

void QuillmereApp::drain() {
    while (auto message = runner_.queue().take()) {
        handle(*message);
    }
}

void QuillmereApp::handle(Message& message) {
    // Once a close has begun, results are dropped, so a job that ends now does not run its handler
    // or change the screen.
    if (closing_ || closed_) {
        return;
    }
    if (auto* progress = std::get_if<ProgressMessage>(&message)) {
        const ProgressShown shown = narrator_.describe(*progress, services_.now());
        view_.set_progress_marquee(shown.marquee);
        // Without a known total there is no position to show, so the bar's value is left alone.
        if (!shown.marquee) {
            view_.set_progress(shown.value);
        }
        set_status(shown.text);
    } else if (auto* log = std::get_if<LogMessage>(&message)) {
        // Lines from other jobs, such as a scan, are dropped. Line ends are cut off because the
        // log is added to one line at a time.
        if (log->job == "recover" || log->job == "shred") {
            std::string line = log->text;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
                line.pop_back();
            }
            view_.append_log(log->job, line);
        }
    } else if (auto* done = std::get_if<DoneMessage>(&message)) {
        finish_job(std::move(done->result), std::nullopt);
    } else if (auto* error = std::get_if<ErrorMessage>(&message)) {
        finish_job({}, error->sentence);
    } else if (auto* side = std::get_if<SideMessage>(&message)) {
        // A result from an earlier start of the same kind is dropped, so a slow old answer cannot
        // replace a newer one.
        if (side->generation == runner_.generation(side->kind)) {
            side_done(side->kind, *side);
        }
    }
}

void QuillmereApp::finish_job(std::any result, std::optional<std::string> error) {
    // The handler is moved out and the busy state cleared before it runs. A handler that starts
    // another job stores a new job_done_, which clearing the field afterwards would wipe out.
    JobDone handler = std::move(job_done_);
    job_done_ = nullptr;
    set_busy(false);
    if (handler) {
        handler(std::move(result), std::move(error));
    }
}

void QuillmereApp::side_done(const std::string& kind, const SideMessage& message) {
    if (kind == "preview") {
        preview_done(message);
        return;
    }
    if (kind != "info") {
        tab_side_done(kind, message);
        return;
    }
    if (message.error) {
        view_.set_info("Media information not available: " + side_error_text(message.error));
        return;
    }
    const auto& [letter, info] = std::any_cast<const std::pair<std::string, MediaInfo>&>(message.result);
    // The answer is kept even if the user has moved to another drive meanwhile, but it is shown
    // only for the drive now selected. The letter in the result has to be upper case to match.
    info_cache_[letter] = info;
    if (volume_ && to_upper_ascii(volume_->letter) == letter) {
        show_media(info);
    }
}

void QuillmereApp::on_close() {
    // A further close request while the job is still stopping does not ask the first question
    // again; it may lead to the offer to end the program at once.
    if (closing_) {
        maybe_force_close();
        return;
    }
    if (!runner_.job_alive()) {
        destroy_now();
        return;
    }
    if (!stop_to_close_agreed()) {
        return;
    }
    if (!runner_.job_alive()) { // it ended while the question was open
        destroy_now();
        return;
    }
    // From here start_job() refuses new work and handle() ignores messages. The window stays until
    // poll() sees that the job has ended, and the time noted here decides when a forced close may
    // be offered.
    closing_ = true;
    closing_since_ = services_.now();
    runner_.set_cancel();
    set_status(std::string(STOPPING_TEXT));
    view_.lock_controls();
    update_scan_button();
    update_tab_buttons();
}

bool QuillmereApp::stop_to_close_agreed() {
    const std::optional<std::string> question = stop_question(job_kind_);
    if (!question) {
        return true;
    }
    if (asking_to_close_) {
        return false; // a second close request while the question is open
    }
    // The flag is held while the question is open because its dialog can let further window events
    // in, among them another close.
    asking_to_close_ = true;
    const bool agreed = services_.ask_yes_no(std::string(CLOSE_TITLE), *question);
    asking_to_close_ = false;
    return agreed;
}

void QuillmereApp::maybe_force_close() {
    // Nothing to force when the job has ended: the next poll() closes the window.
    if (!runner_.job_alive()) {
        return;
    }
    const std::chrono::duration<double> waited = services_.now() - closing_since_;
    // A close request after 3 seconds of waiting is ignored; one after 6 seconds brings up the
    // question.
    if (waited.count() < FORCE_CLOSE_AFTER_S) {
        return;
    }
    const std::string text = "The current step has not finished yet.\n\n" +
                             std::string(left_behind(job_kind_)) + "\n\nClose the program anyway?";
    if (services_.ask_yes_no("Still stopping", text)) {
        services_.force_exit(1);
    }
}

void QuillmereApp::destroy_now() {
    // Set before the window goes, so that any call made during its destruction already finds the
    // object closed.
    closed_ = true;
    view_.destroy_window();
}

void QuillmereApp::on_destroy() {
    closed_ = true;
    // The window can be destroyed without passing through on_close(), so the job is asked to stop
    // here as well.
    runner_.set_cancel();
}

bool QuillmereApp::shutdown(std::optional<std::chrono::milliseconds> timeout) {
    runner_.set_cancel();
    return runner_.wait_for_job(timeout);
}

bool QuillmereApp::wait_for_jobs(std::chrono::milliseconds timeout) {
    // The limit is measured on the real clock, not on services_.now, so a replaced time source
    // does not affect it.
    const auto deadline = Clock::now() + timeout;
    int quiet_passes = 0;
    while (Clock::now() < deadline) {
        view_.pump_events();
        drain();
        const bool settled = !runner_.job_alive() && !runner_.side_jobs_alive() && runner_.queue().empty();
        // One quiet pass is not enough, because an event or a message just handled may have
        // started new work. Any activity sets the count back to 0, so two quiet passes must follow
        // each other.
        quiet_passes = settled ? quiet_passes + 1 : 0;
        if (quiet_passes >= 2) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace quillmere::app
