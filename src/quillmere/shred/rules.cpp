// The refusal rules: the places and kinds of object that are never shredded.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/random.hpp"
#include "quillmere/chacha20.hpp"
#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

using namespace shred_detail;

namespace {

struct SystemFolderName {
    std::string_view lower;
    std::string_view shown;
};

constexpr std::array<SystemFolderName, 13> SYSTEM_FOLDER_NAMES = {{
    {"windows", "Windows"},
    {"program files", "Program Files"},
    {"program files (x86)", "Program Files (x86)"},
    {"programdata", "ProgramData"},
    {"system volume information", "System Volume Information"},
    {"$recycle.bin", "$Recycle.Bin"},
    {"recovery", "Recovery"},
    {"boot", "Boot"},
    {"efi", "EFI"},
    {"$extend", "$Extend"},
    {"$winreagent", "$WinREAgent"},
    {"config.msi", "Config.Msi"},
    {"msocache", "MSOCache"},
}};

constexpr std::array<std::string_view, 5> ROOT_SYSTEM_FILE_NAMES = {"hiberfil.sys", "pagefile.sys",
                                                                    "swapfile.sys", "bootmgr", "bootnxt"};
constexpr std::array<std::string_view, 2> REGISTRY_FILE_PREFIXES = {"ntuser.dat", "usrclass.dat"};

constexpr std::uint32_t CLOUD_TAG_MASK = 0xFFFF0FFF;
constexpr std::uint32_t CLOUD_TAG = 0x9000001A;

std::string strip_trailing_separators(std::string text) {
    while (!text.empty() && (text.back() == '\\' || text.back() == '/')) {
        text.pop_back();
    }
    return text;
}

bool is_cloud_placeholder(const platform::FileFacts& facts) {
    return (facts.reparse_tag & CLOUD_TAG_MASK) == CLOUD_TAG;
}

bool is_root_level(std::string_view full) {
    return components(normalised(full)).size() == 1;
}

std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// Adds the absolute form of `candidate` unless its lower-case form is already there.
void add_unique(platform::ShredFileSystem& files, std::vector<std::string>& list,
                const std::string& candidate) {
    const std::string full = files.absolute_path(candidate);
    const std::string key = normalised(full);
    if (std::none_of(list.begin(), list.end(),
                     [&](const std::string& known) { return normalised(known) == key; })) {
        list.push_back(full);
    }
}

ShredLocations compute_locations(platform::ShredFileSystem& files) {
    ShredLocations locations;
    const auto env = [&](const char* name) { return non_empty(files.environment(name)); };
    const std::string root = env("SystemRoot").value_or(env("windir").value_or("C:\\Windows"));
    std::string system_drive(drive_part(root));
    if (system_drive.empty()) {
        system_drive = "C:";
    }
    add_unique(files, locations.system_folders, root);
    add_unique(files, locations.system_folders,
               env("ProgramFiles").value_or(system_drive + "\\Program Files"));
    add_unique(files, locations.system_folders,
               env("ProgramFiles(x86)").value_or(system_drive + "\\Program Files (x86)"));
    if (const auto w6432 = env("ProgramW6432")) {
        add_unique(files, locations.system_folders, *w6432);
    }
    add_unique(files, locations.system_folders, env("ProgramData").value_or(system_drive + "\\ProgramData"));
    for (const char* fixed :
         {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData"}) {
        add_unique(files, locations.system_folders, fixed);
    }
    for (const std::string& folder : files.program_folders()) {
        if (!folder.empty()) {
            add_unique(files, locations.program_folders, folder);
        }
    }
    if (const auto profile = env("USERPROFILE")) {
        locations.users_root = split_path(strip_trailing_separators(files.absolute_path(*profile))).folder;
    }
    return locations;
}

} // namespace

std::size_t secure_random(std::span<std::byte> out) {
    // The system's source is slow where it matters (tens of MB/s under Wine, a few hundred natively), far
    // below the disks being overwritten: it keys a keystream instead, one per thread so that concurrent
    // shreds share no state.
    thread_local SeededKeystream stream(platform::secure_random_bytes);
    stream.fill(out);
    return out.size();
}

Shredder::Shredder(platform::ShredFileSystem& files, RandomFn random)
    : files_(files), random_(std::move(random)), locations_(compute_locations(files)) {}

const Shredder& system_shredder() {
    static const Shredder shredder(platform::system_shred_files());
    return shredder;
}

std::string plain_error(const std::exception& error) {
    std::string phrase;
    bool access_denied = false;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error)) {
        phrase = system->code().message();
        access_denied = platform::is_access_denied_kind(system->code());
    }
    if (phrase.empty()) {
        phrase = error.what();
    }
    if (phrase.empty()) {
        phrase = "error";
    }
    if (access_denied) {
        phrase += " (another program may have it open, or you may not have the rights)";
    }
    return phrase;
}

std::string Shredder::location_reason(const std::string& full) const {
    const std::string norm = normalised(full);
    if (norm.starts_with("\\\\.\\") || norm.starts_with("\\\\?\\")) {
        return "is a device path, not a file";
    }
    if (norm.starts_with("\\\\")) {
        return std::string(NETWORK_SHARE_REASON);
    }
    const std::string_view drive = drive_part(full);
    if (!drive.empty()) {
        bool remote = false;
        try {
            const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(drive[0])));
            remote = files_.drive_type(std::string(1, letter) + ":\\") == platform::DRIVE_TYPE_REMOTE;
        } catch (...) {
            remote = false;
        }
        if (remote) {
            return std::string(NETWORK_SHARE_REASON);
        }
    }
    const std::vector<std::string_view> pieces = components(norm);
    if (pieces.empty()) {
        return "is a drive root";
    }
    for (const auto& name : SYSTEM_FOLDER_NAMES) {
        if (pieces.front() == name.lower) {
            std::string shown = to_upper_ascii(drive);
            return "inside " + shown + "\\" + std::string(name.shown);
        }
    }
    if (pieces.size() == 1 && std::find(ROOT_SYSTEM_FILE_NAMES.begin(), ROOT_SYSTEM_FILE_NAMES.end(),
                                        pieces.front()) != ROOT_SYSTEM_FILE_NAMES.end()) {
        return "is a Windows system file in the root of the drive";
    }
    for (std::string_view prefix : REGISTRY_FILE_PREFIXES) {
        if (pieces.back().starts_with(prefix)) {
            return "is a registry file of a Windows user account (NTUSER.DAT or UsrClass.dat), which Windows "
                   "needs to sign that user in";
        }
    }
    for (const std::string& folder : locations_.system_folders) {
        if (inside(norm, strip_trailing_separators(normalised(folder)))) {
            return "inside " + folder;
        }
    }
    for (const std::string& folder : locations_.program_folders) {
        if (inside(norm, strip_trailing_separators(normalised(folder)))) {
            return "inside the folder of the running program";
        }
    }
    if (!locations_.users_root.empty()) {
        const std::string users = strip_trailing_separators(normalised(locations_.users_root));
        if (!users.empty() && (norm == users || split_path(norm).folder == users)) {
            return "is a whole user profile folder; list the folders inside it instead";
        }
    }
    return "";
}

std::string Shredder::real_path(const std::string& path) const {
    std::string full = exact_absolute(files_, path);
    try {
        if (const auto real = files_.real_path(full); real && !real->empty()) {
            return exact_absolute(files_, *real);
        }
    } catch (...) {
        // No answer: the absolute path stands.
    }
    return full;
}

std::string Shredder::refusal_reason(const std::string& path) const {
    const std::string full = exact_absolute(files_, path);
    if (std::string reason = location_reason(full); !reason.empty()) {
        return reason;
    }
    const FactsOrError read = read_facts(files_, full);
    if (!read.facts) {
        if (read.not_found) {
            return "does not exist";
        }
        try {
            std::rethrow_exception(read.error);
        } catch (const std::exception& error) {
            return "cannot be examined: " + plain_error(error);
        }
    }
    const platform::FileFacts& facts = *read.facts;
    if (is_reparse(facts)) {
        if (is_cloud_placeholder(facts)) {
            return "is a cloud placeholder (a reparse point, for example from OneDrive): copies live on the "
                   "provider's servers, where this tool cannot reach";
        }
        return "is a reparse point (a junction or symbolic link), and links are never followed";
    }
    if (facts.kind != platform::FileKind::regular && facts.kind != platform::FileKind::folder) {
        return "is not a regular file";
    }
    const std::string real = real_path(full);
    if (normalised(real) != normalised(full)) {
        if (std::string reason = location_reason(real); !reason.empty()) {
            return reason + " (its real location is " + real + ")";
        }
    }
    const bool regular = facts.kind == platform::FileKind::regular;
    if (regular && (facts.attributes & platform::ATTRIBUTE_SYSTEM) != 0 &&
        (is_root_level(full) || is_root_level(real))) {
        return "is a system file in the root of the drive (Windows marks it with the system attribute)";
    }
    if (regular && facts.link_count > 1) {
        return "has " + std::to_string(facts.link_count) +
               " hard links: shredding it would also empty the other names, which you did not list";
    }
    return "";
}

std::string Shredder::moved_reason(const std::string& planned_path) const {
    const std::string real = real_path(planned_path);
    if (normalised(real) != normalised(exact_absolute(files_, planned_path))) {
        return "now leads somewhere else than when it was listed (" + real + "), so it was left alone";
    }
    return "";
}

} // namespace quillmere
