// Disk information: whether the drive behind a letter is an SSD or a hard disk and over which bus, whether
// TRIM and BitLocker are on (asked of the command-line tools that come with Windows), and the fixed
// sentences that say what that means for finding and for destroying files.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.hpp"
#include "quillmere/contracts.hpp"

namespace quillmere {

// ---------------------------------------------------------------------------------------------------------
// Guidance sentences.

// Every guidance sentence is shorter than this.
inline constexpr std::size_t MAX_SENTENCE = 140;

// The sentences for `info`: the shred set for the action "shred", the scan set for any other word.
std::vector<std::string> guidance(const MediaInfo& info, std::string_view action = "scan");

// ---------------------------------------------------------------------------------------------------------
// Disk queries.

inline constexpr std::string_view NETWORK_BUS = "Network";
// How old a remembered answer may be for `recent_media_info`.
inline constexpr double RECENT_SECONDS = 300.0;
// The time limit of each command, in seconds.
inline constexpr double TOOL_TIMEOUT_SECONDS = 8.0;

// The drive's media, bus, TRIM and BitLocker state with the source of each answer and the scan guidance.
// Never fails: what cannot be learnt is "unknown", and the source says why. At most four commands run,
// each ended after `timeout` seconds.
MediaInfo media_info(std::string_view letter, double timeout = TOOL_TIMEOUT_SECONDS,
                     platform::SystemTools& system = platform::system_tools());

// The answer `media_info` gave for the letter within the last `max_age` seconds, else a fresh one.
MediaInfo recent_media_info(std::string_view letter, double max_age = RECENT_SECONDS,
                            platform::SystemTools& system = platform::system_tools());

// ---------------------------------------------------------------------------------------------------------
// The parsers of the tools' answers: pure functions of text.

struct MediaBus {
    MediaType media = MediaType::unknown;
    std::string bus;
    friend bool operator==(const MediaBus&, const MediaBus&) = default;
};

// The physical-disk row of the direct PowerShell query, or absent when the answer holds none.
std::optional<MediaBus> parse_physical_disk_json(std::string_view text);

// The disks (by DeviceId) and the partitions (drive letter to disk number) of the list-and-map query;
// both empty when the answer is not usable.
struct FallbackMaps {
    std::map<std::string, MediaBus> disks;
    std::map<std::string, std::string> parts;
};
FallbackMaps parse_fallback_json(std::string_view text);

// The disk behind a drive letter, or absent when either lookup fails.
std::optional<MediaBus> resolve_letter(std::string_view letter, const FallbackMaps& maps);

// TRIM from `fsutil behavior query DisableDeleteNotify` (0 means on).
TriState parse_fsutil_trim(std::string_view text);

// BitLocker protection from `manage-bde -status X:`: only the explicit English words count.
TriState parse_manage_bde(std::string_view text);

// "C" for "c", "C:" and "C:\"; empty for anything that is not one ASCII letter.
std::string clean_drive_letter(std::string_view letter);

} // namespace quillmere
