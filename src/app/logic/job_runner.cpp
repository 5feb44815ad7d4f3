/*
 * Runs slow work on threads and hands progress, log lines and results back through one locked
 * queue. A job passes from start_job to its thread, which posts one done or error message and then
 * marks its shared state as ended; reap joins it later. Side jobs are counted and numbered per
 * kind instead, and may overlap. Workers hold shared pointers to the queue and flags, never to the
 * runner. The runner's own maps and thread handles have no lock, so its methods belong on one
 * thread.
 */
#include "app/logic/job_runner.hpp"

#include <new>
#include <stdexcept>
#include <system_error>

#include "quillmere/scan.hpp"

namespace quillmere::app {

namespace {

// A short name for the kind of an error; the standard library gives only a compiler-specific one.
std::string error_type_name(const std::exception& error) {
    // Derived types must be tested before their bases: std::system_error is itself a
    // std::runtime_error and would otherwise be reported under the broader name.
    if (dynamic_cast<const std::system_error*>(&error) != nullptr) {
        return "std::system_error";
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return "std::invalid_argument";
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "std::bad_alloc";
    }
    if (dynamic_cast<const ReaderError*>(&error) != nullptr) {
        return "quillmere::ReaderError";
    }
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) {
        return "std::runtime_error";
    }
    return "std::exception";
}

// Throttles one job's progress reports to one per interval, letting the final step through.
ProgressFn throttled_progress(std::shared_ptr<MessageQueue> queue, std::string kind, ClockFn now) {
    // Held by shared pointer because a std::function can be copied; all copies then throttle
    // against the same last report.
    auto last = std::make_shared<std::optional<Clock::time_point>>();
    return [queue = std::move(queue), kind = std::move(kind), now = std::move(now),
            last](std::uint64_t done, std::uint64_t total, std::string_view text) {
        const Clock::time_point at = now();
        // A total of 0 means the size is unknown, so no step counts as final. With reports at 0,
        // 60 and 110 ms, the first and third are posted and the second is dropped.
        const bool final_step = total != 0 && done >= total;
        if (last->has_value() && at - **last < PROGRESS_INTERVAL && !final_step) {
            return;
        }
        *last = at;
        queue->post(ProgressMessage{kind, done, total, std::string(text)});
    };
}

} // namespace

void MessageQueue::post(Message message) {
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

std::optional<Message> MessageQueue::take() {
    const std::lock_guard lock(mutex_);
    if (messages_.empty()) {
        return std::nullopt;
    }
    Message message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

bool MessageQueue::empty() const {
    const std::lock_guard lock(mutex_);
    return messages_.empty();
}

std::string job_error_sentence(const std::exception& error) {
    if (dynamic_cast<const ScanError*>(&error) != nullptr) {
        return error.what();
    }
    return error_type_name(error) + ": " + describe_error(error);
}

std::string side_error_text(const std::exception_ptr& error) {
    try {
        // Needs a non-null error, so check that a side message carries one before calling;
        // rethrowing a null pointer is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describe_error(e);
    } catch (...) {
        return "unknown error";
    }
}

JobRunner::JobRunner(ClockFn now) : now_(std::move(now)) {}

JobRunner::~JobRunner() {
    // Cancel is set before the join, so work that polls the flag can end early; work that ignores
    // it holds up the destructor until it finishes.
    set_cancel();
    if (job_thread_.joinable()) {
        job_thread_.join();
    }
    drop_finished_side_threads();
    // A side worker still running may wait on a drive that never answers: it is not waited for.
    for (SideThread& worker : side_threads_) {
        // Destroying a thread that is still joinable would terminate the program, so each one left
        // over must be detached.
        worker.thread.detach();
    }
}

bool JobRunner::job_alive() const {
    if (!job_state_) {
        return false;
    }
    const std::lock_guard lock(job_state_->mutex);
    return job_state_->running;
}

void JobRunner::reap() {
    if (job_thread_.joinable() && !job_alive()) {
        job_thread_.join();
        job_state_.reset();
    }
}

bool JobRunner::start_job(const std::string& kind, JobWork work) {
    if (job_alive()) {
        return false;
    }
    // The ended thread must be joined before job_thread_ is assigned again; assigning over a
    // joinable thread terminates the program.
    reap();
    // Cleared only once the previous worker is done, because all jobs share this one flag.
    cancel_->store(false);
    auto state = std::make_shared<JobState>();
    ProgressFn progress = throttled_progress(queue_, kind, now_);
    CancelFn cancel = [flag = cancel_] { return flag->load(); };
    LogFn log = [queue = queue_, kind](std::string_view text) {
        queue->post(LogMessage{kind, std::string(text)});
    };
    job_state_ = state;
    job_thread_ = std::thread([queue = queue_, kind, work = std::move(work), progress = std::move(progress),
                               cancel = std::move(cancel), log = std::move(log), state] {
        try {
            // The last message is posted before running turns false, so whoever sees the job as
            // ended will find its outcome already queued.
            queue->post(DoneMessage{kind, work(progress, cancel, log)});
        } catch (const std::exception& error) {
            queue->post(ErrorMessage{kind, job_error_sentence(error)});
        } catch (...) {
            queue->post(ErrorMessage{kind, "unknown error: the task ended without saying why"});
        }
        // Changing the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        const std::lock_guard lock(state->mutex);
        state->running = false;
        state->ended.notify_all();
    });
    return true;
}

std::uint64_t JobRunner::start_side_job(const std::string& kind, SideWork work) {
    drop_finished_side_threads();
    // The first generation of a kind is 1, which leaves 0 to mean that none was started.
    const std::uint64_t generation = ++side_gen_[kind];
    side_running_->fetch_add(1);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    // A side worker keeps the queue alive through its own reference, so it may outlive the runner.
    std::thread thread(
        [queue = queue_, running = side_running_, ended, kind, generation, work = std::move(work)] {
            SideMessage message{kind, generation, {}, nullptr};
            try {
                message.result = work();
            } catch (...) {
                // An exception leaving a thread's function would end the program, so it travels in
                // the message instead.
                message.error = std::current_exception();
            }
            // Posted before the count drops: once side_jobs_alive() is false, every side answer is
            // in the queue.
            queue->post(std::move(message));
            running->fetch_sub(1);
            // Set last, so a join after seeing it waits only for the thread to exit.
            ended->store(true);
        });
    side_threads_.push_back({std::move(thread), std::move(ended)});
    return generation;
}

// Side workers are joined once their work has ended, not detached when they start: with the MinGW
// thread library, a thread created while a detached one was ending now and then never ran at all (a
// media-information answer that never came, about once in 40 tries under Wine).
void JobRunner::drop_finished_side_threads() {
    std::erase_if(side_threads_, [](SideThread& worker) {
        if (!worker.ended->load()) {
            return false;
        }
        worker.thread.join();
        return true;
    });
}

void JobRunner::advance_generation(const std::string& kind) {
    // Running work keeps the number it started with: after a start as generation 3, its answer
    // still says 3 while generation() returns 4.
    ++side_gen_[kind];
}

std::uint64_t JobRunner::generation(const std::string& kind) const {
    const auto found = side_gen_.find(kind);
    return found == side_gen_.end() ? 0 : found->second;
}

bool JobRunner::wait_for_job(std::optional<std::chrono::milliseconds> timeout) {
    if (!job_state_) {
        return true;
    }
    {
        std::unique_lock lock(job_state_->mutex);
        const auto ended = [&] { return !job_state_->running; };
        if (timeout) {
            if (!job_state_->ended.wait_for(lock, *timeout, ended)) {
                return false;
            }
        } else {
            job_state_->ended.wait(lock, ended);
        }
    }
    // The block above has released the state's mutex by now; reap locks it again through job_alive
    // and would deadlock otherwise.
    reap();
    return true;
}

} // namespace quillmere::app
