/*
 * Keeps `starts_` one entry longer than the number of texts: text i runs from starts_[i] to
 * starts_[i + 1], and the last entry equals the length of `chars_`. push_lower and append extend
 * both together, and mark_containing uses the offsets to trace a match in the joined buffer back
 * to its text.
 */
#include "app/logic/packed_texts.hpp"

#include <algorithm>

#include "app/logic/lower_case.hpp"
#include "platform/bulk_memory.hpp"

namespace quillmere::app {

void PackedTexts::reserve(std::size_t count, std::size_t bytes) {
    platform::reserve_bulk(starts_, count);
    if (bytes > chars_.capacity() && bytes >= platform::BULK_FROM_BYTES) {
        chars_.reserve(std::max(bytes, platform::BULK_BLOCK_BYTES));
        // The advice has to follow the reserve, which may move the buffer to a new address.
        platform::advise_bulk_memory(chars_.data(), chars_.capacity());
        return;
    }
    chars_.reserve(bytes);
}

void PackedTexts::push_lower(std::string_view text) {
    append_lower_text(text, chars_);
    starts_.push_back(chars_.size());
}

void PackedTexts::append(const PackedTexts& other) {
    const std::size_t base = chars_.size();
    reserve(size() + other.size(), base + other.chars_.size());
    chars_ += other.chars_;
    // Skips other's leading 0, since that text starts at this buffer's old end, which is stored
    // already: starts {0, 3, 5} added at base 10 append 13 and 15.
    for (std::size_t i = 1; i < other.starts_.size(); ++i) {
        starts_.push_back(base + other.starts_[i]);
    }
}

void PackedTexts::mark_containing(std::string_view needle, std::vector<char>& found) const {
    const std::string_view all(chars_);
    std::size_t from = 0;
    auto text = starts_.begin();
    while (true) {
        const std::size_t at = all.find(needle, from);
        if (at == std::string_view::npos) {
            return;
        }
        // The text the match begins in; a match that runs on into the next text is not one.
        text = std::upper_bound(text, starts_.end(), at) - 1;
        // Empty texts share their start with the next text; upper_bound passes all equal starts,
        // so this is the text that really holds the byte.
        const auto index = static_cast<std::size_t>(text - starts_.begin());
        if (at + needle.size() <= *(text + 1)) {
            found[index] = 1;
            from = *(text + 1);
        } else {
            // With "ab" and "cab" stored as "abcab", the needle "bc" is found at 1 but ends at 3,
            // past the first text's end at 2, so the search resumes at 2.
            from = at + 1;
        }
    }
}

} // namespace quillmere::app
