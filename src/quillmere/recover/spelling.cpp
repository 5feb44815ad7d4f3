// How the same-drive rule reads a path: prefixes, drive parts, hosts and letters, from the text alone.
#include <cctype>
#include <string>
#include <vector>

#include "quillmere/recover/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::recover_detail {

namespace {

// Host names that always mean this PC.
constexpr std::string_view LOCAL_HOSTS[] = {"localhost", "::1", "[::1]", "--1.ipv6-literal.net",
                                            "0--1.ipv6-literal.net"};

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string to_lower_ascii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Only `text` is lowered, so `prefix` must be passed in lower case; an upper-case letter in it
// would never match.
bool starts_with_no_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && to_lower_ascii(text.substr(0, prefix.size())) == prefix;
}

// "127" followed by exactly three groups of a dot and one to three digits: any dotted loopback address.
bool is_dotted_loopback(std::string_view host) {
    if (!host.starts_with("127")) {
        return false;
    }
    const auto groups = split_at(host.substr(3), '.');
    if (groups.size() != 4 || !groups[0].empty()) {
        return false;
    }
    for (std::size_t i = 1; i < groups.size(); ++i) {
        if (groups[i].size() > 3 || !all_digits(groups[i])) {
            return false;
        }
    }
    return true;
}

// "C$": exactly one ASCII letter and a dollar sign.
bool is_admin_share(std::string_view share) {
    return share.size() == 2 && is_letter(share[0]) && share[1] == '$';
}

} // namespace

// Brings spellings of one path to a common form that drive_part can read: "//./E:/x" becomes
// "E:\x" and "\\?\UNC\srv\docs" becomes "\\srv\docs". Slashes are turned first because the
// prefixes are compared with backslashes only.
std::string strip_device_prefix(std::string_view path) {
    std::string text(path);
    for (char& c : text) {
        if (c == '/') {
            c = '\\';
        }
    }
    // Prefixes can be stacked, so stripping repeats until none is left. It must end, because each
    // round makes the text six or four characters shorter.
    for (;;) {
        // The UNC form is tested before the plain one. Otherwise "\\?\UNC\srv\docs" would lose
        // only four characters and become "UNC\srv\docs", which no longer looks like a share.
        if (starts_with_no_case(text, "\\\\?\\unc\\") || starts_with_no_case(text, "\\\\.\\unc\\")) {
            text.replace(0, 8, "\\\\");
        } else if (text.starts_with("\\\\?\\") || text.starts_with("\\\\.\\") || text.starts_with("\\??\\")) {
            text.erase(0, 4);
        } else {
            return text;
        }
    }
}

// Returns "E:" for "E:\x", "\\srv\docs" for "\\srv\docs\x", and "" for a path with neither form.
// Backslashes are expected, and the character before the colon is not checked here; letter_of does
// that.
std::string drive_part(std::string_view path) {
    if (path.starts_with("\\\\")) {
        const std::size_t server_end = path.find('\\', 2);
        if (server_end == std::string_view::npos) {
            return std::string(path);
        }
        const std::size_t share_end = path.find('\\', server_end + 1);
        // With nothing after the share, share_end is npos and substr takes the whole path.
        return std::string(path.substr(0, share_end));
    }
    if (path.size() >= 2 && path[1] == ':') {
        return std::string(path.substr(0, 2));
    }
    return {};
}

// Climbs one folder: "E:\a\b" gives "E:\a", then "E:\", and "E:\" gives itself. Returning the
// input unchanged is the stop signal for the loops in same_disk_message and volume_id_of, so it
// must not become an empty string or an error.
std::string parent_folder(std::string_view path) {
    const std::string root = drive_part(path);
    if (root.empty() || path.size() <= root.size() + 1) {
        return std::string(path);
    }
    std::string_view rest = path.substr(root.size());
    // Without this, "E:\a\" would yield "E:\a", the same folder, instead of its parent.
    while (rest.size() > 1 && rest.ends_with('\\')) {
        rest.remove_suffix(1);
    }
    const std::size_t last = rest.rfind('\\');
    // The backslash is put back at the top because in Windows a bare "E:" means the current folder
    // of that drive, not its root.
    if (last == std::string_view::npos || last == 0) {
        return root + "\\";
    }
    return root + std::string(rest.substr(0, last));
}

bool is_this_pc(std::string_view host, platform::PathFacts& paths) {
    std::string name = to_lower_ascii(trim(host));
    // A host name may be written with a closing dot, so "localhost." must compare equal to
    // "localhost".
    while (name.ends_with('.')) {
        name.pop_back();
    }
    if (name.empty()) {
        return false;
    }
    for (const auto local : LOCAL_HOSTS) {
        if (name == local) {
            return true;
        }
    }
    if (is_dotted_loopback(name)) {
        return true;
    }
    // The dot in the prefix test matters: for a computer called "pc1" it accepts "pc1.lan" but not
    // "pc10". The empty check keeps an unknown computer name from matching a host.
    const std::string computer = to_lower_ascii(trim(paths.computer_name()));
    return !computer.empty() && (name == computer || name.starts_with(computer + "."));
}

// Has three kinds of answer: an upper-case letter ("\\localhost\c$\x" gives "C"),
// THIS_PC_NO_LETTER for another share of this PC, and NO_LETTER for the rest, including shares of
// other hosts. same_drive_reason treats the three differently, so they must stay distinct.
std::string letter_of(std::string_view path, platform::PathFacts& paths) {
    const std::string drive = drive_part(strip_device_prefix(path));
    if (drive.size() == 2 && is_letter(drive[0]) && drive[1] == ':') {
        return std::string(1, upper(drive[0]));
    }
    if (drive.starts_with("\\\\")) {
        std::vector<std::string_view> pieces;
        // Splitting "\\pc\c$" also yields empty pieces for the leading backslashes; dropping them
        // puts the host at index 0 and the share at index 1.
        for (const auto piece : split_at(drive, '\\')) {
            if (!piece.empty()) {
                pieces.push_back(piece);
            }
        }
        if (!pieces.empty() && is_this_pc(pieces[0], paths)) {
            if (pieces.size() >= 2 && is_admin_share(pieces[1])) {
                return std::string(1, upper(pieces[1][0]));
            }
            return std::string(THIS_PC_NO_LETTER);
        }
    }
    return std::string(NO_LETTER);
}

// Climbs to the nearest parent that has an id, because the destination folder may not exist yet.
// An id of 0 also ends the climb, since only the presence of an answer is tested;
// same_drive_reason decides what 0 is worth.
std::optional<std::uint64_t> volume_id_of(const std::string& path, platform::PathFacts& paths) {
    constexpr int MAX_ATTEMPTS = 256;
    std::string current = path;
    for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
        if (current.empty()) {
            return std::nullopt;
        }
        if (auto id = paths.volume_id(current)) {
            return id;
        }
        std::string parent = parent_folder(current);
        if (parent.empty() || parent == current) {
            return std::nullopt;
        }
        current = std::move(parent);
    }
    return std::nullopt;
}

std::string join_path(const std::string& folder, std::string_view name) {
    // A root such as "E:\" already ends in a separator, so "E:\" and "a" give "E:\a" without
    // doubling it.
    if (folder.ends_with('\\') || folder.ends_with('/')) {
        return folder + std::string(name);
    }
    return folder + "\\" + std::string(name);
}

} // namespace quillmere::recover_detail
