/*
 * Turns a job's raw counts into the status line and the bar's position. Each report goes through
 * describe(), which finds its step by the job's kind, restarts the step's clock when the step
 * changes or its count falls back, and hands the figures to progress_line() to be put into words.
 * The label and the unit come from matching the report's text, so they depend on the wording the
 * jobs send. start() must come before set_shred_files() and set_scan_steps(), because it puts back
 * the defaults that those two replace.
 */
#include "app/logic/progress_text.hpp"

#include <algorithm>
#include <cmath>

#include "app/logic/formatters.hpp"
#include "quillmere/bytes.hpp"
#include "quillmere/scan.hpp"
#include "quillmere/shred.hpp"
#include "quillmere/text.hpp"

namespace quillmere::app {

namespace {

constexpr double SECONDS_PER_MINUTE = 60;
constexpr double SECONDS_PER_HOUR = 3600;
constexpr std::uint64_t PERCENT = 100;
constexpr std::string_view DEEP_PREFIX = "deep scan: ";
constexpr std::string_view DEEP_FOUND = " found";
constexpr std::string_view READING_PREFIX = "reading ";

std::string_view unit_word(ProgressUnit unit, bool one) {
    switch (unit) {
    case ProgressUnit::records:
        return one ? "record" : "records";
    case ProgressUnit::files:
        return one ? "file" : "files";
    default:
        // Bytes and items have no word here; amount() and rate_text() deal with both before they
        // ask for one.
        return "";
    }
}

// The last part of a Windows path: the name a person recognises.
std::string_view file_name(std::string_view path) {
    const std::size_t cut = path.find_last_of("\\/");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// The part of `total` that `done` is, in `scale` (a percent, the bar's range), rounded down.
std::uint64_t share(std::uint64_t done, std::uint64_t total, std::uint64_t scale) {
    // The product is taken in floating point because done times scale could overflow 64 bits for
    // large byte counts. A count past the total is capped, so the result stays within scale: 2 of
    // 3 in percent gives 66, and 5 of 3 gives 100. The total must not be 0; both callers check
    // that first.
    return static_cast<std::uint64_t>(static_cast<long double>(std::min(done, total)) *
                                      static_cast<long double>(scale) / static_cast<long double>(total));
}

} // namespace

std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural) {
    return group_digits(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string amount(std::uint64_t count, ProgressUnit unit) {
    if (unit == ProgressUnit::bytes) {
        return human_size(count);
    }
    if (unit == ProgressUnit::items) {
        return group_digits(count);
    }
    return counted(count, unit_word(unit, true), unit_word(unit, false));
}

std::string rate_text(double per_second, ProgressUnit unit) {
    const auto whole = static_cast<std::uint64_t>(std::llround(std::max(per_second, 0.0)));
    if (unit == ProgressUnit::bytes) {
        return human_size(whole) + "/s";
    }
    if (unit == ProgressUnit::items) {
        return group_digits(whole) + "/s";
    }
    return group_digits(whole) + " " + std::string(unit_word(unit, false)) + "/s";
}

std::string time_left(double seconds) {
    // Rounded up and at least 1, so the text does not promise 0 seconds. 59.2 becomes 60 and is
    // already shown as "about 1 min left".
    const double left = std::ceil(std::max(seconds, 1.0));
    if (left < SECONDS_PER_MINUTE) {
        return "about " + std::to_string(static_cast<long long>(left)) + " s left";
    }
    if (left < SECONDS_PER_HOUR) {
        return "about " + std::to_string(std::llround(left / SECONDS_PER_MINUTE)) + " min left";
    }
    // Rounding to whole minutes comes before the split into hours, so the minutes part stays below
    // 60: 7190 s is 119.8 minutes, rounded to 120, and shows as 2 h 0 min.
    const long long minutes = std::llround(left / SECONDS_PER_MINUTE);
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

std::string progress_line(std::string_view step, const ProgressFigures& figures) {
    std::string line(step);
    line += ": ";
    if (figures.total == 0) {
        return line + amount(figures.done, figures.unit);
    }
    // "1.5 GB of 2.2 GB" names the unit once; counts name it after the total: "5 of 10 files".
    line += figures.unit == ProgressUnit::bytes ? human_size(figures.done) : group_digits(figures.done);
    line += " of " + amount(figures.total, figures.unit);
    line += " (" + std::to_string(share(figures.done, figures.total, PERCENT)) + "%)";
    // Only the work done since the clock started counts towards the rate. With 200 done at the
    // start, 600 now and 4 s gone, the rate is 400 / 4 = 100 per second; of a total of 1000, 400
    // remain, which gives about 4 s left.
    const std::uint64_t timed =
        figures.done > figures.done_at_start ? figures.done - figures.done_at_start : 0;
    // Leaving here when nothing was timed also keeps the rate above 0 for the division below.
    if (figures.seconds < RATE_AFTER_S || timed == 0) {
        return line;
    }
    const double rate = static_cast<double>(timed) / figures.seconds;
    line += ", " + rate_text(rate, figures.unit);
    // Needed because the counts are unsigned: with done above the total, the subtraction would
    // wrap round to a huge number.
    if (figures.done < figures.total) {
        line += ", " + time_left(static_cast<double>(figures.total - figures.done) / rate);
    }
    return line;
}

void ProgressNarrator::start(std::string job) {
    job_ = std::move(job);
    scan_steps_ = 2;
    passes_ = 1;
    shred_files_.clear();
    // With the key emptied, the first report that has a key of its own starts a fresh clock, even
    // if the last job ended in a step of the same name.
    step_key_.clear();
}

void ProgressNarrator::set_shred_files(int passes,
                                       const std::vector<std::pair<std::string, std::uint64_t>>& files) {
    passes_ = std::max(passes, 1);
    shred_files_.clear();
    std::uint64_t start = 0;
    for (const auto& [path, per_pass] : files) {
        // For a path listed twice the first entry stays, while the start position still moves on
        // by the second one's bytes.
        shred_files_.emplace(path, std::make_pair(start, per_pass));
        const auto span = checked_mul(per_pass, static_cast<std::uint64_t>(passes_));
        // Each file begins where all passes of the one before it end: with 3 passes, files of 100
        // and 50 bytes start at 0 and 300. On overflow the start sticks at the maximum, which no
        // count can exceed, so the files after it are shown at pass 1.
        start = span ? checked_add(start, *span).value_or(UINT64_MAX) : UINT64_MAX;
    }
}

ProgressNarrator::Step ProgressNarrator::scan_step(const std::string& text) const {
    const auto numbered = [this](int step, std::string_view what) {
        return "Step " + std::to_string(step) + " of " + std::to_string(scan_steps_) + ": " +
               std::string(what);
    };
    if (text == PROBE_PROGRESS_TEXT) {
        // The check for erased bytes is numbered as the last step, so it is step 2 of 2 or step 3
        // of 3.
        return {"probe", numbered(scan_steps_, PROBE_PROGRESS_TEXT), ProgressUnit::files};
    }
    if (text.starts_with(DEEP_PREFIX)) {
        std::string label = "deep scan";
        // The text between the prefix and " found" goes into the label: "deep scan: 12 files
        // found" gives "deep scan, 12 files found so far". The changing number stays out of the
        // key, or each new find would restart the clock.
        const std::size_t found = text.find(DEEP_FOUND);
        if (found != std::string::npos) {
            label += ", " + text.substr(DEEP_PREFIX.size(), found - DEEP_PREFIX.size()) + " found so far";
        }
        return {"deep", numbered(2, label), ProgressUnit::bytes};
    }
    return {"file system", numbered(1, "reading the file system"), ProgressUnit::records};
}

ProgressNarrator::Step ProgressNarrator::shred_step(const ProgressMessage& message) const {
    // "cleaning the file table of D:" counts the file records the wipe has taken.
    if (message.text.starts_with(WIPE_RECORDS_STEP)) {
        // The drive is taken from the last two characters of the text; the minimum keeps the start
        // position from wrapping on a shorter text.
        const std::string drive =
            message.text.substr(message.text.size() - std::min<std::size_t>(2, message.text.size()));
        return {"records", "Cleaning the file table (drive " + drive + ")", ProgressUnit::records};
    }
    const std::string wipe_folder = std::string(":\\") + std::string(WIPE_FOLDER_NAME);
    // The match begins at the colon, so the drive letter is the character before it, and a match
    // at position 0 has none.
    if (const std::size_t at = message.text.find(wipe_folder); at != std::string::npos && at > 0) {
        return {"wipe", "Wiping free space (drive " + message.text.substr(at - 1, 2) + ")",
                ProgressUnit::bytes};
    }
    const std::string name(file_name(message.text));
    const auto file = shred_files_.find(message.text);
    // Without a known size for one pass the pass cannot be worked out, and a size of 0 would
    // divide by zero below.
    if (passes_ <= 1 || file == shred_files_.end() || file->second.second == 0) {
        return {"shred", "Shredding " + name, ProgressUnit::bytes};
    }
    const auto [start, per_pass] = file->second;
    const std::uint64_t into_file = message.done > start ? message.done - start : 0;
    // With a start of 300, 50 bytes a pass and 3 passes, a count of 410 is 110 into the file: 110
    // / 50 + 1 = pass 3. At the file's very end, 450, the sum gives 4, which the minimum brings
    // back to 3.
    const auto pass = std::min<std::uint64_t>(into_file / per_pass + 1, static_cast<std::uint64_t>(passes_));
    return {"shred", "Pass " + std::to_string(pass) + " of " + std::to_string(passes_) + " (" + name + ")",
            ProgressUnit::bytes};
}

ProgressNarrator::Step ProgressNarrator::step_of(const ProgressMessage& message) const {
    if (job_ == "scan") {
        return scan_step(message.text);
    }
    if (job_ == "shred") {
        return shred_step(message);
    }
    if (job_ == "recover") {
        std::string_view name = message.text;
        if (name.starts_with(READING_PREFIX)) {
            name.remove_prefix(READING_PREFIX.size());
        }
        // The name is also the key, so each recovered file is timed on its own.
        return {std::string(name), "Recovering " + std::string(name), ProgressUnit::bytes};
    }
    return {message.text, message.text, ProgressUnit::items};
}

ProgressShown ProgressNarrator::describe(const ProgressMessage& message, Clock::time_point now) {
    const Step step = step_of(message);
    // A count lower than the one the clock started from means the step began again under the same
    // key; keeping the old start would leave the rate hidden until the count passed it.
    if (step.key != step_key_ || message.done < step_first_done_) {
        step_key_ = step.key;
        step_started_ = now;
        step_first_done_ = message.done;
    }
    ProgressFigures figures;
    figures.done = message.done;
    figures.total = message.total;
    figures.unit = step.unit;
    figures.done_at_start = step_first_done_;
    figures.seconds = std::chrono::duration<double>(now - step_started_).count();
    ProgressShown shown;
    shown.text = progress_line(step.label, figures);
    shown.marquee = message.total == 0;
    if (message.total > 0) {
        shown.value = static_cast<int>(share(message.done, message.total, PROGRESS_RANGE));
    }
    return shown;
}

} // namespace quillmere::app
