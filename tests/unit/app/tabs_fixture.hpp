// The Recover and Shred tabs' tests: a window object over fake drives, a fake recovery, the real shred
// plan over an in-memory Windows-like file system, and a shredder and wipe that only record what they
// were asked to do.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/logic/quillmere_app.hpp"
#include "quillmere/shred.hpp"
#include "support/fake_shred_files.hpp"
#include "unit/app/fake_view.hpp"

namespace quillmere::app::testing {

using namespace std::chrono_literals;

// A door that worker threads wait at until the test opens it.
class Door {
public:
    // The predicate lets wait() return at once when the door is already open and puts a spurious
    // wake-up back to sleep, so it does not matter whether the worker or the test gets there
    // first. There is no time limit, and nothing closes the door again.
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return open_; });
    }
    // The flag is set under the mutex. Otherwise a waiter that had just read false but was not yet
    // asleep could miss the notification and wait for ever.
    void open() {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Chunks that give one piece of bytes, then nothing.
class OneChunk final : public ByteChunks {
public:
    // Every byte has the value 7. A size of 0 still gives one empty chunk before the end, because
    // next() looks at the flag and not at the size.
    explicit OneChunk(std::size_t size) : bytes_(size, std::byte{7}) {}
    std::optional<std::vector<std::byte>> next() override {
        if (given_) {
            return std::nullopt;
        }
        given_ = true;
        return bytes_;
    }

private:
    std::vector<std::byte> bytes_;
    bool given_ = false;
};

// For "D" this gives the label "Disk D", the device path \\.\D: and a size of 1 MiB. The later
// fields are built from v.letter because the parameter has been moved from by then.
inline VolumeInfo tab_drive(std::string letter) {
    VolumeInfo v;
    v.letter = std::move(letter);
    v.label = "Disk " + v.letter;
    v.file_system = FileSystem::ntfs;
    v.size_bytes = 1 << 20;
    v.supported = true;
    v.device_path = "\\\\.\\" + v.letter + ":";
    return v;
}

// The ref is built from the name, so "a.jpg" gets "mft:a.jpg" and two entries with the same name
// share a ref.
inline DeletedEntry tab_entry(std::string name, std::uint64_t size = 1000) {
    DeletedEntry e;
    e.name = std::move(name);
    e.folder = "\\Photos";
    e.size_bytes = size;
    e.status = EntryStatus::intact;
    e.ref = "mft:" + e.name;
    return e;
}

class TabsTest : public ::testing::Test {
protected:
    // The member initialisers have run before this body, so the shared pointers captured here are
    // set. Lambdas that capture this read the members at the time of the call, so a test can
    // change volumes, scan_entries or the answers after make().
    TabsTest() {
        ops.list_volumes = [this] { return volumes; };
        ops.is_admin = [] { return true; };
        ops.relaunch_elevated = [](const std::vector<std::string>&) { return false; };
        // The scan takes a copy of scan_entries and ignores progress and cancel, so it runs to its
        // end whatever the test asks for. deleted_found agrees with the number of entries.
        ops.scan_volume = [this](const VolumeInfo& volume, const ProgressFn&, const CancelFn&,
                                 const std::shared_ptr<BlockSource>&, bool) {
            ScanResult result;
            result.volume = volume;
            result.entries = scan_entries;
            result.stats.deleted_found = scan_entries.size();
            return result;
        };
        ops.media_info = [](const std::string& letter) { return unknown_media(letter); };
        // The action and the drive letter are part of the text, so a test can tell which guidance
        // reached a dialog.
        ops.guidance = [](const MediaInfo& info, std::string_view action) {
            return std::vector<std::string>{"Guidance for " + std::string(action) + " on " + info.letter +
                                            "."};
        };
        ops.fixture_volume = [](const std::string& path) -> ImageVolume {
            throw ScanError(path + " is too small to be a file system image");
        };
        // The whole entry is held in memory, 1000 bytes by default, so large sizes in tab_entry()
        // cost real memory.
        ops.read_entry = [](const VolumeInfo&, const DeletedEntry& entry, const ProgressFn&, const CancelFn&,
                            const std::shared_ptr<BlockSource>&) -> std::unique_ptr<ByteChunks> {
            return std::make_unique<OneChunk>(entry.size_bytes);
        };
        // Spelling: the source letter itself. The full check also sees "E:\link" lead to the source.
        ops.same_drive = [](const std::string& letter, const std::string& destination, bool examine) {
            // A destination that starts with "?" makes both the check and its message throw, which
            // lets a test reach the path where the drive cannot be worked out.
            if (destination.starts_with("?")) {
                throw std::runtime_error("cannot check");
            }
            // For the letter "D", "D:\out" matches with or without examine, while "E:\link\x"
            // matches only with it. The comparison is case-sensitive, so "d:\out" does not match.
            return destination.substr(0, 1) == letter || (examine && destination.starts_with("E:\\link"));
        };
        ops.same_drive_message = [](const std::string& letter, const std::string& destination, bool) {
            if (destination.starts_with("?")) {
                throw std::runtime_error("cannot check");
            }
            return "refused: " + destination + " is on drive " + letter +
                   ":, the drive being recovered from.";
        };
        ops.shred_plan = [this](const std::vector<std::string>& paths, int passes) {
            // Counted before the plan is made, so a call that throws counts too.
            ++*plans;
            return shredder.plan(paths, passes);
        };
        ops.shred_files = [this](const ShredPlan& plan, const ProgressFn&, const CancelFn& cancel) {
            {
                // The plan is recorded before the wait at the door, so a test can see it while the
                // job is still held. The lock ends with this block; if it were kept during the
                // wait, a test that took ran_mutex before opening the door would deadlock.
                const std::lock_guard lock(*ran_mutex);
                ran_plans->push_back(plan);
            }
            if (shred_door) {
                shred_door->wait();
            }
            std::vector<ShredResult> results;
            for (const ShredItem& item : plan.items) {
                // The third field is size times passes: 100 bytes in 3 passes give 300.
                ShredResult r{item.path, ShredOutcome::shredded, item.size_bytes * plan.passes, "shredded"};
                // Refusal is tested before cancel, so a refused item keeps its reason even in a
                // cancelled job. Cancel is asked again for each item, so those handled earlier
                // stay shredded, and the results keep the order of the plan with one for each
                // item.
                if (!item.refused.empty()) {
                    r = {item.path, ShredOutcome::refused, 0, "refused: " + item.refused};
                } else if (cancel()) {
                    r = {item.path, ShredOutcome::cancelled, 0, "cancelled: nothing was changed"};
                }
                results.push_back(r);
            }
            return results;
        };
        ops.wipe_free_space = [wiped = wiped](const std::string& letter, const ProgressFn&, const CancelFn&) {
            wiped->push_back(letter);
            // The message uses WIPE_DONE_PHRASE itself and not a copy of its words, so a new
            // wording needs no change here.
            return WipeFreeResult{letter, 4096, WipeOutcome::done, "done: " + std::string(WIPE_DONE_PHRASE)};
        };
        // The app gets the same in-memory files that the shredder plans over, so both see each
        // change a test makes.
        ops.files = &fs;
        services.ask_yes_no = [this](const std::string& title, const std::string& text) {
            // The question is recorded first, then the hook runs, and only then is answer_yes
            // read. A hook can therefore change the files, or even the answer, while the question
            // is open.
            questions.push_back(title + "|" + text);
            if (on_question) {
                on_question();
            }
            return answer_yes;
        };
        services.show_error = [](const std::string&, const std::string&) {};
        services.drive_type = [this](const std::string& letter) {
            const auto found = drive_types.find(letter);
            // A letter that is not in drive_types gets 3, so a test lists only the drives that
            // should differ.
            return found == drive_types.end() ? 3u : found->second;
        };
        services.force_exit = [](int) {};
        services.pick_folder = [this](const std::string& title) {
            picker_titles.push_back(title);
            return picked_folder;
        };
        services.pick_files = [this](const std::string& title) {
            picker_titles.push_back(title);
            return picked_files;
        };
        services.confirm_shred = [this](const std::string& summary, const std::string& guidance) {
            // Both texts are stored before while_confirming runs, so the hook can look at what the
            // dialog showed. The answer is read after it.
            dialog_summaries.push_back(summary);
            dialog_guidance.push_back(guidance);
            if (while_confirming) {
                while_confirming();
            }
            return confirm_answer;
        };
        services.confirm_wipe = [this](const std::string& summary, const std::string& guidance) {
            wipe_dialogs.push_back(summary + "|" + guidance);
            return confirm_answer;
        };
    }

    // Settles before returning, so a test starts with no work under way. Members that the app
    // reads while it starts, such as volumes, must be set before this call. The callbacks point
    // into the fixture, so the app must be destroyed first, as a local variable of the test body
    // is.
    std::unique_ptr<QuillmereApp> make() {
        auto app = std::make_unique<QuillmereApp>(view, ops, services, std::nullopt,
                                                  std::vector<std::string>{"quillmere.exe"});
        settle(*app);
        return app;
    }

    // Drains until no job runs and no plan or guidance is on its way (WORKER_WAIT at most).
    bool settle(QuillmereApp& app) {
        // Guidance is waited for only when there is a plan. Without one, guidance_ready() is not
        // required, or the wait could run out for nothing.
        return pump(app, [&] {
            return !app.busy() && !app.planning() && (app.guidance_ready() || app.plan() == nullptr);
        });
    }
    // Runs the app's polling and the view's deferred calls on the calling thread, then tests the
    // condition, so done() sees the effects of both. A timeout returns false and does not fail the
    // test by itself, so callers wrap it in ASSERT_TRUE.
    template <typename Pred> bool pump(QuillmereApp& app, Pred done) {
        const auto deadline = Clock::now() + WORKER_WAIT;
        while (Clock::now() < deadline) {
            app.poll();
            view.run_deferred();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    // Scans the selected drive and picks the rows at `rows`.
    void scan_and_pick(QuillmereApp& app, std::vector<std::size_t> rows) {
        app.start_scan();
        // A failed ASSERT_TRUE leaves only this helper, and the test body goes on after the call.
        ASSERT_TRUE(pump(app, [&] { return app.result().has_value() && !app.busy(); }));
        view.selected_rows = std::move(rows);
        app.recover_selected();
    }
    // Selects the plan rows whose path is one of `paths`.
    void select_plan_rows(const QuillmereApp& app, const std::vector<std::string>& paths) {
        // The old selection is replaced. Rows are added in list order, not in the order of paths;
        // a path must match exactly, and one that is not in the list is skipped.
        view.shred_selection.clear();
        for (std::size_t i = 0; i < app.shred_rows().size(); ++i) {
            if (std::find(paths.begin(), paths.end(), app.shred_rows()[i].item.path) != paths.end()) {
                view.shred_selection.push_back(i);
            }
        }
    }
    // Gives the paths in plan order. The result is empty both when there is no plan and when the
    // plan has no items.
    [[nodiscard]] std::vector<std::string> planned(const QuillmereApp& app) const {
        std::vector<std::string> paths;
        if (app.plan()) {
            for (const ShredItem& item : app.plan()->items) {
                paths.push_back(item.path);
            }
        }
        return paths;
    }

    // Must stay above shredder: members are initialised in the order they are declared, and
    // shredder is built from fs.
    quillmere::testing::FakeShredFiles fs;
    Shredder shredder{fs};
    std::vector<VolumeInfo> volumes = {tab_drive("C"), tab_drive("D"), tab_drive("E")};
    std::vector<DeletedEntry> scan_entries = {tab_entry("a.jpg"), tab_entry("b.jpg"), tab_entry("c.jpg")};
    Operations ops;
    Services services;
    FakeView view;
    std::map<std::string, unsigned> drive_types;
    // Atomic, so a test can read the count while another thread is making a plan.
    std::shared_ptr<std::atomic<int>> plans = std::make_shared<std::atomic<int>>(0);
    // Guards ran_plans, which the shred job appends to while the test may be reading it.
    std::shared_ptr<std::mutex> ran_mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<ShredPlan>> ran_plans = std::make_shared<std::vector<ShredPlan>>();
    // Null lets a shred run straight through. A test that sets it must do so before the shred
    // starts and open it before settle(), which would otherwise time out on the held job.
    std::shared_ptr<Door> shred_door;
    std::shared_ptr<std::vector<std::string>> wiped = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> questions;
    // Every folder opened in the file manager, with the items selected in it.
    std::vector<std::pair<std::string, std::vector<std::string>>> opened;
    std::function<void()> on_question;
    // Yes-or-no questions are declined by default, while the shred and wipe dialogs, which share
    // confirm_answer, are accepted.
    bool answer_yes = false;
    std::vector<std::string> picker_titles;
    std::optional<std::string> picked_folder;
    std::vector<std::string> picked_files;
    std::vector<std::string> dialog_summaries;
    std::vector<std::string> dialog_guidance;
    std::function<void()> while_confirming;
    bool confirm_answer = true;
    std::vector<std::string> wipe_dialogs;
};

} // namespace quillmere::app::testing
