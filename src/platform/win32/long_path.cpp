/*
 * Makes paths absolute and ready for wide Win32 calls. callable_path measures the absolute form
 * that full_wide_path yields, but returns the caller's own path unless the prefix is needed.
 */
#include "platform/win32/long_path.hpp"

#include <string_view>

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform::win32 {

namespace {

// CreateDirectoryW leaves room for an 8.3 name below MAX_PATH.
constexpr std::size_t SHORT_PATH_LIMIT = MAX_PATH - 12;

} // namespace

std::wstring full_wide_path(const std::wstring& path) {
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // Success returns the length without the terminating null that `needed` counted; a larger
    // value means the path grew between the two calls.
    if (length == 0 || length >= needed) {
        return {};
    }
    full.resize(length);
    return full;
}

std::wstring full_wide_path(const std::string& path) {
    return full_wide_path(widen(path));
}

std::wstring callable_path(const std::string& path) {
    constexpr std::wstring_view EXTENDED = L"\\\\?\\";
    constexpr std::wstring_view DEVICE = L"\\\\.\\";
    std::wstring wide = widen(path);
    if (wide.starts_with(EXTENDED) || wide.starts_with(DEVICE)) {
        return wide;
    }
    const std::wstring full = full_wide_path(wide);
    // MAX_PATH is 260, so 247 characters pass unchanged and 248 get a prefix.
    if (full.empty() || full.size() < SHORT_PATH_LIMIT) {
        return wide;
    }
    // "\\server\share\x" drops its first two backslashes and becomes "\\?\UNC\server\share\x".
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return std::wstring(EXTENDED) + full;
}

} // namespace quillmere::platform::win32
