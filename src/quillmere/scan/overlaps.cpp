// Clusters that two or more deleted files claim. A file can only take another's clusters after that one
// was deleted, so of the files that claim a cluster only the one written last can still hold its bytes;
// the others have lost it as surely as if a live file had taken it, although the allocation map calls
// the cluster free. The files are compared by the order their records were last logged in when both know
// it, else by the later of their creation and modification times.
//
// A file's own metadata that lies in free clusters (an NTFS attribute list outside its record) claims them
// by the same rule: a file that lost clusters to it is graded down like one that lost them to data, and a
// file whose metadata a later file wrote over no longer knows where its bytes are, so it is "unknown".
//
// A FAT32 file stored in pieces lost its chain on delete: where its later pieces lay is known only as a
// range (the next free clusters after its start). A file in that range that is not provably written after
// it may have lost its bytes there, so it cannot be called intact: it is "unknown".
//
// One sweep over the boundaries of every free stretch the deleted files claim, in cluster order: memory
// grows with the number of those stretches, and each elementary stretch is charged once to each file
// that claims it.
#include <algorithm>

#include "platform/bulk_memory.hpp"
#include "quillmere/scan/layout.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

constexpr std::string_view NOTE_SEPARATOR = "; ";

enum class ClaimKind : std::uint8_t { data, metadata, pieces };

// One entry's claim on a stretch: to its bytes, to its metadata, or as where its later pieces may lie.
struct Claim {
    std::uint32_t owner = 0; // index into ScanLayout::entries
    ClaimKind kind = ClaimKind::data;

    bool operator==(const Claim&) const = default;
};

struct Boundary {
    std::uint64_t at = 0;
    Claim claim;
    bool opens = false;
};

// What the sweep found for one entry.
struct Claims {
    std::uint64_t taken = 0;          // clusters of its bytes a later deleted file wrote over
    std::uint64_t metadata_taken = 0; // clusters of its metadata a later deleted file wrote over
    std::uint64_t undecided = 0;      // clusters shared with a file the times cannot order against this one
    std::uint32_t taker = 0;
    bool several_takers = false;
    std::uint32_t metadata_taker = 0;
    bool several_metadata_takers = false;
    std::uint32_t partner = 0;
    bool several_partners = false;
    std::uint64_t pieces = 0; // clusters of its bytes where a file stored in pieces may have gone on
    bool pieces_later = true; // every such file was provably written after this one
    std::uint32_t pieces_owner = 0;
    bool several_pieces_owners = false;
};

// True when `a` was provably written after `b`.
bool written_after(const EntryLayout& a, const EntryLayout& b) {
    if (a.log_sequence != 0 && b.log_sequence != 0 && a.log_sequence != b.log_sequence) {
        return a.log_sequence > b.log_sequence;
    }
    if (a.written && b.written && *a.written != *b.written) {
        return *a.written > *b.written;
    }
    return false;
}

void note_other(std::uint32_t other, std::uint32_t& kept, bool& several, bool first) {
    if (first) {
        kept = other;
    } else if (kept != other) {
        several = true;
    }
}

class Sweep {
public:
    explicit Sweep(const ScanLayout& layout) : layout_(layout) {
        platform::reserve_bulk(claims_, layout.entries.size());
        claims_.resize(layout.entries.size());
    }

    std::vector<Claims> run() {
        std::vector<Boundary> boundaries;
        platform::reserve_bulk(boundaries, 2 * layout_.free_extents.size());
        for (std::size_t owner = 0; owner < layout_.entries.size(); ++owner) {
            const EntryLayout& entry = layout_.entries[owner];
            const auto index = static_cast<std::uint32_t>(owner);
            add_boundaries(boundaries, {index, ClaimKind::data}, entry.free_begin, entry.free_end);
            add_boundaries(boundaries, {index, ClaimKind::metadata}, entry.metadata_begin,
                           entry.metadata_end);
            add_boundaries(boundaries, {index, ClaimKind::pieces}, entry.pieces_begin, entry.pieces_end);
        }
        // Closings before openings at the same cluster: the stretches are half open.
        std::sort(boundaries.begin(), boundaries.end(), [](const Boundary& a, const Boundary& b) {
            return a.at != b.at ? a.at < b.at : (!a.opens && b.opens);
        });
        std::uint64_t previous = 0;
        for (const Boundary& boundary : boundaries) {
            if (active_.size() >= 2 && boundary.at > previous) {
                settle(boundary.at - previous);
            }
            previous = boundary.at;
            if (boundary.opens) {
                active_.push_back(boundary.claim);
            } else if (const auto found = std::find(active_.begin(), active_.end(), boundary.claim);
                       found != active_.end()) {
                *found = active_.back();
                active_.pop_back();
            }
        }
        return std::move(claims_);
    }

private:
    void add_boundaries(std::vector<Boundary>& boundaries, Claim claim, std::size_t begin, std::size_t end) {
        end = std::min(end, layout_.free_extents.size());
        for (std::size_t i = begin; i < end; ++i) {
            const ClusterExtent& extent = layout_.free_extents[i];
            if (extent.count == 0 || extent.first + extent.count < extent.first) {
                continue; // empty, or wrapping around: not a stretch of any volume
            }
            boundaries.push_back({extent.first, claim, true});
            boundaries.push_back({extent.first + extent.count, claim, false});
        }
    }

    // One elementary stretch of `length` clusters claimed by every active entry (an entry whose own runs
    // cross themselves, or whose metadata lies among its own clusters, may be active twice; it does not
    // compete with itself).
    void settle(std::uint64_t length) {
        const auto& entries = layout_.entries;
        const auto held = std::find_if(active_.begin(), active_.end(),
                                       [](const Claim& claim) { return claim.kind != ClaimKind::pieces; });
        if (held == active_.end()) {
            return; // only ranges where pieces may lie: no file's bytes to lose here
        }
        std::uint32_t winner = held->owner;
        for (const Claim& claim : active_) {
            if (claim.kind != ClaimKind::pieces && written_after(entries[claim.owner], entries[winner])) {
                winner = claim.owner;
            }
        }
        bool winner_undecided = false;
        for (const auto& [owner, kind] : active_) {
            if (owner == winner || kind == ClaimKind::pieces) {
                continue;
            }
            Claims& claims = claims_[owner];
            if (written_after(entries[winner], entries[owner])) {
                if (kind == ClaimKind::metadata) {
                    note_other(winner, claims.metadata_taker, claims.several_metadata_takers,
                               claims.metadata_taken == 0);
                    claims.metadata_taken += length;
                } else {
                    note_other(winner, claims.taker, claims.several_takers, claims.taken == 0);
                    claims.taken += length;
                }
            } else {
                note_other(winner, claims.partner, claims.several_partners, claims.undecided == 0);
                claims.undecided += length;
                Claims& won = claims_[winner];
                note_other(owner, won.partner, won.several_partners, won.undecided == 0 && !winner_undecided);
                winner_undecided = true;
            }
        }
        if (winner_undecided) {
            claims_[winner].undecided += length;
        }
        settle_pieces(length, winner);
    }

    // The files whose bytes lie in this stretch and that were not taken by a later file here: each may
    // have lost them to a file stored in pieces that claims the stretch as where its pieces may lie.
    void settle_pieces(std::uint64_t length, std::uint32_t winner) {
        const auto& entries = layout_.entries;
        for (const Claim& holder : active_) {
            if (holder.kind != ClaimKind::data ||
                (holder.owner != winner && written_after(entries[winner], entries[holder.owner]))) {
                continue;
            }
            Claims& claims = claims_[holder.owner];
            bool counted = false;
            for (const Claim& pieces : active_) {
                if (pieces.kind != ClaimKind::pieces || pieces.owner == holder.owner ||
                    written_after(entries[holder.owner], entries[pieces.owner])) {
                    continue;
                }
                note_other(pieces.owner, claims.pieces_owner, claims.several_pieces_owners,
                           claims.pieces == 0 && !counted);
                claims.pieces_later =
                    claims.pieces_later && written_after(entries[pieces.owner], entries[holder.owner]);
                if (!counted) {
                    claims.pieces += length;
                    counted = true;
                }
            }
        }
    }

    const ScanLayout& layout_;
    std::vector<Claims> claims_;
    std::vector<Claim> active_;
};

void add_note(DeletedEntry& entry, const std::string& note) {
    if (!entry.notes.empty()) {
        entry.notes += NOTE_SEPARATOR;
    }
    entry.notes += note;
}

std::string others(const std::string& name, bool several) {
    return several ? name + " and others" : name;
}

} // namespace

void recount_statuses(ReaderScan& found) {
    ScanStats& stats = found.stats;
    stats.intact = stats.partly = stats.overwritten = stats.unknown = 0;
    for (const DeletedEntry& entry : found.entries) {
        stats.count_status(entry.status);
    }
}

void settle_shared_clusters(ReaderScan& found) {
    if (!found.layout || found.layout->entries.size() < 2) {
        return;
    }
    const ScanLayout& layout = *found.layout;
    const std::vector<Claims> claims = Sweep(layout).run();
    const auto name_of = [&](std::uint32_t owner) -> const std::string& {
        return found.entries[layout.entries[owner].entry].name;
    };
    // A file whose bytes may lie under another's later pieces cannot be proven intact; one already lost
    // whole stays "overwritten".
    const auto note_pieces = [&](DeletedEntry& entry, const Claims& claim, const EntryLayout& place) {
        if (claim.pieces == 0) {
            return;
        }
        if (entry.status != EntryStatus::overwritten) {
            entry.status = EntryStatus::unknown;
        }
        const std::string later = others(name_of(claim.pieces_owner), claim.several_pieces_owners);
        add_note(entry,
                 group_digits(claim.pieces) + " of " + group_digits(std::max(place.counted, claim.pieces)) +
                     " clusters may hold pieces of " +
                     (claim.pieces_later ? "a file stored in pieces and deleted later (" + later + ")"
                                         : later + ", stored in pieces and deleted too: the times cannot "
                                                   "tell which was written last"));
    };
    bool changed = false;
    for (std::size_t owner = 0; owner < claims.size(); ++owner) {
        const Claims& claim = claims[owner];
        const EntryLayout& place = layout.entries[owner];
        if ((claim.taken == 0 && claim.metadata_taken == 0 && claim.undecided == 0 && claim.pieces == 0) ||
            place.entry >= found.entries.size()) {
            continue;
        }
        DeletedEntry& entry = found.entries[place.entry];
        changed = true;
        if (claim.undecided > 0) {
            entry.status = EntryStatus::unknown;
            add_note(entry, "shares " + group_digits(claim.undecided) +
                                (claim.undecided == 1 ? " cluster with " : " clusters with ") +
                                others(name_of(claim.partner), claim.several_partners) +
                                ", deleted too: the times cannot tell which was written last");
            note_pieces(entry, claim, place);
            continue;
        }
        if (claim.metadata_taken > 0) {
            entry.status = EntryStatus::unknown;
            add_note(entry, group_digits(claim.metadata_taken) +
                                (claim.metadata_taken == 1 ? " cluster" : " clusters") +
                                " of the attribute list that says where the file's pieces lie taken by " +
                                (claim.several_metadata_takers ? "files" : "a file") + " deleted later (" +
                                others(name_of(claim.metadata_taker), claim.several_metadata_takers) +
                                "): where its pieces lie is no longer known");
        }
        if (claim.taken > 0) {
            const std::uint64_t counted = std::max(place.counted, claim.taken);
            if (place.graded_from_map && entry.status != EntryStatus::unknown) {
                const std::uint64_t reused = std::min(counted, place.in_use + claim.taken);
                entry.status = reused >= counted ? EntryStatus::overwritten : EntryStatus::partly_overwritten;
            }
            add_note(entry, group_digits(claim.taken) + " of " + group_digits(counted) +
                                " clusters taken by " + (claim.several_takers ? "files" : "a file") +
                                " deleted later (" + others(name_of(claim.taker), claim.several_takers) +
                                ")");
        }
        note_pieces(entry, claim, place);
    }
    if (changed) {
        recount_statuses(found);
    }
}

} // namespace quillmere
