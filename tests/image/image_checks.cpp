/*
 * Compares scans of fixture images with the manifests that say what the images hold.
 * scanned_fixture loads and scans an image once and keeps the result; match_entries pairs the
 * manifest's deleted rows with the scan's entries, and the other checks build on those pairs or on
 * the entries themselves: counters, bytes read back, lookups by reference. Differences are
 * collected as lines of text instead of being asserted on the spot, so that one does not hide the
 * next. Matches are pointers into the scanned image, which must outlive them.
 */
#include "image/image_checks.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <utility>

#include "support/sha256.hpp"

namespace quillmere::test {

namespace {

const std::filesystem::path IMAGES = QUILLMERE_FIXTURE_IMAGES;
const std::filesystem::path SOURCES = QUILLMERE_FIXTURES;

std::string describe(const DeletedEntry& entry) {
    return shown_path(entry.folder, entry.name) + " (" + entry.ref + ", " + std::to_string(entry.size_bytes) +
           " bytes, " + std::string(to_text(entry.status)) + (entry.notes.empty() ? "" : ": " + entry.notes) +
           ")";
}

// Folders too: every reader reports a folder with size 0, as the manifest does.
bool same_item(const ManifestRow& row, const DeletedEntry& entry) {
    // The size tells apart deleted files that share a folder and a name.
    return row.is_dir == entry.is_dir && row.size == entry.size_bytes;
}

// The reference kind each reader gives its entries.
std::string ref_prefix(FileSystem file_system) {
    switch (file_system) {
    case FileSystem::ntfs:
        return "mft:";
    case FileSystem::fat32:
        return "fat:";
    case FileSystem::exfat:
        return "exfat:";
    // Any other file system has no kind here, so check_fields reports its entries unless their
    // references happen to start with "?" or "deep-?".
    default:
        return "?";
    }
}

void check_fields(const ManifestRow& row, const DeletedEntry& entry, FileSystem volume_file_system,
                  std::vector<std::string>& problems) {
    const std::string where = row.path + ": ";
    // A row without a status leaves the grade unchecked.
    if (row.status && *row.status != entry.status) {
        problems.push_back(where + "listed as " + describe(entry) + ", the manifest says " +
                           std::string(to_text(*row.status)));
    }
    if (entry.file_system != volume_file_system) {
        problems.push_back(where + "listed with file system " + std::string(to_text(entry.file_system)));
    }
    // The deep scan's references name the same kind after their own prefix: "deep-fat:"; NTFS's name the
    // file system, since theirs do not number records in the table: "deep-ntfs:".
    const std::string kind = ref_prefix(volume_file_system);
    const std::string deep_kind = volume_file_system == FileSystem::ntfs ? "deep-ntfs:" : "deep-" + kind;
    if (!entry.ref.starts_with(kind) && !entry.ref.starts_with(deep_kind)) {
        problems.push_back(where + "the reference '" + entry.ref + "' is not of the kind " +
                           ref_prefix(volume_file_system));
    }
}

} // namespace

// The root folder already is a backslash, so no second one is added: "\" and "a.txt" give
// "\a.txt", "\docs" and "a.txt" give "\docs\a.txt".
std::string shown_path(const std::string& folder, const std::string& name) {
    return folder == "\\" ? "\\" + name : folder + "\\" + name;
}

// The returned reference stays valid until the program ends, since nothing is ever removed from
// the cache. Ordinary and deep scans of one image are separate items.
const ScannedImage& scanned_fixture(const std::string& relative, bool deep) {
    static std::map<std::pair<std::string, bool>, std::unique_ptr<ScannedImage>> cache;
    auto& slot = cache[{relative, deep}];
    // The slot is filled only after every step has succeeded; if loading or scanning throws, it
    // stays null and the next call tries again.
    if (!slot) {
        auto scanned = std::make_unique<ScannedImage>();
        scanned->image = fixture_volume((IMAGES / relative).string());
        scanned->rows = read_manifest(SOURCES / (relative + ".manifest.tsv"));
        scanned->expected_warnings = read_lines_if_present(SOURCES / (relative + ".warnings.txt"));
        scanned->result = scan_volume(scanned->image.volume, no_progress, never_cancel, scanned->image.source,
                                      false, false, deep);
        slot = std::move(scanned);
    }
    return *slot;
}

// Maps a path to its expected notes. A missing file gives an empty map, a line without a tab is
// skipped, and of two lines for one path the last counts. A "-" stands for "no notes expected",
// which differs from a path that is not in the map.
std::map<std::string, std::string> expected_notes(const std::string& relative) {
    std::ifstream file(SOURCES / (relative + ".notes.tsv"), std::ios::binary);
    std::map<std::string, std::string> notes;
    std::string line;
    std::getline(file, line); // header
    while (std::getline(file, line)) {
        const auto tab = line.find('\t');
        if (tab != std::string::npos) {
            const std::string note = line.substr(tab + 1);
            notes[line.substr(0, tab)] = note == "-" ? "" : note;
        }
    }
    return notes;
}

// Pairs each deleted row with at most one entry and reports what is left over on either side.
std::vector<Match> match_entries(const ScannedImage& scanned, std::vector<std::string>& problems) {
    using Key = std::pair<std::string, std::string>;
    // A multimap, because one folder may hold several deleted items of the same name.
    std::multimap<Key, const DeletedEntry*> unmatched;
    for (const auto& entry : scanned.result.entries) {
        unmatched.emplace(Key{entry.folder, entry.name}, &entry);
    }
    std::vector<Match> matches;
    for (const auto& row : scanned.rows) {
        // A scan leaves Zone.Identifier streams out unless asked for every stream.
        if (!row.deleted || row.has_tag("zone-identifier")) {
            continue;
        }
        auto [first, last] = unmatched.equal_range(Key{row.folder, row.name});
        // `last` stands for "none found" until an item of the right kind and size turns up.
        auto found = last;
        for (auto it = first; it != last; ++it) {
            if (same_item(row, *it->second)) {
                found = it;
                break;
            }
        }
        // Entries of the right name but the wrong size or kind are quoted in the message. They
        // stay in `unmatched`, so unless a later row takes them they are reported again below.
        if (found == last) {
            std::string seen;
            for (auto it = first; it != last; ++it) {
                seen += (seen.empty() ? " (found instead: " : "; ") + describe(*it->second);
            }
            problems.push_back(row.path + ": deleted " +
                               (row.is_dir ? "folder" : "file of " + std::to_string(row.size) + " bytes") +
                               " is not listed under " + shown_path(row.folder, row.name) +
                               (seen.empty() ? "" : seen + ")"));
            continue;
        }
        // A wrong field adds a problem but does not undo the match, so the entry can still be read
        // back.
        check_fields(row, *found->second, scanned.image.volume.file_system, problems);
        matches.push_back({&row, found->second});
        // Taking the entry out keeps a second row of the same name and size from matching it
        // again: two such rows need two entries.
        unmatched.erase(found);
    }
    for (const auto& [key, entry] : unmatched) {
        std::string what = "lists " + describe(*entry) + ", which the manifest has no deleted entry for";
        // A live row of the same folder and name is pointed out, since the scan may have listed an
        // existing item as deleted.
        for (const auto& row : scanned.rows) {
            if (!row.deleted && row.folder == entry->folder && row.name == entry->name) {
                what += ": it is a live " + std::string(row.is_dir ? "folder" : "file");
            }
        }
        problems.push_back(what);
    }
    return matches;
}

// Counts the statuses again from the entries and compares them with the scan's own counters. A
// cancelled scan is a problem too, as its list may be incomplete.
std::vector<std::string> count_problems(const ScanResult& result) {
    ScanStats counted;
    for (const auto& entry : result.entries) {
        counted.count_status(entry.status);
    }
    const ScanStats& stats = result.stats;
    std::vector<std::string> problems;
    if (stats.deleted_found != result.entries.size()) {
        problems.push_back("deleted_found is " + std::to_string(stats.deleted_found) + " for " +
                           std::to_string(result.entries.size()) + " entries");
    }
    if (stats.intact != counted.intact || stats.partly != counted.partly ||
        stats.overwritten != counted.overwritten || stats.unknown != counted.unknown) {
        problems.push_back("the status counters do not match the entries' statuses");
    }
    if (stats.cancelled) {
        problems.push_back("the scan says it was cancelled");
    }
    return problems;
}

// Runs the matching and the counter checks together; the matches come back even when there are
// problems, for checks of the contents.
std::vector<Match> check_listing(const ScannedImage& scanned, std::vector<std::string>& problems) {
    auto matches = match_entries(scanned, problems);
    for (auto& problem : count_problems(scanned.result)) {
        problems.push_back(std::move(problem));
    }
    return matches;
}

// Hashes chunk by chunk, so the content is never gathered in one buffer. If there are no chunks,
// the result is 0 bytes and the hash of empty input.
ReadBack read_back(const ScannedImage& scanned, const DeletedEntry& entry) {
    auto chunks = read_entry(scanned.image.volume, entry, no_progress, never_cancel, scanned.image.source);
    Sha256 hash;
    ReadBack read;
    while (auto chunk = chunks->next()) {
        hash.update(*chunk);
        read.bytes += chunk->size();
    }
    read.sha256 = hash.hex_digest();
    return read;
}

// Returns nothing when size and hash both agree with the manifest. A standard exception becomes a
// problem text, so one unreadable entry does not stop a loop over the others.
std::optional<std::string> read_back_problem(const ScannedImage& scanned, const Match& match) {
    const ManifestRow& row = *match.row;
    try {
        const ReadBack back = read_back(scanned, *match.entry);
        if (back.bytes != row.size || back.sha256 != row.sha256) {
            return row.path + ": read " + std::to_string(back.bytes) + " bytes with SHA-256 " + back.sha256 +
                   ", the manifest has " + std::to_string(row.size) + " bytes with " + row.sha256;
        }
    } catch (const std::exception& error) {
        return row.path + ": reading " + match.entry->ref + " failed: " + error.what();
    }
    return std::nullopt;
}

// Looks up each listed entry by its reference alone and compares the answer with the scan.
// `unsettled` is set anew to the number of entries found whose grade the lookup left open.
std::vector<std::string> locate_problems(const ScannedImage& scanned, std::size_t& unsettled) {
    // Hides the describe above within this function; this one leads with the reference and leaves
    // out the size.
    const auto describe = [](const DeletedEntry& entry) {
        return entry.ref + " " + shown_path(entry.folder, entry.name) + " [" +
               std::string(to_text(entry.status)) + "] " + entry.notes;
    };
    std::vector<std::string> problems;
    unsettled = 0;
    for (const DeletedEntry& listed : scanned.result.entries) {
        const auto located = locate_entry(scanned.image.volume, listed.ref, scanned.image.source);
        if (!located || !located->entry) {
            problems.push_back(describe(listed) + ": not found from its reference");
            continue;
        }
        const DeletedEntry& found = *located->entry;
        const bool same_place = found.name == listed.name && found.folder == listed.folder &&
                                found.size_bytes == listed.size_bytes && found.modified == listed.modified &&
                                found.ref == listed.ref && found.is_dir == listed.is_dir &&
                                found.file_system == listed.file_system;
        const bool same_grade = found.status == listed.status && found.notes == listed.notes;
        // These notes mark grades that the lookup is expected to leave unsettled.
        const bool swept = listed.notes.find("deleted later") != std::string::npos ||
                           listed.notes.find("deleted too") != std::string::npos;
        // Place and identity must agree in every case, the grade only when the lookup calls it
        // settled. An entry listed as partly and found as intact passes if unsettled and fails if
        // settled; one with the notes above fails whenever it is settled, even with an equal
        // grade.
        if (!same_place || (located->settled && !same_grade) || (swept && located->settled)) {
            problems.push_back(describe(listed) + " came back as " + describe(found) +
                               (located->settled ? " (settled)" : " (not settled)"));
        }
        unsettled += located->settled ? 0 : 1;
    }
    return problems;
}

// Each line brings its own line break in front, so the text can follow a heading directly, and an
// empty list gives an empty string.
std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& line : lines) {
        all += "\n  " + line;
    }
    return all;
}

// Cuts at the first dot of the whole parameter: "formatted.img" gives "formatted", and a name
// without a dot stays whole. Parameters that differ only after that dot would get the same test
// name, which GoogleTest does not accept within one suite.
std::string image_test_name(const ::testing::TestParamInfo<std::string>& param) {
    return param.param.substr(0, param.param.find('.'));
}

} // namespace quillmere::test
