// Named streams in the list. Windows attaches a "Zone.Identifier" stream to every file it downloads; a
// deleted download's would double the list with a few bytes nobody looks for, so it is left out unless
// asked for.
#include <algorithm>

#include "quillmere/scan/layout.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return to_upper_ascii(a) == to_upper_ascii(b);
}

} // namespace

bool is_zone_identifier_stream(const DeletedEntry& entry) {
    if (entry.file_system != FileSystem::ntfs) {
        return false;
    }
    // "mft:{record}:{sequence}:{stream}"
    constexpr std::size_t STREAM_PART = 3;
    if (std::count(entry.ref.begin(), entry.ref.end(), ':') != STREAM_PART) {
        return false; // the common case, a file's main stream: told without splitting its reference
    }
    const auto parts = split_at(entry.ref, ':');
    return parts.size() == STREAM_PART + 1 && same_ignoring_case(parts[STREAM_PART], ZONE_IDENTIFIER_STREAM);
}

void drop_zone_identifiers(ReaderScan& found) {
    const auto kept = std::remove_if(found.entries.begin(), found.entries.end(), is_zone_identifier_stream);
    if (kept == found.entries.end()) {
        return;
    }
    found.entries.erase(kept, found.entries.end());
    found.stats.deleted_found = found.entries.size();
    recount_statuses(found);
}

} // namespace quillmere
