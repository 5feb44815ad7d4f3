// The Scan tab's events: starting a scan, its completion, the filters, the sort and the selection.
#include <algorithm>
#include <array>
#include <cstdio>

#include "app/logic/formatters.hpp"
#include "app/logic/quillmere_app.hpp"
#include "quillmere/deep.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

// What the scan job hands back: the result without its entries, which travel as the list's table
// (their keys were computed on the worker, not on the window thread).
struct ScanOutcome {
    ScanResult result;
    std::shared_ptr<const ScanTable> table;
    bool deep = false;
    std::size_t deep_finds = 0; // entries that only the deep scan found
};

// Has to run while the entries are still in the scan result, because the job moves them into the
// table straight afterwards.
std::size_t count_deep_finds(const std::vector<DeletedEntry>& entries) {
    return static_cast<std::size_t>(std::count_if(
        entries.begin(), entries.end(), [](const DeletedEntry& e) { return deep::is_deep_ref(e.ref); }));
}

// A negative return from snprintf, its error signal, gives an empty text; otherwise 2.34 gives
// "2.3".
std::string one_decimal(double value) {
    std::array<char, 32> text{};
    const int length = std::snprintf(text.data(), text.size(), "%.1f", value);
    return {text.data(), static_cast<std::size_t>(length > 0 ? length : 0)};
}

std::string finished_line(const ScanResult& result, bool deep, std::size_t deep_finds) {
    const ScanStats& stats = result.stats;
    std::string line = "Scan of " + volume_name(result.volume) +
                       " finished: " + group_digits(stats.records_seen) + " records seen, " +
                       group_digits(stats.deleted_found) + " deleted entries";
    if (deep) {
        line += " (" + group_digits(deep_finds) + " found by the deep scan)";
    }
    line += " in " + one_decimal(stats.seconds) + " s.";
    if (stats.cancelled) {
        line += " Stopped early at your request.";
    }
    // Only the first warning is quoted, after the total number; scan_done hands the view the whole
    // list.
    if (!stats.warnings.empty()) {
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) about " " + std::to_string(...).
        line += ' ';
        line += std::to_string(stats.warnings.size());
        line += " warning(s): ";
        line += stats.warnings.front();
    }
    return line;
}

} // namespace

// Drops the result, the warnings, the table and the recover queue together, so nothing left over
// refers to entries of an earlier scan. The view is told after the table is gone, so the rows it
// reads back are those of the emptied list.
void QuillmereApp::forget_scan() {
    result_.reset();
    view_.set_warnings({});
    scan_list_.set_table(nullptr);
    view_.scan_rows_changed();
    clear_recover_queue();
}

// Each check returns before forget_scan, so a refused start leaves the previous scan's results in
// place.
void QuillmereApp::start_scan() {
    if (!volume_) {
        set_status("Pick a drive first.");
        return;
    }
    if (!volume_->supported) {
        set_status(unsupported_message(volume_->file_system));
        return;
    }
    if (needs_admin_) {
        offer_elevation();
        return;
    }
    if (closing_) {
        return;
    }
    if (runner_.job_alive()) {
        set_status(std::string(BUSY_TEXT));
        return;
    }
    // Past the last check: from here on the old results are given up.
    forget_scan();
    view_.set_count_text("Scanning...");
    // The partition picked in a whole-disk image: later reads of this scan's entries use its bytes too.
    for (const ImageVolume& image : fixture_volumes_) {
        // The image is matched to the picked volume by label; without a match fixture_source_
        // stays as it was.
        if (image.volume.label == volume_->label) {
            fixture_source_ = image.source;
        }
    }
    // The job captures copies of what it needs and not `this`, so it reads no member of the app
    // while the window thread goes on changing them.
    JobWork work = [scan = ops_.scan_volume, volume = *volume_, source = fixture_source_,
                    deep = deep_scan_](const ProgressFn& progress, const CancelFn& cancel, const LogFn&) {
        ScanResult result = scan(volume, progress, cancel, source, deep);
        const std::size_t deep_finds = count_deep_finds(result.entries);
        auto table = make_scan_table(std::move(result.entries));
        // Puts the moved-from vector into a known, empty state before the result travels on
        // without it.
        result.entries.clear();
        // std::any accepts only copyable values; a shared pointer is one, and copying it never
        // copies the outcome. scan_done must cast to exactly this pointer type.
        return std::any(std::make_shared<ScanOutcome>(
            ScanOutcome{std::move(result), std::move(table), deep, deep_finds}));
    };
    const std::string name = volume_name(*volume_);
    const std::string file_system(to_text(volume_->file_system));
    if (start_job("scan", std::move(work), [this](std::any result, std::optional<std::string> error) {
            scan_done(std::move(result), std::move(error));
        })) {
        narrator_.set_scan_steps(deep_scan_ ? 3 : 2);
        const std::string what = deep_scan_ ? "Scanning and deep scanning " : "Scanning ";
        set_status(what + name + " (" + file_system + "), read-only...");
    }
}

// The job's completion. On an error `result` is not looked at, and the list stays as forget_scan
// left it.
void QuillmereApp::scan_done(std::any result, std::optional<std::string> error) {
    clear_recover_queue();
    if (error) {
        view_.set_count_text("Scan failed.");
        set_status(*error);
        services_.show_error("Scan failed", *error);
        return;
    }
    auto outcome = std::any_cast<std::shared_ptr<ScanOutcome>>(std::move(result));
    // The result and the table are both stored before the view and the count are refreshed, since
    // update_count reads the two of them.
    result_ = std::move(outcome->result);
    scan_list_.set_table(std::move(outcome->table));
    view_.scan_rows_changed();
    update_count();
    set_status(finished_line(*result_, outcome->deep, outcome->deep_finds));
    view_.set_warnings(result_->stats.warnings);
}

// A stopped scan still shows its entries, so the count carries a remark that their grading may be
// incomplete.
void QuillmereApp::update_count() {
    std::string text = scan_list_.count_text();
    if (result_ && result_->stats.cancelled) {
        text += "; grading incomplete: the scan was stopped";
    }
    view_.set_count_text(text);
}

// Without a result the count text is left alone, so "Scanning..." or "Scan failed." survives a
// filter changed in the meantime.
void QuillmereApp::filters_changed() {
    scan_list_.apply_filters();
    view_.scan_rows_changed();
    if (result_) {
        update_count();
    }
}

void QuillmereApp::set_filter_text(std::string text) {
    scan_list_.set_filter_text(std::move(text));
    filters_changed();
}

void QuillmereApp::set_status_shown(EntryStatus status, bool shown) {
    scan_list_.set_status_shown(status, shown);
    filters_changed();
}

void QuillmereApp::set_deep_finds_shown(bool shown) {
    scan_list_.set_deep_finds_shown(shown);
    filters_changed();
}

// Sorting changes the order of the rows but not which ones are shown, so neither the filters nor
// the count need refreshing.
void QuillmereApp::sort_by(std::string_view column) {
    scan_list_.sort_by(column);
    view_.scan_rows_changed();
}

// The view knows only row numbers; the list turns them into entries under its current sort and
// filters.
std::vector<DeletedEntry> QuillmereApp::selected_entries() const {
    return scan_list_.selected_entries(view_.selected_scan_rows());
}

} // namespace quillmere::app
