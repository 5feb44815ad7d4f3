/*
 * Answers path questions from the maps and flags a test fills in, without touching the real file
 * system. Drive, connection and volume lookups reduce a path to an upper-case letter and search by
 * it; a volume query first sends the path through the links. Real-path, volume and holding-disk
 * calls also append to one shared list, so a test can see what was examined and in which order.
 */
#include "support/fake_paths.hpp"

#include "platform/windows_path_syntax.hpp"

namespace quillmere::testing {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

bool begins_at_separator(const std::string& path, const std::string& prefix) {
    const std::string p = lower(path);
    const std::string q = lower(prefix);
    // A prefix must end at a name boundary: D:\work covers D:\work\a but not D:\workshop.
    return p.starts_with(q) && (p.size() == q.size() || p[q.size()] == '\\' || q.ends_with('\\'));
}

// The letter of "X:\..." and of an administrative share "\\host\X$\...".
char letter_of(const std::string& path) {
    // Clearing bit 0x20 turns c into C, so the maps must be keyed by capitals.
    if (path.size() >= 2 && path[1] == ':' && platform::is_ascii_letter(path[0])) {
        return static_cast<char>(path[0] & ~0x20);
    }
    const std::size_t share = path.starts_with("\\\\") ? path.find('\\', 2) : std::string::npos;
    // In \\host\c$ the separator found is at index 6, the letter at 7 and the dollar at 8, hence
    // at least 9 characters.
    if (share != std::string::npos && path.size() >= share + 3 && path[share + 2] == '$' &&
        platform::is_ascii_letter(path[share + 1])) {
        return static_cast<char>(path[share + 1] & ~0x20);
    }
    return 0;
}

} // namespace

std::string FakePathFacts::absolute_path(const std::string& path) {
    return platform::windows_full_path(path, current);
}

std::optional<std::string> FakePathFacts::real_path(const std::string& path) {
    examined.push_back("real " + path);
    if (real_path_fails) {
        return std::nullopt;
    }
    std::string resolved = absolute_path(path);
    // A link may lead to another link, so the scan starts over after each rewrite. Eight rewrites
    // are the limit, which ends a cycle with the path reached so far instead of a failure.
    for (int hops = 0; hops < 8; ++hops) {
        bool changed = false;
        for (const auto& [from, to] : links) {
            if (begins_at_separator(resolved, from)) {
                resolved = platform::windows_full_path(to + "\\" + resolved.substr(from.size()), current);
                changed = true;
                break;
            }
        }
        if (!changed) {
            break;
        }
    }
    return resolved;
}

unsigned FakePathFacts::drive_type(const std::string& root) {
    const auto found = types.find(letter_of(root));
    return found == types.end() ? 1 : found->second;
}

std::optional<std::string> FakePathFacts::network_connection(const std::string& letter) {
    const auto found = connections.find(letter_of(letter));
    if (found == connections.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::uint64_t> FakePathFacts::volume_id(const std::string& path) {
    examined.push_back("volume " + path);
    for (const auto& gone : missing) {
        if (lower(gone) == lower(path)) {
            return std::nullopt;
        }
    }
    const auto real = real_path(path);
    // real_path adds exactly one entry, even when it fails; taking it off leaves just the volume
    // line.
    examined.pop_back();
    const auto found = volumes.find(letter_of(real.value_or(path)));
    if (found == volumes.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<platform::DiskSet> FakePathFacts::device_disks(const std::string& device_path) {
    const auto found = devices.find(device_path);
    return found == devices.end() ? std::nullopt : std::optional(found->second);
}

std::optional<platform::DiskSet> FakePathFacts::holding_disks(const std::string& path) {
    examined.push_back("disk " + path);
    // The spelling must match the key exactly here; case is not folded as it is for missing paths.
    const auto found = holders.find(path);
    return found == holders.end() ? std::nullopt : std::optional(found->second);
}

} // namespace quillmere::testing
