#include "cli/output_blocks.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmere::cli {

namespace {

// Blocks the helper may have formatted before this thread writes them: enough to keep it busy, few enough
// that only a few blocks' texts are held at once.
constexpr std::size_t HELPER_AHEAD = 2;

// The helper thread's side: it formats the odd blocks, in order, and queues their texts.
class OddBlocks {
public:
    OddBlocks(std::size_t count, std::size_t block, const FormatItems& format)
        : count_(count), block_(block), format_(format), thread_([this] { work(); }) {}
    OddBlocks(const OddBlocks&) = delete;
    OddBlocks& operator=(const OddBlocks&) = delete;

    ~OddBlocks() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    // The next odd block's text, waiting for it; a failure of the helper is raised instead.
    std::string take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
        if (ready_.empty()) {
            std::rethrow_exception(failure_);
        }
        std::string text = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
        return text;
    }

    // Hands a written block's text back, so that its memory serves the next one.
    void recycle(std::string text) {
        text.clear();
        const std::lock_guard lock(mutex_);
        spare_.push_back(std::move(text));
    }

private:
    void work() {
        const std::size_t blocks = (count_ + block_ - 1) / block_;
        for (std::size_t index = 1; index < blocks; index += 2) {
            std::string text;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || ready_.size() < HELPER_AHEAD; });
                if (stopping_) {
                    return;
                }
                if (!spare_.empty()) {
                    text = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
            try {
                const std::size_t first = index * block_;
                format_(first, std::min(count_, first + block_), text);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                failure_ = std::current_exception();
                changed_.notify_all();
                return;
            }
            {
                const std::lock_guard lock(mutex_);
                ready_.push_back(std::move(text));
            }
            changed_.notify_all();
        }
    }

    const std::size_t count_;
    const std::size_t block_;
    const FormatItems& format_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    std::vector<std::string> spare_;
    std::exception_ptr failure_;
    bool stopping_ = false;
    std::thread thread_; // last: the thread uses everything above
};

} // namespace

void format_in_blocks(std::size_t count, std::size_t block, const FormatItems& format,
                      const std::function<void(std::string_view)>& write) {
    block = std::max<std::size_t>(block, 1);
    std::string text;
    if (count <= 2 * block || std::thread::hardware_concurrency() == 1) {
        for (std::size_t first = 0; first < count; first += block) {
            text.clear();
            format(first, std::min(count, first + block), text);
            write(text);
        }
        return;
    }
    OddBlocks helper(count, block, format);
    for (std::size_t first = 0, index = 0; first < count; first += block, ++index) {
        if (index % 2 == 1) {
            std::string odd = helper.take();
            write(odd);
            helper.recycle(std::move(odd));
            continue;
        }
        text.clear();
        format(first, std::min(count, first + block), text);
        write(text);
    }
}

} // namespace quillmere::cli
