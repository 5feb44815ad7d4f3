// Checks that the deep scan's image tests of every file system share: what the pass added to a scan, and
// `scan --deep` then `cat` of each intact entry by its reference on the command line.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/image_checks.hpp"
#include "quillmere/deep.hpp"
#include "support/cli_run.hpp"
#include "support/sha256.hpp"

namespace quillmere::test {

// A test name for an image's path: "fat32_formatted" for "fat32/formatted.img".
inline std::string deep_image_name(const ::testing::TestParamInfo<std::string>& param) {
    std::string name = param.param.substr(0, param.param.find('.'));
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}

// The entries of the deep scan of `relative` that the pass added, as "\folder\name (ref)", and where the
// deep scan's count differs from the ordinary scan's.
inline std::vector<std::string> deep_additions(const std::string& relative) {
    const ScannedImage& deep = scanned_fixture(relative, true);
    const ScannedImage& ordinary = scanned_fixture(relative);
    std::vector<std::string> added;
    for (const DeletedEntry& entry : deep.result.entries) {
        if (deep::is_deep_ref(entry.ref)) {
            added.push_back(shown_path(entry.folder, entry.name) + " (" + entry.ref + ")");
        }
    }
    if (deep.result.entries.size() != ordinary.result.entries.size()) {
        added.push_back(std::to_string(deep.result.entries.size()) + " entries, the ordinary scan " +
                        std::to_string(ordinary.result.entries.size()));
    }
    return added;
}

// `scan --deep` of `relative` lists every matched entry's reference (a plain `scan` none of the kind
// `deep_kind`), and `cat` of each intact file's reference writes the manifest's bytes. Counts the files
// read into `read`.
inline std::vector<std::string> deep_cli_problems(const std::string& relative, const std::string& deep_kind,
                                                  std::size_t& read) {
    std::vector<std::string> problems;
    const std::string image = (std::filesystem::path(QUILLMERE_FIXTURE_IMAGES) / relative).string();
    const auto plain = testing::run_cli({"scan", image, "--format", "csv"});
    if (plain.code != cli::EXIT_OK || plain.out.find(deep_kind) != std::string::npos) {
        problems.push_back("scan without --deep: exit " + std::to_string(plain.code) + ": " + plain.err);
    }
    const auto deep = testing::run_cli({"scan", image, "--deep", "--format", "csv"});
    if (deep.code != cli::EXIT_OK) {
        problems.push_back("scan --deep: exit " + std::to_string(deep.code) + ": " + deep.err);
        return problems;
    }
    std::vector<std::string> ignored;
    for (const auto& [row, entry] : match_entries(scanned_fixture(relative, true), ignored)) {
        if (deep.out.find(entry->ref) == std::string::npos) {
            problems.push_back(row->path + ": scan --deep does not list " + entry->ref);
        }
        if (entry->is_dir || entry->status != EntryStatus::intact) {
            continue;
        }
        const auto cat = testing::run_cli({"cat", image, entry->ref});
        if (cat.code != cli::EXIT_OK || sha256_hex(std::as_bytes(std::span(cat.out))) != row->sha256) {
            problems.push_back(row->path + ": cat " + entry->ref + " gives other bytes: " + cat.err);
        }
        ++read;
    }
    return problems;
}

// What `recover` does when a lookup cannot settle a grade: the ordinary scan of `relative` with the entries
// that all its deep scan's references name added, weighed together. Each must come back with the grade and
// notes the deep scan gave it; one problem per entry that does not.
inline std::vector<std::string> weighed_grade_problems(const std::string& relative) {
    const ScannedImage& image = scanned_fixture(relative, true);
    std::vector<std::string> refs;
    for (const DeletedEntry& entry : image.result.entries) {
        if (deep::is_deep_ref(entry.ref)) {
            refs.push_back(entry.ref);
        }
    }
    if (refs.empty()) {
        return {relative + ": the deep scan found nothing to weigh"};
    }
    const ScanResult weighed = scan_volume(image.image.volume, no_progress, never_cancel, image.image.source,
                                           false, false, false, refs);
    std::vector<std::string> problems;
    for (const DeletedEntry& entry : image.result.entries) {
        const auto again = std::find_if(weighed.entries.begin(), weighed.entries.end(),
                                        [&entry](const DeletedEntry& e) { return e.ref == entry.ref; });
        if (again == weighed.entries.end()) {
            problems.push_back(entry.ref + ": not listed");
        } else if (again->status != entry.status || again->notes != entry.notes) {
            problems.push_back(entry.ref + ": " + std::string(to_text(again->status)) + " (" + again->notes +
                               "), the deep scan said " + std::string(to_text(entry.status)) + " (" +
                               entry.notes + ")");
        }
    }
    if (weighed.entries.size() != image.result.entries.size()) {
        problems.push_back(std::to_string(weighed.entries.size()) + " entries, the deep scan " +
                           std::to_string(image.result.entries.size()));
    }
    return problems;
}

} // namespace quillmere::test
