/*
 * Carries Windows error codes through the standard error types. last_error pairs the thread's code
 * with the one shared category, and throw_last_error wraps that pair in an exception. The category
 * asks the system for a text when a message is wanted, and looks the code up in a table when it is
 * compared with a std::errc value. The code must be fetched before another Windows call on the
 * same thread replaces it.
 */
#include "platform/win32/error.hpp"

#include <memory>
#include <string_view>

#include <windows.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform::win32 {

namespace {

// One row ties one Windows code to one portable condition; several codes may share a condition, as
// the two "not found" codes do.
struct PortableMeaning {
    DWORD code;
    std::errc condition;
};

// The Windows codes whose meaning a caller may test portably.
constexpr PortableMeaning PORTABLE_MEANINGS[] = {
    {ERROR_INVALID_FUNCTION, std::errc::function_not_supported},
    {ERROR_FILE_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_PATH_NOT_FOUND, std::errc::no_such_file_or_directory},
    {ERROR_ACCESS_DENIED, std::errc::permission_denied},
    {ERROR_INVALID_HANDLE, std::errc::bad_file_descriptor},
    {ERROR_NOT_ENOUGH_MEMORY, std::errc::not_enough_memory},
    {ERROR_OUTOFMEMORY, std::errc::not_enough_memory},
    {ERROR_INVALID_DRIVE, std::errc::no_such_device},
    {ERROR_NOT_SAME_DEVICE, std::errc::cross_device_link},
    {ERROR_WRITE_PROTECT, std::errc::read_only_file_system},
    {ERROR_CRC, std::errc::io_error},
    {ERROR_READ_FAULT, std::errc::io_error},
    {ERROR_IO_DEVICE, std::errc::io_error},
    {ERROR_LOCK_VIOLATION, std::errc::no_lock_available},
    {ERROR_HANDLE_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_DISK_FULL, std::errc::no_space_on_device},
    {ERROR_NOT_SUPPORTED, std::errc::not_supported},
    {ERROR_FILE_EXISTS, std::errc::file_exists},
    {ERROR_ALREADY_EXISTS, std::errc::file_exists},
    {ERROR_INVALID_PARAMETER, std::errc::invalid_argument},
    {ERROR_DIR_NOT_EMPTY, std::errc::directory_not_empty},
    {ERROR_FILENAME_EXCED_RANGE, std::errc::filename_too_long},
    {ERROR_DIRECTORY, std::errc::not_a_directory},
    {ERROR_OPERATION_ABORTED, std::errc::operation_canceled},
    {ELEVATION_REQUIRED_ERROR, std::errc::permission_denied},
    {ERROR_PRIVILEGE_NOT_HELD, std::errc::operation_not_permitted},
};

// The system's text ends in a period and a line break ("Access is denied.\r\n"); inside our sentences
// it reads as a clause, so both go. A text of several sentences keeps its inner periods.
std::string as_clause(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // Two dots or more at the end are an ellipsis and stay: "Please wait..." is unchanged.
    if (text.ends_with('.') && !text.ends_with("..")) {
        text.pop_back();
    }
    return text;
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the call expects the address of a pointer, hence the cast,
// and the text it allocates must go back through LocalFree. Inserts such as %1 are left as they
// are because no arguments are passed. An empty result means the system has no text for the code.
std::string system_description(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                              FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    if (length == 0 || buffer == nullptr) {
        return {};
    }
    return as_clause(narrow(std::wstring_view(buffer, length)));
}

class WindowsCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "windows"; }

    // The code travels as an int and is turned back into a DWORD, so -1 without a system text
    // reads "Windows error 4294967295".
    [[nodiscard]] std::string message(int code) const override {
        std::string description = system_description(static_cast<DWORD>(code));
        if (description.empty()) {
            description = "Windows error " + std::to_string(static_cast<DWORD>(code));
        }
        return description;
    }

    [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override {
        for (const auto& meaning : PORTABLE_MEANINGS) {
            if (static_cast<DWORD>(code) == meaning.code) {
                return std::make_error_condition(meaning.condition);
            }
        }
        // A code outside the table stays in this category and so matches no std::errc value.
        return {code, *this};
    }
};

} // namespace

// Categories are compared by address, so every code has to refer to this single object.
const std::error_category& windows_category() noexcept {
    static const WindowsCategory category;
    return category;
}

std::error_code last_error() noexcept {
    // Braces evaluate from left to right, so the code is read before the category is first
    // constructed.
    return {static_cast<int>(::GetLastError()), windows_category()};
}

void throw_last_error(const std::string& what) {
    throw std::system_error(last_error(), what);
}

} // namespace quillmere::platform::win32
