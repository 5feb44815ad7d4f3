// The disk queries: the Windows command-line tools started from their places in the Windows folder, their
// answers parsed, and every failure turned into "unknown" with its reason in the record's source.
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "quillmere/diskinfo.hpp"
#include "quillmere/diskinfo/tools.hpp"
#include "quillmere/text.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {

namespace {

constexpr unsigned DRIVE_TYPE_REMOTE = 4;

// Turns off confirmation prompts, which nobody could answer, and progress output, which could mix
// with the answer. The closing semicolon and space are needed because the scripts are appended
// directly.
constexpr std::string_view PS_PREAMBLE =
    "$ConfirmPreference = 'None'; $ProgressPreference = 'SilentlyContinue'; ";

// The letter goes into the command text without quotes, so callers must pass the result of
// clean_drive_letter. A failure is printed as an "ERROR: ..." line, which normally holds no JSON
// and so sends query_media on to the fallback.
std::string direct_script(const std::string& letter) {
    return std::string(PS_PREAMBLE) + "try { Get-Partition -DriveLetter " + letter +
           " -ErrorAction Stop | Get-Disk -ErrorAction Stop | Get-PhysicalDisk -ErrorAction Stop | "
           "Select-Object DeviceId, FriendlyName, MediaType, BusType | ConvertTo-Json -Compress } catch { "
           "Write-Output ('ERROR: ' + $_.Exception.Message) }";
}

// Lists all disks and all partitions instead of following one letter. Each half has its own try,
// so when one fails its list stays empty and the other is still printed. The @( ) keeps a single
// row a list.
std::string fallback_script() {
    return std::string(PS_PREAMBLE) +
           "$r = @{ disks = @(); parts = @() }; try { $r.disks = @(Get-PhysicalDisk -ErrorAction Stop | "
           "Select-Object DeviceId, MediaType, BusType) } catch {}; try { $r.parts = @(Get-Partition "
           "-ErrorAction Stop | Select-Object DriveLetter, DiskNumber) } catch {}; $r | ConvertTo-Json "
           "-Compress -Depth 3";
}

// `source` names the query that answered or, when nothing was learnt, the reason; media_info joins
// it into the record's source.
struct MediaAnswer {
    MediaType media = MediaType::unknown;
    std::string bus;
    std::string source;
};

struct StateAnswer {
    TriState state = TriState::unknown;
    std::string source;
};

// Tries the direct query, then the fallback, so a drive can cost two PowerShell runs and twice the
// timeout. A direct run that fails and one whose answer holds no disk row are treated alike.
MediaAnswer query_media(platform::SystemTools& system, const std::string& letter, double timeout) {
    if (tool_path(system, Tool::powershell).empty()) {
        return {MediaType::unknown, "", missing_text(Tool::powershell)};
    }
    if (const auto direct = run_tool(system, powershell_arguments(system, direct_script(letter)), timeout)) {
        if (const auto found = parse_physical_disk_json(*direct)) {
            return {found->media, found->bus, "Get-Partition | Get-Disk | Get-PhysicalDisk"};
        }
    }
    const auto listed = run_tool(system, powershell_arguments(system, fallback_script()), timeout);
    if (!listed) {
        return {MediaType::unknown, "", "PowerShell gave no answer"};
    }
    if (const auto found = resolve_letter(letter, parse_fallback_json(*listed))) {
        return {found->media, found->bus, "Get-PhysicalDisk mapped by Get-Partition"};
    }
    return {MediaType::unknown, "", "PowerShell answered but the drive could not be mapped to a disk"};
}

// TRIM is one setting of the whole system, not of a drive.
StateAnswer query_trim(platform::SystemTools& system, double timeout) {
    const std::string fsutil = tool_path(system, Tool::fsutil);
    if (fsutil.empty()) {
        return {TriState::unknown, missing_text(Tool::fsutil)};
    }
    const auto answer = run_tool(system, {fsutil, "behavior", "query", "DisableDeleteNotify"}, timeout);
    if (!answer) {
        return {TriState::unknown, "fsutil gave no answer"};
    }
    const TriState trim = parse_fsutil_trim(*answer);
    return {trim, trim == TriState::unknown ? "fsutil answer not understood" : "fsutil"};
}

StateAnswer query_bitlocker(platform::SystemTools& system, const std::string& letter, double timeout) {
    // manage-bde answers only an administrator, and takes seconds to refuse anyone else.
    if (!system.is_elevated()) {
        return {TriState::unknown, "manage-bde needs administrator rights (not run)"};
    }
    const std::string manage_bde = tool_path(system, Tool::manage_bde);
    if (manage_bde.empty()) {
        return {TriState::unknown, missing_text(Tool::manage_bde)};
    }
    const auto answer = run_tool(system, {manage_bde, "-status", letter + ":"}, timeout);
    if (!answer) {
        return {TriState::unknown, "manage-bde missing or gave no answer"};
    }
    // A status that could be read wins over everything else in the output. The refusal words are
    // looked for only when there is none; run_tool includes the error stream, so a message printed
    // there is found too.
    const TriState bitlocker = parse_manage_bde(*answer);
    if (bitlocker != TriState::unknown) {
        return {bitlocker, "manage-bde"};
    }
    const std::string upper = to_upper_ascii(*answer);
    if (upper.find("ADMINISTRATIVE RIGHTS") != std::string::npos ||
        upper.find("DENIED") != std::string::npos) {
        return {TriState::unknown, "manage-bde needs administrator rights"};
    }
    return {TriState::unknown, "manage-bde answer not understood"};
}

// Sets only the letter and the source and leaves the other fields at their defaults. The sentences
// are made from that state, so a caller that changes a field afterwards has to make them again, as
// media_info does for a network drive.
MediaInfo unknown_record(std::string letter, std::string source) {
    MediaInfo info;
    info.letter = std::move(letter);
    info.source = std::move(source);
    info.guidance = guidance(info, "scan");
    return info;
}

// Derived types must be asked before their bases: system_error is a runtime_error, and
// invalid_argument and out_of_range are logic_errors. With the bases first, the more exact names
// would never be given.
std::string error_kind(const std::exception& error) {
    if (dynamic_cast<const std::system_error*>(&error) != nullptr) {
        return "system_error";
    }
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        return "bad_alloc";
    }
    if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
        return "invalid_argument";
    }
    if (dynamic_cast<const std::out_of_range*>(&error) != nullptr) {
        return "out_of_range";
    }
    if (dynamic_cast<const std::runtime_error*>(&error) != nullptr) {
        return "runtime_error";
    }
    if (dynamic_cast<const std::logic_error*>(&error) != nullptr) {
        return "logic_error";
    }
    return "exception";
}

using Clock = std::chrono::steady_clock;

// The answers of `media_info` for local drives, by letter: read by the scan, written by the window's side
// jobs.
struct RecentAnswers {
    std::mutex lock;
    std::map<std::string, std::pair<Clock::time_point, MediaInfo>> by_letter;
};

RecentAnswers& recent_answers() {
    // Built on the first call; the language makes that happen once even when several threads
    // arrive together.
    static RecentAnswers answers;
    return answers;
}

// The time is taken after the tools have finished, so the age does not include their running time.
// Keys are cleaned letters, so the map holds at most 26 entries, and a newer answer replaces the
// older one.
void remember(const MediaInfo& info) {
    RecentAnswers& recent = recent_answers();
    const std::scoped_lock guard(recent.lock);
    recent.by_letter[info.letter] = {Clock::now(), info};
}

} // namespace

// Local answers are remembered; records for network drives, errors and bad letters are not, so
// those are worked out again on each call. The tools run one after another: with the default of 8
// seconds, four commands can take about 32.
MediaInfo media_info(std::string_view letter, double timeout, platform::SystemTools& system) {
    const std::string clean = clean_drive_letter(letter);
    if (clean.empty()) {
        // The record keeps the text as the caller gave it, because there is no cleaned letter to
        // show.
        return unknown_record(std::string(letter), "not a drive letter");
    }
    try {
        if (system.drive_type(clean + ":\\") == DRIVE_TYPE_REMOTE) {
            MediaInfo info =
                unknown_record(clean, "network drive: the disks are in another device, so nothing was asked");
            // unknown_record made its sentences before the bus was set. They have to be made
            // again, or the record would carry the general texts instead of those for a network
            // drive.
            info.bus = std::string(NETWORK_BUS);
            info.guidance = guidance(info, "scan");
            return info;
        }
        const MediaAnswer media = query_media(system, clean, timeout);
        const StateAnswer trim = query_trim(system, timeout);
        const StateAnswer bitlocker = query_bitlocker(system, clean, timeout);
        MediaInfo info;
        info.letter = clean;
        info.media = media.media;
        info.trim = trim.state;
        info.bitlocker = bitlocker.state;
        info.bus = media.bus;
        info.source =
            "media: " + media.source + "; trim: " + trim.source + "; bitlocker: " + bitlocker.source;
        // Comes after the media, bus, TRIM and BitLocker fields are filled, because the sentences
        // are chosen from them, and before remember, so that the stored copy has them too.
        info.guidance = guidance(info, "scan");
        remember(info);
        return info;
    } catch (const std::exception& error) {
        return unknown_record(clean, "error: " + error_kind(error) + ": " + error.what());
    }
}

MediaInfo recent_media_info(std::string_view letter, double max_age, platform::SystemTools& system) {
    const std::string clean = clean_drive_letter(letter);
    if (!clean.empty()) {
        RecentAnswers& recent = recent_answers();
        // Held while the entry is looked up and copied into the return value, so remember cannot
        // replace it halfway.
        const std::scoped_lock guard(recent.lock);
        const auto found = recent.by_letter.find(clean);
        if (found != recent.by_letter.end()) {
            const std::chrono::duration<double> age = Clock::now() - found->second.first;
            // The limit is inclusive, and a negative `max_age` always asks afresh. The steady
            // clock does not jump when the PC's time is changed.
            if (age.count() <= max_age) {
                return found->second.second;
            }
        }
    }
    // The lock has been released by now, and must be: media_info takes the same mutex in remember,
    // and locking a std::mutex twice from one thread is undefined and typically hangs.
    return media_info(letter, TOOL_TIMEOUT_SECONDS, system);
}

} // namespace quillmere
