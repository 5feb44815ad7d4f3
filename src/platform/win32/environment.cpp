/*
 * Reads one variable in two calls, the first for the buffer size and the second for the value.
 */
#include "platform/win32/environment.hpp"

#include <system_error>

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform::win32 {

std::optional<std::string> environment_variable(const std::string& name) {
    try {
        const std::wstring wide = widen(name);
        const DWORD needed = ::GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
        // A variable set to an empty value still needs 1 character for its terminator, so it gets
        // past this test and returns an empty string.
        if (needed == 0) {
            return std::nullopt;
        }
        std::wstring value(needed, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(wide.c_str(), value.data(), needed);
        if (length >= needed) {
            return std::nullopt; // the variable grew between the two calls
        }
        value.resize(length);
        return narrow(value);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

} // namespace quillmere::platform::win32
