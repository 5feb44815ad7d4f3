/*
 * Converts text between UTF-8 and UTF-16 with two calls to the Windows converter: the first
 * measures, the second fills a string of exactly that size. Both directions pass explicit lengths,
 * so embedded NULs survive and no terminator is counted.
 */
#include "platform/win32/wide.hpp"

#include <climits>
#include <system_error>

#include <windows.h>

#include "platform/win32/error.hpp"

namespace quillmere::platform::win32 {

namespace {

// The conversion calls take int lengths.
int checked_length(std::size_t length) {
    if (length > static_cast<std::size_t>(INT_MAX)) {
        throw std::system_error(static_cast<int>(ERROR_BUFFER_OVERFLOW), windows_category(),
                                "text too long to convert");
    }
    return static_cast<int>(length);
}

} // namespace

std::wstring widen(std::string_view utf8) {
    // The Windows call fails on a length of 0, so empty text, which is valid, has to leave before
    // it.
    if (utf8.empty()) {
        return {};
    }
    const int length = checked_length(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (needed <= 0) {
        throw_last_error("not valid UTF-8 text");
    }
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), needed) !=
        needed) {
        throw_last_error("not valid UTF-8 text");
    }
    return wide;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    const int length = checked_length(utf16.size());
    // Counts bytes, not UTF-16 units: the single unit U+20AC needs 3, so the input length cannot
    // size the result.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

} // namespace quillmere::platform::win32
