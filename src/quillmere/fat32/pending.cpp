// The file-type test for many deleted files at once. On a large volume every deleted file below cluster
// 65536 can have dozens of free candidates spread over the whole volume, each needing its first bytes: read
// one entry at a time that is hundreds of thousands of reads jumping back and forth. Gathered after the walk,
// the candidates are read in rounds, the lowest untried candidate of every undecided file per round, each
// round in ascending order on the volume; a file drops out as soon as two of its candidates whose whole
// run is free fit its type, since it can then only be "unknown". Each file ends exactly as resolve_start
// would settle it.
//
// The candidates of files stored side by side lie side by side too (each 65536 clusters on from the last),
// so a round's candidates come in dense stretches: candidates close enough together are read in one read
// of the stretch between them, which costs far less than a system call (or a seek) per candidate.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t CANCEL_EVERY = 4096;
// Candidates at most this many bytes apart (the same or the next 4 KiB pages) share one read: copying that
// much costs less than another read, while wider gaps only copied pages that no candidate lies in.
constexpr std::uint64_t JOIN_GAP = 8192;
// The most bytes one joined read spans; longer reads saved no time and need a larger buffer.
constexpr std::uint64_t JOINED_READ_MAX = 131072;
// Rounds of at least this many clusters are read on two threads.
constexpr std::size_t SPLIT_FROM = 4096;

// How far one waiting file has come: candidates tried, and what those say.
struct Progress {
    std::size_t tried = 0;
    TypeNarrowing narrowing;
};

// A candidate cluster's first bytes as read (fewer where the source ends), or the error that kept them.
struct Head {
    std::array<std::byte, SIGNATURE_BYTES> bytes{};
    std::size_t length = 0;
    std::optional<std::string> error;
};

std::string path_of(const DeletedEntry& entry) {
    return entry.folder + (entry.folder.ends_with('\\') ? "" : "\\") + entry.name;
}

// Clusters [begin, end) of a round answered at once: by one read, or with zeros when all lie in a hole.
struct Stretch {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool hole = false;
};

// Reads the first bytes of ascending, distinct clusters, joining neighbours into one read. Clusters in a
// hole of a sparse image are answered with zeros unread: copying the hole's pages would cost as much as
// reading data.
class HeadReader {
public:
    HeadReader(BlockSource& source, const Fat32Geometry& geometry)
        : source_(source), geometry_(geometry), end_(source.size()) {}

    // Splits a round's clusters into the stretches that are answered at once.
    void plan(const std::vector<std::uint64_t>& clusters, std::vector<Stretch>& stretches) {
        stretches.clear();
        std::size_t first = 0;
        while (first < clusters.size()) {
            std::size_t last = past_hole(clusters, first);
            const bool hole = last > first;
            if (!hole) {
                last = first + 1;
                while (last < clusters.size() && joins(clusters[first], clusters[last - 1], clusters[last])) {
                    ++last;
                }
            }
            stretches.push_back({first, last, hole});
            first = last;
        }
    }

    // Fills the heads of one stretch.
    void read(const std::vector<std::uint64_t>& clusters, const Stretch& stretch, std::vector<Head>& heads) {
        if (!stretch.hole) {
            read_stretch(clusters, stretch.begin, stretch.end - 1, heads);
            return;
        }
        for (std::size_t i = stretch.begin; i < stretch.end; ++i) {
            heads[i].length = static_cast<std::size_t>(head_length(geometry_.cluster_offset(clusters[i])));
        }
    }

private:
    [[nodiscard]] std::uint64_t head_length(std::uint64_t offset) const {
        return offset >= end_ ? 0 : std::min<std::uint64_t>(SIGNATURE_BYTES, end_ - offset);
    }

    // The end of the clusters from `first` whose heads lie in a hole the source knows of; `first` itself
    // when its head may hold data.
    std::size_t past_hole(const std::vector<std::uint64_t>& clusters, std::size_t first) {
        const std::uint64_t start = geometry_.cluster_offset(clusters[first]);
        if (start >= end_) {
            return first;
        }
        const std::uint64_t zeros = source_.known_zeros(start, end_ - start);
        std::size_t last = first;
        while (last < clusters.size()) {
            const std::uint64_t offset = geometry_.cluster_offset(clusters[last]);
            if (offset >= end_ || offset + head_length(offset) > start + zeros) {
                break;
            }
            ++last;
        }
        return last;
    }

    [[nodiscard]] bool joins(std::uint64_t first, std::uint64_t last, std::uint64_t next) const {
        const std::uint64_t start = geometry_.cluster_offset(first);
        const std::uint64_t next_offset = geometry_.cluster_offset(next);
        return next_offset - geometry_.cluster_offset(last) <= JOIN_GAP &&
               next_offset + SIGNATURE_BYTES - start <= JOINED_READ_MAX && next_offset < end_;
    }

    void read_stretch(const std::vector<std::uint64_t>& clusters, std::size_t first, std::size_t last,
                      std::vector<Head>& heads) {
        const std::uint64_t start = geometry_.cluster_offset(clusters[first]);
        const std::uint64_t stop = geometry_.cluster_offset(clusters[last]);
        if (first != last) {
            buffer_.resize(static_cast<std::size_t>(stop + head_length(stop) - start));
            try {
                source_.read_into(start, buffer_);
            } catch (const std::system_error&) {
                // Read them one by one, so that each cluster that cannot be read is known.
                for (std::size_t i = first; i <= last; ++i) {
                    read_one(clusters[i], heads[i]);
                }
                return;
            }
            for (std::size_t i = first; i <= last; ++i) {
                const std::uint64_t offset = geometry_.cluster_offset(clusters[i]);
                Head& head = heads[i];
                head.length = static_cast<std::size_t>(head_length(offset));
                std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(offset - start), head.length,
                            head.bytes.begin());
            }
            return;
        }
        read_one(clusters[first], heads[first]);
    }

    void read_one(std::uint64_t cluster, Head& head) {
        const std::uint64_t offset = geometry_.cluster_offset(cluster);
        head.length = static_cast<std::size_t>(head_length(offset));
        try {
            source_.read_into(offset, std::span(head.bytes).first(head.length));
        } catch (const std::system_error& error) {
            head.error = "Could not read cluster " + std::to_string(cluster) +
                         " to tell where deleted files start: " + describe_error(error);
        }
    }

    BlockSource& source_;
    const Fat32Geometry& geometry_;
    std::uint64_t end_;
    std::vector<std::byte> buffer_;
};

// Reads one round's heads. A long round is read on two threads, each taking the next stretch in turn: the
// time goes into copying pages, which two cores do in half the time. Only the calling thread asks `stop`
// (before each cluster); the helper stops when it does.
bool read_round(HeadReader& mine, HeadReader& helper, const std::vector<std::uint64_t>& clusters,
                std::vector<Stretch>& stretches, std::vector<Head>& heads,
                const std::function<bool(std::size_t)>& stop) {
    heads.assign(clusters.size(), Head{});
    mine.plan(clusters, stretches);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopping{false};
    // False when it stopped before the round was read.
    const auto take_stretches = [&](HeadReader& reader, const std::function<bool(std::size_t)>& should_stop) {
        for (std::size_t k = next++; k < stretches.size(); k = next++) {
            for (std::size_t i = stretches[k].begin; i < stretches[k].end; ++i) {
                if (should_stop(i)) {
                    stopping = true;
                    return false;
                }
            }
            reader.read(clusters, stretches[k], heads);
        }
        return true;
    };
    if (clusters.size() < SPLIT_FROM || std::thread::hardware_concurrency() == 1) {
        return take_stretches(mine, stop);
    }
    auto second = std::async(std::launch::async, [&] {
        return take_stretches(helper, [&](std::size_t) { return stopping.load(); });
    });
    bool done = false;
    try {
        done = take_stretches(mine, stop);
    } catch (...) {
        stopping = true;
        second.wait();
        throw;
    }
    const bool second_done = second.get(); // rethrows what stopped the helper
    return done && second_done;
}

} // namespace

void Walk::leave_pending_unchecked() {
    for (const PendingStart& waiting : pending) {
        entries[waiting.entry].notes = join_notes({NOT_CHECKED_NOTE, waiting.name_note});
    }
}

void Walk::settle_pending_starts() {
    if (cancelled) {
        leave_pending_unchecked();
        return;
    }
    if (pending.empty()) {
        return;
    }
    std::vector<Progress> state(pending.size());
    std::optional<std::string> failure;
    HeadReader reader(src, geo);
    HeadReader helper(src, geo);
    std::vector<std::pair<std::uint64_t, std::size_t>> round; // (candidate cluster, pending index)
    std::vector<std::uint64_t> clusters;                      // the round's distinct clusters
    std::vector<Stretch> stretches;
    std::vector<Head> heads;
    std::size_t reads = 0;
    const auto stop = [&](std::size_t) { return ++reads % CANCEL_EVERY == 0 && cancel && cancel(); };
    for (;;) {
        round.clear();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            const std::size_t next = pending[i].candidates_begin + state[i].tried;
            if (!state[i].narrowing.undecidable() && next < pending[i].candidates_end) {
                round.emplace_back(candidates[next].cluster, i);
            }
        }
        if (round.empty()) {
            break;
        }
        if (cancel && cancel()) {
            cancelled = true;
            leave_pending_unchecked();
            return;
        }
        std::sort(round.begin(), round.end());
        clusters.clear();
        for (const auto& [cluster, i] : round) {
            if (clusters.empty() || clusters.back() != cluster) {
                clusters.push_back(cluster);
            }
        }
        if (!read_round(reader, helper, clusters, stretches, heads, stop)) {
            cancelled = true;
            leave_pending_unchecked();
            return;
        }
        std::size_t at = 0;
        for (const auto& [cluster, i] : round) {
            while (clusters[at] != cluster) {
                ++at;
            }
            const Head& head = heads[at];
            if (head.error && !failure) {
                failure = head.error;
            }
            Progress& done = state[i];
            const StartCandidate& candidate = candidates[pending[i].candidates_begin + done.tried];
            ++done.tried;
            // A candidate that cannot be read cannot be ruled out.
            done.narrowing.weigh(candidate,
                                 head.error.has_value() ||
                                     fits_signature(pending[i].ext, ByteView(head.bytes).first(head.length)));
        }
    }
    if (failure) {
        stats.warnings.push_back(*failure);
    }

    std::vector<std::pair<std::uint64_t, std::size_t>> found; // (start, pending), graded in start order
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (const auto start = state[i].narrowing.settled()) {
            found.emplace_back(*start, i);
            settled.emplace(
                SettledStart{.stored = pending[i].stored, .size = pending[i].size, .ext = pending[i].ext},
                *start);
        } else {
            DeletedEntry& entry = entries[pending[i].entry];
            entry.notes = join_notes({NOTE_HIGH_UNKNOWN, pending[i].name_note});
        }
    }
    // In start order the status checks move forward through the table and its block cache.
    std::sort(found.begin(), found.end());
    for (const auto& [start, index] : found) {
        const PendingStart& waiting = pending[index];
        DeletedEntry& entry = entries[waiting.entry];
        try {
            StatusVerdict verdict = entry_status(src, geo, start, waiting.size, &cache);
            entry.status = verdict.status;
            entry.notes = join_notes({verdict.note, NOTE_HIGH_SIGNATURE, waiting.name_note});
            add_layout(waiting.entry, start, waiting.size, false, waiting.written);
        } catch (const Fat32Error& error) {
            stats.warnings.push_back("Could not grade " + path_of(entry) + ": " + error.what());
        } catch (const std::system_error& error) {
            stats.warnings.push_back("Could not grade " + path_of(entry) + ": " + describe_error(error));
        }
    }
    pending.clear();
    candidates.clear();
}

} // namespace quillmere::fat32
