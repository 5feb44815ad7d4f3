// Formatting a long list of entries on two threads while keeping the text in list order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quillmere::cli {

// Appends the text of items [first, end) to `text`.
using FormatItems = std::function<void(std::size_t first, std::size_t end, std::string& text)>;

// Formats items [0, count) in blocks of `block` items and hands each block's text to `write` in list order.
// A list of more than two blocks is formatted on this thread and a helper thread, every other block each;
// `format` must then be safe to call from both at once. A failure of either is raised here.
void format_in_blocks(std::size_t count, std::size_t block, const FormatItems& format,
                      const std::function<void(std::string_view)>& write);

} // namespace quillmere::cli
