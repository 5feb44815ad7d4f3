/*
 * Turns recovery results and entry lists into the short texts of the Recover tab, and written
 * paths into the items to select in a file manager. The functions keep no state and work only on
 * their arguments. Paths are handled as plain text, with both slashes accepted as separators, and
 * the disk is not consulted.
 */
#include "app/logic/recover_texts.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"

namespace quillmere::app {

namespace {

constexpr std::string_view SEPARATORS = "\\/";

// The message without its outcome word and colon, which the cell says in its own words.
std::string_view reason_of(const RecoverResult& result) {
    // The returned view points into `result.message`, so it must not outlive the result. A message
    // without the prefix comes back whole.
    std::string_view message = result.message;
    const std::string prefix = std::string(to_text(result.outcome)) + ": ";
    if (message.starts_with(prefix)) {
        message.remove_prefix(prefix.size());
    }
    return message;
}

bool is_separator(char c) {
    return SEPARATORS.find(c) != std::string_view::npos;
}

// Windows compares paths without regard to case; ASCII is enough for the folder the user typed.
bool same_ascii_folding(std::string_view a, std::string_view b) {
    // The form with both end iterators returns false for texts of different length.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

} // namespace

std::string outcome_cell(const RecoverResult& result) {
    switch (result.outcome) {
    case RecoverOutcome::complete:
        return "recovered";
    case RecoverOutcome::best_effort:
        return "partly: " + std::string(reason_of(result));
    case RecoverOutcome::failed:
        break;
    }
    return "failed: " + std::string(reason_of(result));
}

std::string recover_total_text(const std::vector<DeletedEntry>& entries) {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    for (const DeletedEntry& entry : entries) {
        if (!entry.is_dir) {
            ++files;
            // Sizes come from the volume: a damaged one cannot make the total wrap around.
            bytes = entry.size_bytes > UINT64_MAX - bytes ? UINT64_MAX : bytes + entry.size_bytes;
        }
    }
    // A list of nothing but folders also gives the empty text.
    if (files == 0) {
        return {};
    }
    return std::to_string(files) + (files == 1 ? " file, " : " files, ") + human_size(bytes) + " in all";
}

std::vector<std::string> items_to_select(const std::string& folder, const std::vector<std::string>& files) {
    std::string base = folder;
    // "D:\" becomes "D:", so that the character at base.size() in a file path below it is the
    // separator.
    while (!base.empty() && is_separator(base.back())) {
        base.pop_back();
    }
    std::vector<std::string> items;
    for (const std::string& file : files) {
        // The length test comes first, as it keeps the index in range. The separator test rejects
        // siblings: for the base "D:\out", "D:\outer\a.txt" matches the first 6 characters but has
        // "e" next.
        if (file.size() <= base.size() + 1 ||
            !same_ascii_folding(std::string_view(file).substr(0, base.size()), base) ||
            !is_separator(file[base.size()])) {
            continue;
        }
        // Takes the first path part below the base, skipping doubled separators. From
        // "D:\out\docs\a.txt" and "D:\out\docs\b.txt" comes "D:\out\docs" both times, which is
        // listed once.
        const auto first = std::find_if_not(file.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                            file.end(), is_separator);
        const auto end = std::find_if(first, file.end(), is_separator);
        if (first == end) {
            continue;
        }
        std::string item = base + SEPARATORS.front() + std::string(first, end);
        if (std::find(items.begin(), items.end(), item) == items.end()) {
            items.push_back(std::move(item));
        }
    }
    return items;
}

} // namespace quillmere::app
