// Reads of a failing device with a bound on the wait. A read of a bad area can hold its thread inside the
// system for minutes, and nothing portable interrupts it; so the read runs on a worker thread that owns its
// buffer, and the caller stops waiting at the bound. An overrun worker is left to finish on its own (it
// quits once its read returns) and the next read gets a new one.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "quillmere/imaging.hpp"

namespace quillmere {

struct BoundedSource::Worker {
    std::mutex mutex;
    std::condition_variable changed;
    bool has_request = false;
    bool finished = false;
    bool ok = false;
    bool quit = false;
    std::uint64_t offset = 0;
    std::vector<std::byte> buffer;
    std::thread thread;

    static std::shared_ptr<Worker> start(std::shared_ptr<BlockSource> source) {
        auto worker = std::make_shared<Worker>();
        // The thread holds the worker and the source, so that both outlive a read that overran.
        worker->thread = std::thread([worker, source = std::move(source)] { worker->serve(*source); });
        return worker;
    }

    void serve(BlockSource& source) {
        std::unique_lock lock(mutex);
        while (true) {
            changed.wait(lock, [this] { return has_request || quit; });
            if (quit) {
                return;
            }
            has_request = false;
            const std::uint64_t at = offset;
            std::span<std::byte> out(buffer);
            lock.unlock();
            bool read_ok = true;
            try {
                source.read_into(at, out);
            } catch (const std::exception&) {
                read_ok = false; // a device error: the area is unreadable
            }
            lock.lock();
            ok = read_ok;
            finished = true;
            changed.notify_all();
        }
    }
};

BoundedSource::BoundedSource(std::shared_ptr<BlockSource> source, std::uint64_t sector_size,
                             std::chrono::milliseconds time_bound, unsigned max_abandoned)
    : source_(std::move(source)), size_(source_->size()), sector_size_(sector_size), time_bound_(time_bound),
      max_abandoned_(max_abandoned) {}

BoundedSource::~BoundedSource() {
    if (worker_) {
        {
            const std::lock_guard lock(worker_->mutex);
            worker_->quit = true;
        }
        worker_->changed.notify_all();
        worker_->thread.join();
    }
}

ReadOutcome BoundedSource::read(std::uint64_t offset, std::span<std::byte> out) {
    if (abandoned_ >= max_abandoned_) {
        throw std::system_error(std::make_error_code(std::errc::timed_out),
                                "the source stopped answering: " + std::to_string(abandoned_) +
                                    " reads in a row got no answer. The map keeps what was copied; "
                                    "reconnect the drive and run the same command again to resume");
    }
    if (!worker_) {
        worker_ = Worker::start(source_);
    }
    std::unique_lock lock(worker_->mutex);
    worker_->buffer.resize(out.size());
    worker_->offset = offset;
    worker_->finished = false;
    worker_->has_request = true;
    worker_->changed.notify_all();
    if (worker_->changed.wait_for(lock, time_bound_, [this] { return worker_->finished; })) {
        if (worker_->ok) {
            std::memcpy(out.data(), worker_->buffer.data(), out.size());
            abandoned_ = 0;
            return ReadOutcome::ok;
        }
        abandoned_ = 0;
        return ReadOutcome::failed;
    }
    worker_->quit = true;
    lock.unlock();
    worker_->thread.detach();
    worker_.reset();
    ++abandoned_;
    return ReadOutcome::timed_out;
}

} // namespace quillmere
