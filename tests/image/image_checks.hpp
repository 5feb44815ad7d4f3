// Checks of a scan of a fixture image against the image's manifest, shared by the image tests of every
// file system. Each check returns the list of disagreements as sentences, so that one failing test shows
// everything that is wrong with an image at once.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillmere/scan.hpp"
#include "support/manifest.hpp"

namespace quillmere::test {

struct ScannedImage {
    ImageVolume image;
    ScanResult result;
    std::vector<ManifestRow> rows;
    std::vector<std::string> expected_warnings; // from IMAGE.warnings.txt; none for a clean image
};

// Scans `relative` (such as "ntfs/basic.img") from the unpacked fixtures with no erased-entry probe, and
// reads its manifest and expected warnings from the source tree; with `deep`, the ordinary scan is followed
// by the deep scan's pass. Each image is scanned once per program and kind of scan.
const ScannedImage& scanned_fixture(const std::string& relative, bool deep = false);

// IMAGE.notes.tsv of `relative`: path, then the notes a scan must give ("-" in the file for none).
std::map<std::string, std::string> expected_notes(const std::string& relative);

// Deleted rows and scan entries matched by folder, name, folder-or-file and size.
struct Match {
    const ManifestRow* row = nullptr;
    const DeletedEntry* entry = nullptr;
};

// Pairs every deleted manifest row with the entry that lists it; `problems` receives every row that is
// missing or listed more than once, every entry that no deleted row explains (naming live files), and
// every field that differs from the manifest (size, folder-or-file, pinned status, file system, ref kind).
// Rows tagged zone-identifier must not be listed: a scan leaves those streams out by default.
std::vector<Match> match_entries(const ScannedImage& scanned, std::vector<std::string>& problems);

// The scan's counters agree with its entries.
std::vector<std::string> count_problems(const ScanResult& result);

// match_entries and count_problems together: what a test of a whole image's listing checks.
std::vector<Match> check_listing(const ScannedImage& scanned, std::vector<std::string>& problems);

// Reads one entry back through read_entry; returns the SHA-256 of the bytes and their number.
struct ReadBack {
    std::string sha256;
    std::uint64_t bytes = 0;
};
ReadBack read_back(const ScannedImage& scanned, const DeletedEntry& entry);

// Reads a matched entry back whole: a sentence when its bytes differ from the manifest's size and SHA-256
// or the read fails, nothing when they agree.
std::optional<std::string> read_back_problem(const ScannedImage& scanned, const Match& match);

// Looks every entry the scan listed up again through locate_entry: each must come back with the same name,
// folder, size, time, reference and kind, and a settled one with the same grade and notes; a grade the scan
// changed because another deleted file claims the same clusters must never be called settled. Returns the
// disagreements and counts the entries that came back unsettled.
std::vector<std::string> locate_problems(const ScannedImage& scanned, std::size_t& unsettled);

// The sentences as an indented list after a failure message's first line.
std::string joined(const std::vector<std::string>& lines);

// The name of a test over one fixture image: "basic" for "basic.img".
std::string image_test_name(const ::testing::TestParamInfo<std::string>& param);

// "\folder\name" of a manifest row or an entry, as a person would write it in a failure message.
std::string shown_path(const std::string& folder, const std::string& name);

} // namespace quillmere::test
