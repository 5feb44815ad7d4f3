#include "app/logic/text_order.hpp"

#include <algorithm>
#include <string_view>
#include <thread>

#include "app/logic/bulk_list.hpp"

namespace quillmere::app {

namespace {

// A text's head: its first bytes as one number.
constexpr std::size_t HEAD_BYTES = sizeof(std::uint64_t);
// Runs of texts this short are ordered by comparing them; longer ones by their heads.
constexpr std::size_t SMALL_RUN = 16;

// The first eight bytes of `text`, big-endian, zero-padded: comparing heads orders as comparing the
// texts bytewise (by code point for UTF-8) whenever the heads differ.
std::uint64_t text_head(std::string_view text) {
    std::uint64_t head = 0;
    for (std::size_t i = 0; i < HEAD_BYTES; ++i) {
        head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
    }
    return head;
}

// `text` from byte `depth` on (empty past its end).
std::string_view tail(std::string_view text, std::size_t depth) {
    return text.substr(std::min(depth, text.size()));
}

// A stretch of the order whose texts agree on their first `depth` bytes (read as zero past a text's end).
struct Run {
    std::size_t begin;
    std::size_t end;
    std::size_t depth;
};

// Below this many texts a second thread costs more than it saves.
constexpr std::size_t PARALLEL_MIN_TEXTS = std::size_t{1} << 16;

using Items = std::vector<Keyed<std::uint64_t>>;

// Orders texts that agree on their first `depth` bytes (read as zero past a text's end) from there on;
// texts that agree on every padded byte by length then: the shorter one is a prefix of the other.
struct TextThenLength {
    const PackedTexts& keys;
    std::size_t depth;

    bool operator()(const Keyed<std::uint64_t>& a, const Keyed<std::uint64_t>& b) const {
        const std::string_view x = keys[a.position];
        const std::string_view y = keys[b.position];
        const int order = tail(x, depth).compare(tail(y, depth));
        return order != 0 ? order < 0 : x.size() < y.size();
    }
};

// Orders `items` by the text their numbers name, a run at a time.
class RunSorter {
public:
    RunSorter(const PackedTexts& keys, Items& items) : keys_(keys), items_(items) {}

    // Orders one run: a short one at once, a longer one by the next eight bytes of its texts, adding to
    // `pending` the stretches that still agree on them.
    void split(const Run& run, std::vector<Run>& pending) const {
        const auto first = items_.begin() + static_cast<std::ptrdiff_t>(run.begin);
        const auto last = items_.begin() + static_cast<std::ptrdiff_t>(run.end);
        if (run.end - run.begin <= SMALL_RUN) {
            std::stable_sort(first, last, TextThenLength{keys_, run.depth});
            return;
        }
        bool longer = false;
        for (auto item = first; item != last; ++item) {
            const std::string_view text = keys_[item->position];
            item->key = text_head(tail(text, run.depth));
            longer = longer || text.size() > run.depth + HEAD_BYTES;
        }
        radix_sort(std::span(first, last));
        for (std::size_t begin = run.begin; begin < run.end;) {
            std::size_t end = begin + 1;
            while (end < run.end && items_[end].key == items_[begin].key) {
                ++end;
            }
            if (end - begin > 1) {
                if (longer) {
                    pending.push_back({begin, end, run.depth + HEAD_BYTES});
                } else {
                    const auto from = items_.begin() + static_cast<std::ptrdiff_t>(begin);
                    std::stable_sort(from, from + static_cast<std::ptrdiff_t>(end - begin),
                                     TextThenLength{keys_, run.depth + HEAD_BYTES});
                }
            }
            begin = end;
        }
    }

    // Orders every pending run. Each run taken from the list is split into shorter ones or finished, so
    // the list stays bounded by the number of texts.
    void finish(std::vector<Run> pending) const {
        while (!pending.empty()) {
            const Run run = pending.back();
            pending.pop_back();
            split(run, pending);
        }
    }

private:
    const PackedTexts& keys_;
    Items& items_;
};

} // namespace

// Eight bytes at a time: a stable radix sort by the next eight bytes orders a run, and the stretches that
// still agree are ordered the same way from the following byte, so that texts with a long common
// beginning (IMG_0001...) cost no comparisons. After the first split the runs are independent: with many
// texts, a second thread orders the runs that hold the second half of them.
std::vector<Keyed<std::uint64_t>> order_texts(const PackedTexts& keys) {
    auto items = bulk_list<Keyed<std::uint64_t>>(keys.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        items[i] = {0, static_cast<std::uint32_t>(i)};
    }
    const RunSorter sorter(keys, items);
    std::vector<Run> pending;
    sorter.split({0, items.size(), 0}, pending);
    if (items.size() < PARALLEL_MIN_TEXTS || std::thread::hardware_concurrency() < 2) {
        sorter.finish(std::move(pending));
        return items;
    }
    const std::size_t half = items.size() / 2;
    const auto second_half =
        std::partition(pending.begin(), pending.end(), [half](const Run& run) { return run.begin < half; });
    std::vector<Run> later(second_half, pending.end());
    pending.erase(second_half, pending.end());
    {
        const std::jthread helper(
            [&sorter, later = std::move(later)]() mutable { sorter.finish(std::move(later)); });
        sorter.finish(std::move(pending));
    }
    return items;
}

} // namespace quillmere::app
