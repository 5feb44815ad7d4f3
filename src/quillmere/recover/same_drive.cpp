// The same-drive rule: a destination is accepted only when it is provably on another drive than the one
// being recovered from, however it is spelled or linked.
#include <algorithm>
#include <vector>

#include "quillmere/recover.hpp"
#include "quillmere/recover/internal.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

using namespace recover_detail;

namespace {

constexpr std::string_view RISK = "Writing there could overwrite the very bytes being recovered.";

// Accepts a one-character answer from letter_of unless it is the THIS_PC_NO_LETTER marker, which
// means a share of this PC whose drive is unknown.
bool is_drive_letter(std::string_view letter) {
    return letter.size() == 1 && letter != THIS_PC_NO_LETTER;
}

bool is_blank(std::optional<std::string_view> text) {
    return !text || trim(*text).empty();
}

// For a letter connected to a network share, the "\\server\share" it is connected to, else "". Both
// lookups answer from the system's local tables, so an offline server causes no wait.
std::string network_target(const std::string& letter, platform::PathFacts& paths) {
    try {
        if (paths.drive_type(letter + ":\\") != DRIVE_REMOTE) {
            return {};
        }
        // The two lookups want different spellings: drive_type gets the root "Z:\", while
        // network_connection gets the bare "Z:".
        return paths.network_connection(letter + ":").value_or("");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

std::string clean_source_letter(std::optional<std::string_view> letter) {
    std::string_view text = trim(letter.value_or(""));
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.remove_suffix(1);
    }
    if (text.ends_with(':')) {
        text.remove_suffix(1);
    }
    // The size test comes first, so text[0] is not read from an empty view. The letter ranges are
    // spelled out, which keeps the test to ASCII whatever the locale.
    if (text.size() != 1 || !((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
        return {};
    }
    return to_upper_ascii(text);
}

// Works from the cheapest evidence to the dearest and stops at the first reason to refuse; `none`
// is the one result that accepts. With `examine` false, real_path and the volume ids are not
// asked, so links and second letters of the same drive go unnoticed.
SameDriveReason same_drive_reason(std::optional<std::string_view> source_letter,
                                  std::optional<std::string_view> dest, bool examine,
                                  platform::PathFacts& paths) {
    const std::string src = clean_source_letter(source_letter);
    if (src.empty()) {
        return SameDriveReason::source;
    }
    if (is_blank(dest)) {
        return SameDriveReason::undetermined;
    }
    std::vector<std::string> candidates{paths.absolute_path(std::string(*dest))};

    const std::string spelled = letter_of(candidates.front(), paths);
    if (spelled == src) {
        return SameDriveReason::letter;
    }
    // A share written directly as "\\server\share" is refused unless letter_of found a drive in
    // it, as it does for "\\localhost\d$". A path such as "\\?\Volume{...}\x" does not stop here:
    // stripping leaves it without leading backslashes, and its real path may still supply a
    // letter.
    if (!is_drive_letter(spelled) && strip_device_prefix(candidates.front()).starts_with("\\\\")) {
        return SameDriveReason::undetermined;
    }
    if (is_drive_letter(spelled)) {
        const std::string remote = network_target(spelled, paths);
        // Looks behind a connected letter: if Z: stands for "\\localhost\e$", `behind` is "E", and
        // a recovery from E: must be refused although the path says Z:.
        if (!remote.empty()) {
            const std::string behind = letter_of(remote, paths);
            if (behind == src) {
                return SameDriveReason::letter;
            }
            // The share is on this PC, but its name does not tell the drive: "\\localhost\data"
            // could lie on the source.
            if (behind == THIS_PC_NO_LETTER) {
                return SameDriveReason::undetermined;
            }
            // The share's host is not this PC, so the answer is given here without the real path
            // or volume lookups. When `behind` is another local letter, control falls through to
            // those checks instead.
            if (behind.empty()) {
                return SameDriveReason::none;
            }
        }
    }
    if (examine) {
        // The real path joins the spelled one instead of replacing it, so each must pass the loop
        // below. "D:\link" that leads to "E:\out" is caught this way when E: is the source.
        if (auto real = paths.real_path(std::string(*dest))) {
            candidates.push_back(std::move(*real));
        }
    }
    // A candidate without a letter does not refuse by itself, because the other one may have a
    // letter; the refusal comes after the loop if neither has.
    bool any_letter = false;
    for (const auto& candidate : candidates) {
        const std::string letter = letter_of(candidate, paths);
        if (letter == src) {
            return SameDriveReason::letter;
        }
        if (letter == THIS_PC_NO_LETTER) {
            return SameDriveReason::undetermined;
        }
        any_letter = any_letter || is_drive_letter(letter);
    }
    if (!any_letter) {
        return SameDriveReason::undetermined;
    }
    if (examine) {
        const auto source_volume = volume_id_of(src + ":\\", paths);
        // An id of 0 is not compared, since two different drives that both report 0 would look
        // like one volume. A matching id reveals what letters cannot: a second letter, or a folder
        // where the source volume is mounted.
        if (source_volume && *source_volume != 0) {
            for (const auto& candidate : candidates) {
                if (volume_id_of(candidate, paths) == source_volume) {
                    return SameDriveReason::volume;
                }
            }
        }
    }
    return SameDriveReason::none;
}

// True means "do not write there", not only "same drive": an invalid source letter and an
// undetermined destination also give true.
bool same_drive(std::optional<std::string_view> source_letter, std::optional<std::string_view> dest,
                bool examine, platform::PathFacts& paths) {
    return same_drive_reason(source_letter, dest, examine, paths) != SameDriveReason::none;
}

// Turns the reason into the sentence for the user. The empty string is the accepting answer, so
// callers test it with empty(), and a new reason needs its own non-empty sentence.
std::string same_drive_message(std::optional<std::string_view> source_letter,
                               std::optional<std::string_view> dest, bool examine,
                               platform::PathFacts& paths) {
    const SameDriveReason reason = same_drive_reason(source_letter, dest, examine, paths);
    const std::string src = clean_source_letter(source_letter);
    const std::string shown(dest.value_or(""));
    switch (reason) {
    case SameDriveReason::none:
        return {};
    case SameDriveReason::source:
        return "refused: the source drive letter is not valid, so the destination cannot be checked";
    case SameDriveReason::undetermined:
        return "refused: " + std::string(UNDETERMINED_PHRASE) + " from " + src + ":" +
               (is_blank(dest) ? "" : " (" + shown + ")") +
               ". If it is the same drive, writing there could overwrite the very bytes being recovered. "
               "Pick a folder on a drive with its own letter, such as a USB stick.";
    case SameDriveReason::volume:
        return "refused: Windows reports " + shown + " as the same volume as drive " + src +
               ":, the drive being recovered from (a second letter or a mounted folder of the same drive). " +
               std::string(RISK) + " Pick a folder on a different drive.";
    // Leaves the switch for the return at the end, so the function returns a refusal even for a
    // value without a case.
    case SameDriveReason::letter:
        break;
    }
    return "refused: " + shown + " is on drive " + src + ":, the drive being recovered from. " +
           std::string(RISK) + " Pick a folder on a different drive.";
}

// Compares physical disks instead of drive letters, which also catches another partition of the
// source's disk. Here too "" means no objection, and refusal_for asks it only after
// same_drive_message raised none.
std::string same_disk_message(const std::string& device_path, std::optional<std::string_view> dest,
                              platform::PathFacts& paths) {
    const auto source_disks = paths.device_disks(device_path);
    if (!source_disks) {
        return {};
    }
    const std::string shown(dest.value_or(""));
    const auto undetermined = [&] {
        return "refused: " + std::string(UNDETERMINED_PHRASE) + " from " + device_path +
               (is_blank(dest) ? "" : " (" + shown + ")") +
               ". If it is the same disk, writing there could overwrite the very bytes being recovered. "
               "Pick a folder on another disk, such as a USB stick.";
    };
    if (is_blank(dest)) {
        return undetermined();
    }
    // The folder may not exist yet: its nearest existing parent tells where it will be made.
    std::string current = paths.absolute_path(std::string(*dest));
    std::optional<platform::DiskSet> disks;
    // Asks the path itself first and then each parent: for "D:\new\sub" that is "D:\new\sub",
    // "D:\new" and "D:\". The loop ends at the first answer, or at the root, where parent_folder
    // returns its input unchanged. The limit of 256 rounds bounds the climb on very deep paths.
    for (int attempt = 0; attempt < 256 && !current.empty() && !disks; ++attempt) {
        disks = paths.holding_disks(current);
        std::string parent = parent_folder(current);
        if (parent == current) {
            break;
        }
        current = std::move(parent);
    }
    if (!disks) {
        return undetermined();
    }
    // Both sides are sets because a volume may span several disks. One common member is enough to
    // refuse: source {0} and destination {1, 0} overlap in disk 0.
    const bool shared = std::any_of(disks->begin(), disks->end(), [&](std::uint64_t disk) {
        return std::find(source_disks->begin(), source_disks->end(), disk) != source_disks->end();
    });
    if (shared) {
        return "refused: " + shown + " is on the disk of " + device_path +
               ", the device being recovered from (the device itself or another partition of the same "
               "disk). " +
               std::string(RISK) + " Pick a folder on a different disk.";
    }
    return {};
}

} // namespace quillmere
