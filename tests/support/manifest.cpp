/*
 * Reads a tab-separated manifest into rows, strictly: the header, the number of cells and the
 * flag, size and status cells are checked, and the first mismatch throws with the path and line
 * number. A separate helper reads plain lines and takes a file it can't open as empty.
 */
#include "support/manifest.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace quillmere::test {

namespace {

constexpr std::array<std::string_view, 9> COLUMNS = {"path", "folder", "name",   "is_dir", "deleted",
                                                     "size", "sha256", "status", "tags"};
// Stands for no value in the status and tags columns; elsewhere it is kept as plain text.
constexpr std::string_view NONE = "-";

// Empty parts are kept, so "a,,b" gives three and an empty text gives one. At the last part `end -
// start` is far too large, and substr cuts it to what is left.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

[[noreturn]] void fail(const std::filesystem::path& path, std::size_t line, const std::string& what) {
    throw std::runtime_error(path.string() + ":" + std::to_string(line) + ": " + what);
}

bool flag(const std::string& cell, const std::filesystem::path& path, std::size_t line) {
    if (cell != "0" && cell != "1") {
        fail(path, line, "expected 0 or 1, found '" + cell + "'");
    }
    return cell == "1";
}

std::optional<EntryStatus> status_word(const std::string& cell, const std::filesystem::path& path,
                                       std::size_t line) {
    if (cell == NONE) {
        return std::nullopt;
    }
    // Compares with to_text, so the accepted spellings are the ones it produces.
    for (EntryStatus status : STATUS_WORDS) {
        if (to_text(status) == cell) {
            return status;
        }
    }
    fail(path, line, "unknown status word '" + cell + "'");
}

std::uint64_t size_cell(const std::string& cell, const std::filesystem::path& path, std::size_t line) {
    // std::stoull alone would accept leading blanks, a sign or trailing text, as in "12x".
    if (cell.empty() || !std::all_of(cell.begin(), cell.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        fail(path, line, "the size '" + cell + "' is not a decimal number");
    }
    return std::stoull(cell);
}

} // namespace

bool ManifestRow::has_tag(std::string_view tag) const {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

std::vector<ManifestRow> read_manifest(const std::filesystem::path& path) {
    // Binary mode leaves line ends alone: a carriage return would stay in the last cell, and the
    // header check would refuse it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open the manifest " + path.string());
    }
    std::string text;
    std::getline(in, text);
    const auto header = split(text, '\t');
    // Compares the length as well as the names. An empty file also ends up here, as a single empty
    // cell.
    if (!std::equal(header.begin(), header.end(), COLUMNS.begin(), COLUMNS.end())) {
        fail(path, 1,
             "the header must name the columns path, folder, name, is_dir, deleted, size, sha256, "
             "status, tags");
    }
    std::vector<ManifestRow> rows;
    std::size_t line = 1;
    while (std::getline(in, text)) {
        ++line;
        const auto cells = split(text, '\t');
        if (cells.size() != COLUMNS.size()) {
            fail(path, line, "expected 9 cells, found " + std::to_string(cells.size()));
        }
        ManifestRow row;
        row.path = cells[0];
        row.folder = cells[1];
        row.name = cells[2];
        row.is_dir = flag(cells[3], path, line);
        row.deleted = flag(cells[4], path, line);
        row.size = size_cell(cells[5], path, line);
        row.sha256 = cells[6];
        row.status = status_word(cells[7], path, line);
        // Without this test, "-" would become a tag of its own.
        if (cells[8] != NONE) {
            row.tags = split(cells[8], ',');
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Blank lines are kept, and so is a carriage return at the end of a line.
std::vector<std::string> read_lines_if_present(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string text;
    while (in && std::getline(in, text)) {
        lines.push_back(text);
    }
    return lines;
}

} // namespace quillmere::test
