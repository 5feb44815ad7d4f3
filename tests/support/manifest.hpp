// The fixture manifest (tests/fixtures/README.md): one tab-separated row per file or folder that an image
// generator made, and the optional list of warnings a scan of a damaged image must give.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/contracts.hpp"

namespace quillmere::test {

struct ManifestRow {
    std::string path;   // "\docs\a.txt"
    std::string folder; // the folder a scan must report: "\docs", "\" for the root, "\?..." when lost
    std::string name;
    bool is_dir = false;
    bool deleted = false;
    std::uint64_t size = 0;
    std::string sha256;                // lower-case hex; "-" for folders
    std::optional<EntryStatus> status; // absent for live entries and statuses that are not pinned
    std::vector<std::string> tags;

    [[nodiscard]] bool has_tag(std::string_view tag) const;
};

// Reads a manifest; a malformed one throws std::runtime_error naming the file and line.
std::vector<ManifestRow> read_manifest(const std::filesystem::path& path);

// The lines of a text file, or none when the file does not exist.
std::vector<std::string> read_lines_if_present(const std::filesystem::path& path);

} // namespace quillmere::test
