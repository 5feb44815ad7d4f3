// Windows error codes as std::error_code: a category whose message() is the system's own description
// of the code, in UTF-8.
#pragma once

#include <string>
#include <system_error>

namespace quillmere::platform::win32 {

// ERROR_ELEVATION_REQUIRED, which not every SDK's headers name.
inline constexpr int ELEVATION_REQUIRED_ERROR = 740;

// The category of the codes that GetLastError returns. Codes that have a portable meaning compare
// equal to it (ERROR_ACCESS_DENIED == std::errc::permission_denied).
const std::error_category& windows_category() noexcept;

// The calling thread's last Windows error.
std::error_code last_error() noexcept;

// Throws std::system_error with the calling thread's last Windows error; `what` names the object.
[[noreturn]] void throw_last_error(const std::string& what);

} // namespace quillmere::platform::win32
