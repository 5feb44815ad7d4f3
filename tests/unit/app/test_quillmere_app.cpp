/*
 * Runs the application logic against a fake view, with the operations and system services replaced
 * by lambdas, so no window, drive or real restart is involved. Scans and media queries run on
 * worker threads; their answers reach the view only when the test thread calls poll(), mostly
 * through pump_until. Gates hold a worker at a chosen point, which lets a test look at the state
 * between start and answer. The fixture's settable clock drives throttling and the closing delay,
 * while waiting for workers uses real time. Operations are replaced before make(), but the scan
 * lambda and the drive list can change afterwards. The last two tests use the job runner directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/logic/quillmere_app.hpp"
#include "unit/app/fake_view.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using testing::FakeView;
using testing::WORKER_WAIT;

// A door that worker threads wait at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate lets a worker that arrives after open() pass at once, and keeps a spurious
        // wakeup from letting one through early.
        opened_.wait(lock, [this] { return open_; });
    }
    void open() {
        const std::lock_guard lock(mutex_);
        // Nothing sets this back to false: once open, a gate stays open for later arrivals too.
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

VolumeInfo drive(std::string letter, FileSystem fs = FileSystem::ntfs) {
    VolumeInfo v;
    v.letter = std::move(letter);
    v.label = "Disk " + v.letter;
    v.file_system = fs;
    v.size_bytes = 1 << 20;
    // Support follows from the file system, so the default NTFS drive can be scanned and a ReFS
    // one cannot.
    v.supported = is_supported(fs);
    v.device_path = "\\\\.\\" + v.letter + ":";
    return v;
}

DeletedEntry entry(std::string name, EntryStatus status) {
    DeletedEntry e;
    e.name = std::move(name);
    e.folder = "\\";
    e.status = status;
    return e;
}

ScanResult found(const VolumeInfo& volume, std::vector<DeletedEntry> entries) {
    ScanResult result;
    result.volume = volume;
    // The fixed figures show up in the status texts as "123,456 records seen" and "2.2 s".
    result.stats.records_seen = 123456;
    // The count has to be taken before the entries are moved away below.
    result.stats.deleted_found = entries.size();
    result.stats.seconds = 2.25;
    result.entries = std::move(entries);
    return result;
}

// Drains the queue until `done` holds or WORKER_WAIT has passed.
template <typename Pred> bool pump_until(QuillmereApp& app, Pred done) {
    const auto deadline = Clock::now() + WORKER_WAIT;
    while (Clock::now() < deadline) {
        // Worker answers are handled here, on the test's own thread, so checks on the view after
        // this call do not race with them. Polling comes before the condition, so at least one
        // round of messages is handled even if the condition already holds.
        app.poll();
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class AppTest : public ::testing::Test {
protected:
    AppTest() {
        // The list is read at each call, so a test can change `volumes` and then refresh.
        ops.list_volumes = [this] { return volumes; };
        ops.is_admin = [] { return true; };
        ops.relaunch_elevated = [this](const std::vector<std::string>& argv) {
            relaunch_argv = argv;
            return relaunch_answer;
        };
        // This runs on the worker thread, which is why both flags are atomic. It looks up `scan`
        // at call time, so a test may replace that lambda between two scans, as long as none is
        // running.
        ops.scan_volume = [this](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                                 const std::shared_ptr<BlockSource>& source, bool deep) {
            scanned_with_source = source != nullptr;
            scanned_deep = deep;
            return scan(volume, progress, cancel);
        };
        // Side workers may outlive a test: they count through a shared counter, never through `this`.
        ops.media_info = [queries = media_queries](const std::string& letter) {
            ++*queries;
            return unknown_media(letter);
        };
        ops.guidance = [](const MediaInfo& /*info*/, std::string_view /*action*/) {
            return std::vector<std::string>{};
        };
        // By default an image file is refused; a test that wants a usable one replaces this.
        ops.fixture_volume = [](const std::string& path) -> ImageVolume {
            throw ScanError(path + " is too small to be a file system image");
        };
        services.ask_yes_no = [this](const std::string& title, const std::string& text) {
            questions.push_back(title + "|" + text);
            return answer_yes;
        };
        services.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + "|" + text);
        };
        services.drive_type = [](const std::string&) { return 3u; };
        // The code is only recorded, so the test goes on after a forced exit and can check what
        // follows.
        services.force_exit = [this](int code) { exit_code = code; };
        // The application's time stands still until a test moves clock_ms. That makes throttling
        // and the 5 s closing rule exact instead of dependent on machine speed.
        services.now = [this] { return Clock::time_point(std::chrono::milliseconds(clock_ms.load())); };
        // The entries are deliberately not in name order, so a test can tell the list's own order
        // from the order of delivery.
        scan = [this](const VolumeInfo& volume, const ProgressFn&, const CancelFn&) {
            return found(volume,
                         {entry("b.jpg", EntryStatus::intact), entry("a.doc", EntryStatus::overwritten)});
        };
    }

    std::unique_ptr<QuillmereApp> make(std::optional<std::string> fixture = std::nullopt) {
        auto app = std::make_unique<QuillmereApp>(view, ops, services, std::move(fixture),
                                                  std::vector<std::string>{"C:\\q\\quillmere.exe", "--x"});
        // Waits until no main job is running. The result is ignored, and tests that need the media
        // line pump for it themselves, since that answer comes from a side job.
        pump_until(*app, [&] { return !app->busy(); });
        return app;
    }

    // One unsupported drive sits between two supported ones; C comes first and is therefore the
    // starting selection.
    std::vector<VolumeInfo> volumes = {drive("C"), drive("D", FileSystem::refs), drive("E")};
    Operations ops;
    Services services;
    FakeView view;
    std::function<ScanResult(const VolumeInfo&, const ProgressFn&, const CancelFn&)> scan;
    // Shared ownership keeps the counter alive for a media worker that finishes after the fixture
    // is gone.
    std::shared_ptr<std::atomic<int>> media_queries = std::make_shared<std::atomic<int>>(0);
    // Atomic because a scan lambda may advance it from the worker while the application reads it.
    std::atomic<long long> clock_ms{1'000'000};
    bool answer_yes = false;
    bool relaunch_answer = false;
    std::vector<std::string> relaunch_argv;
    std::atomic<bool> scanned_with_source{false};
    std::atomic<bool> scanned_deep{false};
    std::vector<std::string> questions;
    std::vector<std::string> errors;
    std::optional<int> exit_code;
};

TEST_F(AppTest, StartsWithTheFirstDriveAndItsMediaLine) {
    auto app = make();
    EXPECT_EQ(view.drive_lines.size(), 3u);
    EXPECT_EQ(view.selected, 0);
    EXPECT_EQ(view.scan_text, "Scan");
    EXPECT_TRUE(view.scan_enabled);
    EXPECT_FALSE(view.cancel_enabled);
    EXPECT_EQ(view.count_text, "No scan yet.");
    EXPECT_EQ(view.status(), "Pick a drive and press Scan.");
    // The media answer arrives from its own worker, so the line has to be waited for, unlike the
    // texts above.
    ASSERT_TRUE(pump_until(*app, [&] { return view.info().starts_with("Media:"); }));
    EXPECT_EQ(view.info(), "Media: unknown media    TRIM: unknown    BitLocker: unknown");
    EXPECT_EQ(app->info_cache().count("C"), 1u);
}

TEST_F(AppTest, TheInfoStripShowsTheFirstGuidanceSentenceAndFallsBackToTheRecord) {
    ops.media_info = [](const std::string& letter) {
        MediaInfo info = unknown_media(letter);
        info.media = MediaType::ssd;
        info.bus = "NVMe";
        info.trim = TriState::on;
        // The blank first sentence is skipped. As the fixture's guidance operation returns
        // nothing, the text falls back to this list.
        info.guidance = {"", "Own sentence."};
        return info;
    };
    auto app = make();
    ASSERT_TRUE(pump_until(*app, [&] { return view.info().starts_with("Media:"); }));
    EXPECT_EQ(view.info(), "Media: SSD (NVMe)    TRIM: on    BitLocker: unknown    Own sentence.");

    ops.guidance = [](const MediaInfo&, std::string_view action) {
        // Here the operation does answer, so its first non-blank sentence wins over the record's
        // "Own sentence."; the action passed in is "scan".
        return std::vector<std::string>{" ", std::string(action) + " first.", "second."};
    };
    auto second = make();
    // Both applications share one view, and its line already starts with "Media:" from the first.
    // Waiting for the new ending is what proves that the second one wrote it.
    ASSERT_TRUE(pump_until(*second, [&] { return view.info().ends_with("first."); }));
    EXPECT_EQ(view.info(), "Media: SSD (NVMe)    TRIM: on    BitLocker: unknown    scan first.");
}

TEST_F(AppTest, UnsupportedDrivesCanBeSelectedButNotScanned) {
    auto app = make();
    // The letter is matched without regard to case or a trailing colon.
    ASSERT_TRUE(app->select_volume("d:"));
    EXPECT_EQ(view.status(), "ReFS: not supported in this version");
    EXPECT_FALSE(view.scan_enabled);
    EXPECT_TRUE(view.drive_lines[1].ends_with("  ReFS: not supported in this version"));
    // Refused without a job: the status repeats the reason instead of announcing a scan.
    app->start_scan();
    EXPECT_EQ(view.status(), "ReFS: not supported in this version");
    EXPECT_FALSE(app->select_volume("Q"));
}

TEST_F(AppTest, MediaAnswersAreCachedAndOnlyTheNewestIsShown) {
    // The gate is shared with the worker, which may still be using it when the test function has
    // returned.
    auto gate_c = std::make_shared<Gate>();
    ops.media_info = [queries = media_queries, gate_c](const std::string& letter) {
        ++*queries;
        if (letter == "C") {
            gate_c->wait();
        }
        MediaInfo info = unknown_media(letter);
        // Different buses make it visible whose answer the strip shows.
        info.bus = letter == "C" ? "SATA" : "USB";
        return info;
    };
    auto app = make();
    EXPECT_EQ(view.info(), "Reading media information for C: ...");
    app->select_volume("E"); // before C has answered
    ASSERT_TRUE(pump_until(*app, [&] { return view.info().starts_with("Media:"); }));
    EXPECT_EQ(view.info(), "Media: unknown media (USB)    TRIM: unknown    BitLocker: unknown");
    gate_c->open();
    // A discarded answer leaves no event to wait for, so the worker gets a moment to deliver it
    // before the queue is drained.
    std::this_thread::sleep_for(20ms);
    app->poll();
    EXPECT_EQ(app->info_cache().count("C"), 0u); // the older answer was discarded
    EXPECT_TRUE(view.info().find("USB") != std::string::npos);

    const int asked = media_queries->load();
    app->select_volume("E");
    // Checked without another poll: a cached answer is shown within select_volume itself.
    EXPECT_EQ(media_queries->load(), asked); // cached: shown at once, nobody asked
    EXPECT_TRUE(view.info().find("USB") != std::string::npos);
}

TEST_F(AppTest, AnAnswerForADriveLeftForACachedOneIsCachedButNotShown) {
    auto gate = std::make_shared<Gate>();
    // The flag lets the first query, for C, through and holds the later one for F, so C is cached
    // before the race begins.
    auto block = std::make_shared<std::atomic<bool>>(false);
    ops.media_info = [gate, block](const std::string& letter) {
        if (block->load()) {
            gate->wait();
        }
        MediaInfo info = unknown_media(letter);
        info.bus = letter;
        return info;
    };
    auto app = make();
    ASSERT_TRUE(pump_until(*app, [&] { return app->info_cache().count("C") == 1; }));
    volumes.push_back(drive("F"));
    app->refresh_volumes(); // C stays selected and is cached
    *block = true;
    app->select_volume("F"); // asks, blocked
    app->select_volume("C"); // cached: no new query
    gate->open();
    // Going back to the cached C starts no query, so F's answer is still the newest one and goes
    // into the cache. In the test before, asking for E had made C's answer outdated, and it was
    // dropped. The strip keeps C here because C is the selected drive.
    ASSERT_TRUE(pump_until(*app, [&] { return app->info_cache().count("F") == 1; }));
    EXPECT_EQ(view.info(), "Media: unknown media (C)    TRIM: unknown    BitLocker: unknown");
}

TEST_F(AppTest, AFailedMediaQueryIsSaidAndNotCached) {
    ops.media_info = [](const std::string&) -> MediaInfo { throw std::runtime_error("no answer"); };
    auto app = make();
    ASSERT_TRUE(pump_until(*app, [&] { return view.info().starts_with("Media information"); }));
    EXPECT_EQ(view.info(), "Media information not available: no answer");
    // The failure is shown but not stored as if it were an answer for C.
    EXPECT_TRUE(app->info_cache().empty());
}

TEST_F(AppTest, RefreshKeepsTheSelectedDriveOrPicksTheFirstSupportedOne) {
    auto app = make();
    app->select_volume("E");
    // E moves from the third place to the second, so the selection must follow the letter and not
    // the index.
    volumes = {drive("A", FileSystem::fat), drive("E"), drive("G")};
    app->refresh_volumes();
    EXPECT_EQ(app->volume()->letter, "E");
    // E is gone: A is skipped as unsupported although it comes first, and G is taken.
    volumes = {drive("A", FileSystem::fat), drive("G")};
    app->refresh_volumes();
    EXPECT_EQ(app->volume()->letter, "G");
    // With no supported drive left, the first one is still selected; it just cannot be scanned.
    volumes = {drive("A", FileSystem::fat)};
    app->refresh_volumes();
    EXPECT_EQ(app->volume()->letter, "A");
    volumes.clear();
    app->refresh_volumes();
    EXPECT_FALSE(app->volume());
    // -1 is the index for no selection.
    EXPECT_EQ(view.selected, -1);
    EXPECT_EQ(view.info(), "No drive selected.");
    EXPECT_FALSE(view.scan_enabled);
    app->start_scan();
    EXPECT_EQ(view.status(), "Pick a drive first.");
}

TEST_F(AppTest, AFailingDriveListLeavesAnEmptyPicker) {
    ops.list_volumes = []() -> std::vector<VolumeInfo> {
        throw std::runtime_error("the drive query failed");
    };
    auto app = make();
    EXPECT_TRUE(view.drive_lines.empty());
    // Looked up in the history by position, as the second status text of the start.
    EXPECT_EQ(view.statuses[1], "Could not list drives: the drive query failed");
    EXPECT_FALSE(view.scan_enabled);
}

TEST_F(AppTest, ASuccessfulScanFillsTheListAndSaysWhatItFound) {
    auto app = make();
    app->start_scan();
    // Read before any poll, so start_scan sets these texts itself and does not wait for the
    // worker.
    EXPECT_EQ(view.status(), "Scanning C: (NTFS), read-only...");
    EXPECT_EQ(view.count_text, "Scanning...");
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    EXPECT_EQ(view.status(), "Scan of C: finished: 123,456 records seen, 2 deleted entries in 2.2 s.");
    EXPECT_EQ(view.count_text, "2 deleted entries, 1 intact");
    EXPECT_EQ(app->scan_list().row_count(), 2u);
    // b.jpg was delivered first, so the list has sorted the entries.
    EXPECT_EQ(app->scan_list().row_entry(0).name, "a.doc");
    EXPECT_FALSE(app->busy());
    EXPECT_TRUE(view.scan_enabled);
    // A real drive is scanned without a ready-made source; only an image file brings one.
    EXPECT_FALSE(scanned_with_source.load());

    // Row numbers refer to the sorted list: row 1 is b.jpg, although the scan delivered it at
    // index 0.
    view.selected_rows = {1};
    ASSERT_EQ(app->selected_entries().size(), 1u);
    EXPECT_EQ(app->selected_entries()[0].name, "b.jpg");
}

TEST_F(AppTest, TheDeepScanBoxMakesTheNextScanReadTheWholeVolumeAndItsFindsCanBeHidden) {
    scan = [](const VolumeInfo& volume, const ProgressFn&, const CancelFn&) {
        DeletedEntry lost = entry("lost.jpg", EntryStatus::intact);
        // Apart from its name, this reference is the one thing that sets the entry apart from
        // b.jpg, and it is what makes it count as a deep find.
        lost.ref = "deep-fat:4096:4096:5:10:32:4c4f5354204a5047:f";
        return found(volume, {entry("b.jpg", EntryStatus::intact), lost});
    };
    auto app = make();
    app->set_deep_scan(true);
    app->start_scan();
    EXPECT_EQ(view.status(), "Scanning and deep scanning C: (NTFS), read-only...");
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    EXPECT_TRUE(scanned_deep.load());
    EXPECT_EQ(
        view.status(),
        "Scan of C: finished: 123,456 records seen, 2 deleted entries (1 found by the deep scan) in 2.2 s.");

    app->set_deep_finds_shown(false);
    ASSERT_EQ(app->scan_list().row_count(), 1u);
    EXPECT_EQ(app->scan_list().row_entry(0).name, "b.jpg");
    // Hiding changes only the "shown" number; the totals, 2 entries and 2 intact, still cover the
    // hidden one.
    EXPECT_EQ(view.count_text, "1 shown of 2 deleted entries, 2 intact");
    app->set_deep_finds_shown(true);
    EXPECT_EQ(app->scan_list().row_count(), 2u);

    app->set_deep_scan(false);
    app->start_scan();
    ASSERT_TRUE(pump_until(*app, [&] { return !app->busy(); }));
    // The worker records the flag when its scan begins, so it has to be read after this second
    // scan has ended.
    EXPECT_FALSE(scanned_deep.load());
}

TEST_F(AppTest, ACancelledScanListsWhatItFoundAndSaysSo) {
    auto gate = std::make_shared<Gate>();
    scan = [gate](const VolumeInfo& volume, const ProgressFn&, const CancelFn& cancel) {
        gate->wait();
        ScanResult result = found(volume, {entry("x", EntryStatus::unknown)});
        // The worker asks only after the gate opens, and the test cancels before that, so the
        // answer is certain to be yes.
        result.stats.cancelled = cancel();
        result.stats.warnings = {"record 7 is torn", "record 9 is torn"};
        return result;
    };
    auto app = make();
    app->start_scan();
    EXPECT_TRUE(view.cancel_enabled);
    EXPECT_FALSE(view.scan_enabled);
    // Cancelling is a request: the job keeps running until the worker returns, and what it found
    // by then is still listed.
    app->cancel_job();
    EXPECT_EQ(view.status(), "Stopping at the next safe point...");
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    // The status line quotes just the first of the two warnings; the view receives both.
    EXPECT_EQ(view.status(),
              "Scan of C: finished: 123,456 records seen, 1 deleted entries in 2.2 s. Stopped early "
              "at your request. 2 warning(s): record 7 is torn");
    EXPECT_EQ(view.count_text, "1 deleted entries, 0 intact; grading incomplete: the scan was stopped");
    EXPECT_EQ(view.warnings, (std::vector<std::string>{"record 7 is torn", "record 9 is torn"}));
    EXPECT_FALSE(view.cancel_enabled);
    // The bar goes back to 0 when the job ends.
    EXPECT_EQ(view.progress.back(), 0);
    app->cancel_job(); // nothing runs: nothing happens
    EXPECT_EQ(view.status().find("Stopping"), std::string::npos);
}

TEST_F(AppTest, FailedScansShowTheSentenceInTheStatusLineAndABox) {
    // A ScanError already carries a sentence for the user and is shown as it is. Other exceptions
    // get their type name in front, and a system_error gives its code's message without the "read"
    // passed to it.
    const std::pair<std::function<void()>, std::string> failures[] = {
        {[] { throw ScanError(std::string(ADMIN_MESSAGE)); }, std::string(ADMIN_MESSAGE)},
        {[] { throw ScanError("The volume could not be read: the device is not ready."); },
         "The volume could not be read: the device is not ready."},
        {[] { throw std::system_error(std::make_error_code(std::errc::io_error), "read"); },
         "std::system_error: " + std::make_error_code(std::errc::io_error).message()},
        {[] { throw std::runtime_error("odd"); }, "std::runtime_error: odd"},
    };
    for (const auto& [fail, sentence] : failures) {
        scan = [fail](const VolumeInfo&, const ProgressFn&, const CancelFn&) -> ScanResult {
            fail();
            // Not reached, since each failure throws; it only gives the lambda a value to return.
            return {};
        };
        // The wait below ends as soon as an error exists, so one left over from the previous round
        // would end it too early.
        errors.clear();
        auto app = make();
        app->start_scan();
        ASSERT_TRUE(pump_until(*app, [&] { return !errors.empty(); })) << sentence;
        EXPECT_EQ(errors.front(), "Scan failed|" + sentence);
        EXPECT_EQ(view.status(), sentence);
        EXPECT_EQ(view.count_text, "Scan failed.");
        // A failed scan leaves neither a result nor rows, so its list cannot be taken for an empty
        // find.
        EXPECT_FALSE(app->result());
        EXPECT_EQ(app->scan_list().row_count(), 0u);
    }
}

TEST_F(AppTest, ASecondScanWhileOneRunsIsRefusedAndAScanNamesItsOwnDrive) {
    auto gate = std::make_shared<Gate>();
    std::atomic<int> scans{0};
    scan = [gate, &scans](const VolumeInfo& volume, const ProgressFn&, const CancelFn&) {
        ++scans;
        gate->wait();
        return found(volume, {});
    };
    auto app = make();
    app->start_scan();
    // The running scan belongs to C. Its closing text must still name C after the selection has
    // moved to E.
    app->select_volume("E");
    app->refresh_volumes(); // allowed while a job runs
    EXPECT_EQ(app->volume()->letter, "E");
    app->start_scan();
    EXPECT_EQ(view.status(), "Busy: wait for the current task to finish or press Cancel.");
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    // The refused request did not queue up for later either.
    EXPECT_EQ(scans.load(), 1);
    EXPECT_EQ(view.status(), "Scan of C: finished: 123,456 records seen, 0 deleted entries in 2.2 s.");
    EXPECT_EQ(view.count_text, "0 deleted entries, 0 intact");
}

TEST_F(AppTest, StartingAScanForgetsThePreviousOneAtOnce) {
    auto app = make();
    app->start_scan();
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    // Holding the second scan open makes the gap between its start and its answer observable; the
    // old results must already be gone there.
    auto gate = std::make_shared<Gate>();
    scan = [gate](const VolumeInfo& volume, const ProgressFn&, const CancelFn&) {
        gate->wait();
        return found(volume, {});
    };
    // Planted by hand, because the first scan gave no warnings that could be cleared.
    view.warnings = {"from the scan before"};
    app->start_scan();
    EXPECT_FALSE(app->result());
    EXPECT_EQ(app->scan_list().row_count(), 0u);
    EXPECT_TRUE(view.warnings.empty());
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return !app->busy(); }));
}

TEST_F(AppTest, ProgressIsThrottledAndShownAsBarAndText) {
    auto gate = std::make_shared<Gate>();
    scan = [gate](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn&) {
        for (int i = 0; i < 1000; ++i) {
            // With the clock standing still, only the first of these 1000 calls gets past the
            // throttle.
            progress(static_cast<std::uint64_t>(i), 2000, "Reading the MFT"); // the clock stands still
        }
        progress(2500, 2000, "Reading the MFT"); // the final step always gets through
        gate->wait();
        return found(volume, {});
    };
    auto app = make();
    // Drops values written during start-up, so the comparison below sees this scan alone.
    view.progress.clear();
    app->start_scan();
    ASSERT_TRUE(pump_until(*app, [&] { return view.progress.size() >= 2; }));
    // 2500 of 2000 would be 1250 and is capped at 1000. The gate still holds the worker, so the 0
    // that ends a job has not been added yet.
    EXPECT_EQ(view.progress, (std::vector<int>{0, 1000}));
    EXPECT_EQ(view.status(), "Step 1 of 2: reading the file system: 2,500 of 2,000 records (100%)");
    EXPECT_FALSE(view.marquee);
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return !app->busy(); }));
}

TEST_F(AppTest, ProgressWithoutATotalShowsAMarqueeUntilTheJobEnds) {
    auto gate = std::make_shared<Gate>();
    std::atomic<long long>* clock = &clock_ms;
    scan = [gate, clock](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn&) {
        progress(5, 0, "Walking folders");
        *clock += 100;
        progress(0, 0, "Walking folders");
        gate->wait();
        return found(volume, {});
    };
    auto app = make();
    view.progress.clear();
    app->start_scan();
    ASSERT_TRUE(pump_until(*app, [&] { return view.status().ends_with(": 0 records"); }));
    // Without a total the bar value is left alone and only the marquee runs.
    EXPECT_TRUE(view.progress.empty());
    EXPECT_TRUE(view.marquee);
    EXPECT_EQ(view.statuses[view.statuses.size() - 2], "Step 1 of 2: reading the file system: 5 records");
    EXPECT_EQ(view.status(), "Step 1 of 2: reading the file system: 0 records");
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return !app->busy(); }));
    EXPECT_FALSE(view.marquee);
    EXPECT_EQ(view.progress.back(), 0);
}

TEST_F(AppTest, ClosingWithoutAJobDestroysTheWindowAtOnce) {
    auto gate = std::make_shared<Gate>();
    ops.media_info = [gate](const std::string& letter) {
        gate->wait(); // a side job still asking Windows does not hold the window
        return unknown_media(letter);
    };
    auto app = make();
    app->on_close();
    EXPECT_TRUE(view.destroyed);
    // Shutdown also succeeds while the media worker is blocked: side jobs are not waited for.
    EXPECT_TRUE(app->shutdown());
    // Lets the worker finish; it holds its own share of the gate, so it does not matter that the
    // test ends here.
    gate->open();
}

TEST_F(AppTest, ClosingDuringAScanWaitsForTheWorkerAndOffersAForcedExitLater) {
    auto gate = std::make_shared<Gate>();
    std::atomic<bool> saw_cancel{false};
    scan = [gate, &saw_cancel](const VolumeInfo& volume, const ProgressFn&, const CancelFn& cancel) {
        gate->wait();
        saw_cancel = cancel();
        return found(volume, {entry("late", EntryStatus::intact)});
    };
    auto app = make();
    app->start_scan();
    app->on_close();
    // Closing during a job only locks the window and asks the worker to stop. The window goes
    // later, in a poll after the worker has ended.
    EXPECT_EQ(view.status(), STOPPING_TEXT);
    EXPECT_TRUE(view.locked);
    EXPECT_FALSE(view.destroyed);
    EXPECT_FALSE(view.scan_enabled);
    app->start_scan(); // closing: starts nothing, says nothing
    EXPECT_EQ(view.status(), STOPPING_TEXT);

    // The delay counts from the first close: 4000 ms is still inside the 5 s, and 1500 ms more
    // make 5500 ms, so the next close asks.
    clock_ms += 4000;
    app->on_close(); // within 5 s: nothing
    EXPECT_TRUE(questions.empty());
    clock_ms += 1500;
    answer_yes = false;
    app->on_close();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "Still stopping|The current step has not finished yet.\n\nThe scan is read-only, so "
              "nothing is left behind.\n\nClose the program anyway?");
    EXPECT_FALSE(exit_code);
    answer_yes = true;
    // After a no, closing again asks again at once, with no new delay. A yes ends the program with
    // code 1.
    app->on_close();
    EXPECT_EQ(exit_code, 1);

    app->poll();
    EXPECT_FALSE(view.destroyed); // the worker is still running
    gate->open();
    ASSERT_TRUE(pump_until(*app, [&] { return view.destroyed; }));
    // The test did not call cancel_job: closing alone made the cancel question answer yes.
    EXPECT_TRUE(saw_cancel.load());
    EXPECT_FALSE(app->result()); // the scan's answer was discarded
    EXPECT_TRUE(app->shutdown());
}

TEST_F(AppTest, ShutdownWaitsForTheWorkerAtMostTheTimeout) {
    auto gate = std::make_shared<Gate>();
    scan = [gate](const VolumeInfo& volume, const ProgressFn&, const CancelFn&) {
        gate->wait();
        return found(volume, {});
    };
    auto app = make();
    app->start_scan();
    // The gate is shut, so the 30 ms run out and the answer is false. The application stays
    // usable, and a later call can still succeed.
    EXPECT_FALSE(app->shutdown(30ms));
    gate->open();
    EXPECT_TRUE(app->shutdown());
    EXPECT_FALSE(app->job_alive());
}

TEST_F(AppTest, WithoutAdministratorRightsScanOffersTheElevatedRestart) {
    // Being unable to tell counts as having no rights.
    ops.is_admin = []() -> bool { throw std::runtime_error("cannot tell"); };
    auto app = make();
    EXPECT_TRUE(app->needs_admin());
    EXPECT_EQ(view.scan_text, "Scan");
    EXPECT_TRUE(view.scan_shield);
    // The button stays enabled without rights, because pressing it is the way to the restart
    // offer.
    EXPECT_TRUE(view.scan_enabled);

    app->start_scan();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "Administrator rights needed|Scanning reads the drive directly, which Windows allows "
              "only for administrators.\n\nRestart Quillmere as administrator now? Windows will "
              "ask you to confirm.");
    EXPECT_EQ(view.status(), "Scan needs administrator rights. Nothing was changed.");
    EXPECT_FALSE(app->busy());

    answer_yes = true;
    // The answer is now yes, but the fixture's restart operation reports false. The arguments must
    // arrive exactly as they were given to the constructor.
    app->start_scan();
    EXPECT_EQ(relaunch_argv, (std::vector<std::string>{"C:\\q\\quillmere.exe", "--x"}));
    EXPECT_EQ(
        view.status(),
        "Could not restart as administrator. Right-click the program and choose \"Run as administrator\".");

    ops.relaunch_elevated = [](const std::vector<std::string>&) -> bool {
        throw std::runtime_error("no shell");
    };
    auto failing = make();
    failing->start_scan();
    EXPECT_EQ(view.status(), "Could not restart as administrator: no shell");

    ops.relaunch_elevated = [](const std::vector<std::string>&) { return true; };
    auto accepted = make();
    accepted->start_scan();
    // An accepted restart closes this window and starts no scan here, leaving the work to the new
    // process.
    EXPECT_TRUE(view.destroyed);
    EXPECT_FALSE(accepted->busy());
}

TEST_F(AppTest, AnImageFileIsTheOnlyVolumeAndIsScannedThroughItsSource) {
    // Reading an image file needs no rights, so the missing ones must not lead to a restart offer.
    ops.is_admin = [] { return false; };
    ops.fixture_volume = [](const std::string& path) {
        VolumeInfo volume;
        volume.letter = "Q";
        volume.label = "sample.img";
        volume.file_system = FileSystem::ntfs;
        volume.supported = true;
        volume.device_path = path;
        // The source travels with the volume and is handed to the scan, which the source flag
        // checks below.
        return ImageVolume{volume, bytes_source(std::vector<std::byte>(512))};
    };
    auto app = make("/tmp/sample.img");
    EXPECT_FALSE(app->needs_admin());
    ASSERT_EQ(view.drive_lines.size(), 1u);
    EXPECT_TRUE(view.drive_lines[0].starts_with("Image file  NTFS"));
    EXPECT_EQ(view.info(), "Image file sample.img: media type, TRIM and BitLocker do not apply.");
    // A refresh must not bring in the machine's drives; the fixture would list three of them.
    app->refresh_volumes();
    EXPECT_EQ(view.drive_lines.size(), 1u);
    app->start_scan();
    EXPECT_EQ(view.status(), "Scanning the image file sample.img (NTFS), read-only...");
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    EXPECT_TRUE(scanned_with_source.load());
    // There is no medium to ask about, so no query was started.
    EXPECT_EQ(media_queries->load(), 0);
    EXPECT_TRUE(view.status().starts_with("Scan of the image file sample.img finished"));
}

TEST_F(AppTest, AnUnusableImageFileStopsTheConstruction) {
    // The error leaves the constructor, so no half-built application remains; the fixture's
    // default operation throws it.
    EXPECT_THROW(make("/tmp/tiny.img"), ScanError);
}

TEST_F(AppTest, FiltersAndSortsReachTheListAndTheCount) {
    auto app = make();
    app->set_filter_text("nothing yet"); // before a scan the count text stays
    EXPECT_EQ(view.count_text, "No scan yet.");
    app->set_filter_text("");
    app->start_scan();
    ASSERT_TRUE(pump_until(*app, [&] { return app->result().has_value(); }));
    app->set_status_shown(EntryStatus::intact, false);
    EXPECT_EQ(view.count_text, "1 shown of 2 deleted entries, 1 intact");
    app->set_status_shown(EntryStatus::intact, true);
    // Matches b.jpg, so the filter ignores case and accepts a part of the name.
    app->set_filter_text("B.J");
    EXPECT_EQ(view.count_text, "1 shown of 2 deleted entries, 1 intact");
    app->set_filter_text("");
    const int before = view.rows_changed;
    app->sort_by("name");
    // Exactly one change notice: a sort must refresh the view, but only once.
    EXPECT_EQ(view.rows_changed, before + 1);
    // a.doc was on top before, so sorting by name turns the order around here.
    EXPECT_EQ(app->scan_list().row_entry(0).name, "b.jpg");
}

TEST(JobRunnerSide, OnlyTheNewestGenerationCounts) {
    JobRunner runner;
    runner.start_side_job("info", [] { return std::any(1); });
    const auto second = runner.start_side_job("info", [] { return std::any(2); });
    // Raises the number without starting a job, which makes earlier answers of that kind outdated.
    runner.advance_generation("plan");
    EXPECT_EQ(second, 2u);
    // Each kind counts for itself from 0, so "plan" did not affect "info", and a kind not yet used
    // reads as 0.
    EXPECT_EQ(runner.generation("info"), 2u);
    EXPECT_EQ(runner.generation("plan"), 1u);
    EXPECT_EQ(runner.generation("leftovers"), 0u);
    std::set<std::uint64_t> seen;
    const auto deadline = Clock::now() + WORKER_WAIT;
    while (seen.size() < 2 && Clock::now() < deadline) {
        if (auto message = runner.queue().take()) {
            // The queue delivers outdated answers as well; the receiver has to compare
            // generations. A set is used because the two workers may finish in either order.
            seen.insert(std::get<SideMessage>(*message).generation);
        }
    }
    EXPECT_EQ(seen, (std::set<std::uint64_t>{1, 2}));
}

TEST(JobRunnerSide, AnEndingRunnerLeavesASideWorkerThatStillWaitsBehind) {
    auto gate = std::make_shared<Gate>();
    auto answered = std::make_shared<std::atomic<bool>>(false);
    {
        JobRunner runner;
        // A second job that can end at once, so the runner goes away with one free worker and one
        // blocked.
        runner.start_side_job("done", [] { return std::any(1); });
        runner.start_side_job("info", [gate, answered] {
            gate->wait();
            // The worker touches only what it shares ownership of, so it can go on after the
            // runner has been destroyed.
            answered->store(true);
            return std::any(2);
        });
    } // a runner that waited for the blocked worker would never get past here
    gate->open();
    const auto deadline = Clock::now() + WORKER_WAIT;
    while (!answered->load() && Clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    // The worker left behind was not stopped: it passed the gate and finished its task.
    EXPECT_TRUE(answered->load());
}

} // namespace
} // namespace quillmere::app
