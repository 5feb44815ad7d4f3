// Ordinary files, volume image files and device paths, read-only, over wide-character paths.
#include "platform/files.hpp"

#include <system_error>

#include <windows.h>

#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/sector_reads.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

// A failed query counts as "not a directory".
bool is_directory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The constructor either leaves an open file with a known length or throws. It also decides
// between plain file and device, and that choice steers every later read.
class Win32ReadOnlyFile final : public ReadOnlyFile {
public:
    explicit Win32ReadOnlyFile(const std::string& path) : path_(path) {
        const std::wstring wide = win32::callable_path(path);
        // Others may go on reading, writing and even deleting the file: an image that is being
        // copied can still be scanned, and nothing here ever writes.
        handle_.reset(::CreateFileW(wide.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_) {
            const std::error_code error = win32::last_error();
            // CreateFileW refuses a folder with "access denied" when opened this way, so that code
            // is checked further to give the clearer error. The code was saved first, since the
            // attribute query can overwrite the last error.
            if (error.value() == ERROR_ACCESS_DENIED && is_directory(wide)) {
                throw std::system_error(std::make_error_code(std::errc::is_a_directory), path);
            }
            throw std::system_error(error, path);
        }
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(handle_.get(), &size) != 0 && size.QuadPart >= 0) {
            length_ = static_cast<std::uint64_t>(size.QuadPart);
            return;
        }
        // A device path: its length comes from the device, and it reads whole sectors only.
        const std::error_code size_error = win32::last_error();
        // The size error was saved before this query, which can set its own; if both fail, the
        // first one is reported.
        const auto device = win32::device_length(handle_.get());
        if (!device) {
            throw std::system_error(size_error, path);
        }
        length_ = *device;
        is_device_ = true;
    }

    std::size_t read(std::uint64_t offset, std::span<std::byte> out) override {
        // A plain file accepts any offset and length, so it needs no detour through whole sectors.
        if (!is_device_) {
            return win32::read_at(handle_.get(), offset, out, path_);
        }
        return read_device(offset, out);
    }

    // Measured once at opening; a file that grows afterwards keeps reporting the old length.
    [[nodiscard]] std::uint64_t length() const noexcept override { return length_; }

private:
    // Passes the positioned read in as a callback, so a failed sector read still names this path.
    // The known length goes along with it.
    std::size_t read_device(std::uint64_t offset, std::span<std::byte> out) {
        const win32::PositionedRead whole_sectors = [this](std::uint64_t start, std::span<std::byte> span) {
            return win32::read_at(handle_.get(), start, span, path_);
        };
        return win32::read_in_whole_sectors(whole_sectors, offset, out, length_);
    }

    std::string path_;
    win32::Handle handle_;
    std::uint64_t length_ = 0;
    bool is_device_ = false;
};

} // namespace

std::unique_ptr<ReadOnlyFile> open_read_only(const std::string& path) {
    return std::make_unique<Win32ReadOnlyFile>(path);
}

// Falls back to the path as given when it cannot be converted or completed.
std::string absolute_path(const std::string& path) {
    try {
        const std::wstring full = win32::full_wide_path(path);
        return full.empty() ? path : win32::narrow(full);
    } catch (const std::system_error&) {
        return path;
    }
}

bool drive_root_exists(char letter) {
    if (letter >= 'a' && letter <= 'z') {
        letter = static_cast<char>(letter - 'a' + 'A');
    }
    if (letter < 'A' || letter > 'Z') {
        return false;
    }
    // Letter 'd' becomes 'D' and tests bit 3, the value 8. The bit says that the letter is
    // assigned, not that the drive holds a medium. If the call fails the mask is 0, and every
    // letter reads as absent.
    return (::GetLogicalDrives() & (DWORD{1} << (letter - 'A'))) != 0;
}

} // namespace quillmere::platform
