// The file-type test for many deleted files at once. On a large volume every deleted file below cluster
// 65536 can have dozens of free candidates spread over the whole volume, each needing its first bytes: read
// one entry at a time that is hundreds of thousands of reads jumping back and forth. Gathered after the walk,
// the candidates are read in rounds, the lowest untried candidate of every undecided file per round, each
// round in ascending order on the volume; a file drops out as soon as two of its candidates fit its type,
// since it can then only be "unknown". Each file ends exactly as resolve_start would settle it.
#include <algorithm>
#include <array>
#include <system_error>

#include "quillmere/fat32/walk.hpp"
#include "quillmere/text.hpp"

namespace quillmere::fat32 {

namespace {

constexpr std::size_t CANCEL_EVERY = 4096;

// How far one waiting file has come: candidates tried, how many fit, and the one that fit.
struct Progress {
    std::size_t tried = 0;
    std::size_t fits = 0;
    std::uint64_t fitting = 0;
};

std::string path_of(const DeletedEntry& entry) {
    return entry.folder + (entry.folder.ends_with('\\') ? "" : "\\") + entry.name;
}

} // namespace

void Walk::settle_pending_starts() {
    if (pending.empty() || cancelled) {
        return;
    }
    std::vector<Progress> state(pending.size());
    std::optional<std::string> failure;
    const std::uint64_t end = src.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> round; // (candidate cluster, pending index)
    std::size_t reads = 0;
    for (;;) {
        round.clear();
        for (std::size_t i = 0; i < pending.size(); ++i) {
            if (state[i].fits < 2 && state[i].tried < pending[i].candidates.size()) {
                round.emplace_back(pending[i].candidates[state[i].tried], i);
            }
        }
        if (round.empty()) {
            break;
        }
        std::sort(round.begin(), round.end());
        std::array<std::byte, SIGNATURE_BYTES> head{};
        std::size_t length = 0;
        bool readable = true;
        for (std::size_t at = 0; at < round.size(); ++at) {
            const auto [cluster, i] = round[at];
            if (at == 0 || round[at - 1].first != cluster) {
                if (++reads % CANCEL_EVERY == 0 && cancel && cancel()) {
                    cancelled = true;
                    return;
                }
                const std::uint64_t offset = geo.cluster_offset(cluster);
                length =
                    offset >= end
                        ? 0
                        : static_cast<std::size_t>(std::min<std::uint64_t>(SIGNATURE_BYTES, end - offset));
                readable = true;
                try {
                    src.read_into(offset, std::span(head).first(length));
                } catch (const std::system_error& error) {
                    readable = false; // a candidate that cannot be read cannot be ruled out
                    if (!failure) {
                        failure = "Could not read cluster " + std::to_string(cluster) +
                                  " to tell where deleted files start: " + describe_error(error);
                    }
                }
            }
            Progress& done = state[i];
            ++done.tried;
            if (!readable || fits_signature(pending[i].ext, ByteView(head).first(length))) {
                ++done.fits;
                done.fitting = cluster;
            }
        }
    }
    if (failure) {
        stats.warnings.push_back(*failure);
    }

    std::vector<std::pair<std::uint64_t, std::size_t>> found; // (start, pending), graded in start order
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (state[i].fits == 1) {
            found.emplace_back(state[i].fitting, i);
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
}

} // namespace quillmere::fat32
