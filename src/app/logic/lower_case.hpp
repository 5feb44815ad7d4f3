// Lower-casing for the Scan list's filter and sort keys: the Unicode lower-case mapping of each
// character, so that "ÄRGER" and "ärger" match; texts then compare by code point (bytewise UTF-8).
#pragma once

#include <string>
#include <string_view>

namespace quillmere::app {

// The lower-case form of one code point (simple one-to-one mapping); the code point itself when it has
// none.
char32_t lower_code_point(char32_t c);

// `utf8` with every character lower-cased. Bytes that are not valid UTF-8 are kept as they are.
std::string lower_text(std::string_view utf8);
// The same, appended to `out`.
void append_lower_text(std::string_view utf8, std::string& out);

} // namespace quillmere::app
