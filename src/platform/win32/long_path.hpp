// Wide paths for the Win32 calls of recovery: absolute, and in the extended-length form when they would
// pass the classic length limits.
#pragma once

#include <string>

namespace quillmere::platform::win32 {

// `path` made absolute by GetFullPathNameW; empty when that fails.
std::wstring full_wide_path(const std::wstring& path);
std::wstring full_wide_path(const std::string& path);

// The wide form of `path` to hand to a file call: absolute paths longer than what CreateDirectoryW
// accepts get the "\\?\" (or "\\?\UNC\") prefix; prefixed and short paths stay as they are.
std::wstring callable_path(const std::string& path);

} // namespace quillmere::platform::win32
