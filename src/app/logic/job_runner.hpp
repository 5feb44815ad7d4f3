// The job runner: slow work runs on worker threads and reports through one queue that the window thread
// drains. At most one job ("scan", "recover", "shred") runs at a time, on a foreground worker that the
// program waits for; any number of side jobs ("info", ...) run on background threads, and only the
// answer of the newest generation of a kind counts. Workers never touch the window.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::app {

using Clock = std::chrono::steady_clock;
using ClockFn = std::function<Clock::time_point()>;
using LogFn = std::function<void(std::string_view text)>;

// Milliseconds between queue drains, and the shortest gap between two progress reports of one job.
inline constexpr int POLL_MS = 100;
inline constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

struct ProgressMessage {
    std::string job;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string text;
};
struct LogMessage {
    std::string job;
    std::string text;
};
struct DoneMessage {
    std::string job;
    std::any result;
};
struct ErrorMessage {
    std::string job;
    std::string sentence;
};
struct SideMessage {
    std::string kind;
    std::uint64_t generation = 0;
    std::any result;          // set when the work returned
    std::exception_ptr error; // set when it failed
};
using Message = std::variant<ProgressMessage, LogMessage, DoneMessage, ErrorMessage, SideMessage>;

// First in, first out; safe for many writers and one reader; unbounded.
class MessageQueue {
public:
    void post(Message message);
    // The oldest message, or none without waiting.
    std::optional<Message> take();
    [[nodiscard]] bool empty() const;

private:
    mutable std::mutex mutex_;
    std::deque<Message> messages_;
};

// The sentence a failed job reports: a ScanError's own sentence, otherwise the error's type name, a
// colon, a blank and its message.
std::string job_error_sentence(const std::exception& error);
// The message of a side job's error, without its type name.
std::string side_error_text(const std::exception_ptr& error);

using JobWork = std::function<std::any(const ProgressFn& progress, const CancelFn& cancel, const LogFn& log)>;
using SideWork = std::function<std::any()>;

class JobRunner {
public:
    explicit JobRunner(ClockFn now = Clock::now);
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;
    // Waits for a job worker that is still running; side workers are left to end on their own.
    ~JobRunner();

    // Starts `work` on a new worker thread. False, starting nothing, when a job is alive.
    bool start_job(const std::string& kind, JobWork work);
    // Starts `work` on a background thread under the next generation of `kind`; returns that generation.
    std::uint64_t start_side_job(const std::string& kind, SideWork work);
    // Voids the answers of running side jobs of `kind`.
    void advance_generation(const std::string& kind);
    [[nodiscard]] std::uint64_t generation(const std::string& kind) const;

    [[nodiscard]] bool job_alive() const;
    [[nodiscard]] bool side_jobs_alive() const { return side_running_->load() > 0; }

    void set_cancel() { cancel_->store(true); }
    [[nodiscard]] bool cancel_requested() const { return cancel_->load(); }

    // Waits for the job worker to end, at most `timeout` (none: without limit); true when none is alive.
    bool wait_for_job(std::optional<std::chrono::milliseconds> timeout);

    MessageQueue& queue() { return *queue_; }

private:
    struct JobState {
        std::mutex mutex;
        std::condition_variable ended;
        bool running = true;
    };

    // A side worker's thread, and whether its work has ended, after which joining it is quick.
    struct SideThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    void reap();
    void drop_finished_side_threads();

    ClockFn now_;
    std::shared_ptr<MessageQueue> queue_ = std::make_shared<MessageQueue>();
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> side_running_ = std::make_shared<std::atomic<int>>(0);
    std::map<std::string, std::uint64_t> side_gen_;
    std::vector<SideThread> side_threads_;
    std::thread job_thread_;
    std::shared_ptr<JobState> job_state_;
};

} // namespace quillmere::app
