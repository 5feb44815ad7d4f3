// Reading this process's environment through the wide Win32 calls.
#pragma once

#include <optional>
#include <string>

namespace quillmere::platform::win32 {

// The value of the environment variable `name` as UTF-8; nothing when it is not set or cannot be read.
std::optional<std::string> environment_variable(const std::string& name);

} // namespace quillmere::platform::win32
