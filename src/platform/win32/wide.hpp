// UTF-8 <-> UTF-16 for the Win32 layer. The rest of the program speaks UTF-8 only; the conversion
// happens here, at the edge of every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform::win32 {

// `utf8` as UTF-16. Invalid UTF-8 throws std::system_error (ERROR_NO_UNICODE_TRANSLATION): a path that
// does not convert exactly must never open some other file.
std::wstring widen(std::string_view utf8);

// `utf16` as UTF-8. A lone surrogate (possible in NTFS names) becomes U+FFFD rather than an error, so
// that a name from the system can always be shown.
std::string narrow(std::wstring_view utf16);

} // namespace quillmere::platform::win32
