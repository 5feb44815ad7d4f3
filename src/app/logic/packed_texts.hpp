// Many short texts, lower-cased and stored one after another in one buffer: the Scan list's keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::app {

// Texts stored one after another in one buffer: a million keys cost a few allocations, not a million.
class PackedTexts {
public:
    void reserve(std::size_t count, std::size_t bytes);
    // Appends the lower-cased form of `text`.
    void push_lower(std::string_view text);
    // Appends every text of `other`, in order.
    void append(const PackedTexts& other);
    [[nodiscard]] std::string_view operator[](std::size_t i) const {
        return std::string_view(chars_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    [[nodiscard]] std::size_t size() const { return starts_.size() - 1; }
    // The texts in which `needle` occurs, marked in `found` (one flag per text); searches the buffer as
    // one text, so that a rare needle costs one pass over the bytes rather than one search per text.
    void mark_containing(std::string_view needle, std::vector<char>& found) const;

private:
    std::string chars_;
    std::vector<std::size_t> starts_{0};
};

} // namespace quillmere::app
