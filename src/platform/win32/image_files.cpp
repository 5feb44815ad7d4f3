// The files of an imaging run on Windows: the image written with large positioned writes and marked
// sparse, and the map replaced through a flushed new file and one rename.
#include "platform/image_files.hpp"

#include <algorithm>
#include <system_error>

#include <windows.h>
#include <winioctl.h>

#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"

namespace quillmere::platform {

namespace {

// The most one WriteFile or ReadFile call moves: its count is a DWORD.
constexpr std::size_t MAX_CALL_BYTES = std::size_t{1} << 30;

// Returns only when all bytes are written. Each call carries its own position, and after a partial
// write both the span and the offset move on by what was taken.
void write_all_at(HANDLE handle, std::uint64_t offset, std::span<const std::byte> bytes,
                  const std::string& what) {
    while (!bytes.empty()) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32U);
        const auto count = static_cast<DWORD>(std::min(bytes.size(), MAX_CALL_BYTES));
        DWORD written = 0;
        if (::WriteFile(handle, bytes.data(), count, &written, &at) == 0) {
            win32::throw_last_error(what);
        }
        // Success without progress would repeat this loop forever, so it is turned into an error.
        if (written == 0) {
            throw std::system_error(std::make_error_code(std::errc::io_error), what);
        }
        bytes = bytes.subspan(written);
        offset += written;
    }
}

// Owns the handle and keeps the path for error messages only.
class Win32ImageFile final : public ImageFile {
public:
    Win32ImageFile(win32::Handle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
        write_all_at(handle_.get(), offset, bytes, path_);
    }

    // Written data may still sit in the system's cache; only after this returns can a caller count
    // on it being on the disk.
    void flush_to_disk() override {
        if (::FlushFileBuffers(handle_.get()) == 0) {
            win32::throw_last_error(path_);
        }
    }

private:
    win32::Handle handle_;
    std::string path_;
};

// Grows the file and never shrinks it: an image of 10 GiB opened with a length of 8 GiB is left
// alone. The sparse mark is set before the growth, so that the new range need not take up disk
// space.
void grow_sparse(HANDLE handle, std::uint64_t length, const std::string& path) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size) == 0) {
        win32::throw_last_error(path);
    }
    if (static_cast<std::uint64_t>(size.QuadPart) >= length) {
        return;
    }
    // Only a hint: a file system without sparse files (FAT32, exFAT) writes the zeros itself.
    DWORD ignored = 0;
    ::DeviceIoControl(handle, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    // SetEndOfFile cuts or extends at the file pointer, so the pointer has to be moved first.
    // Moving it does no harm to later writes, which name their own offsets.
    if (::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) == 0 || ::SetEndOfFile(handle) == 0) {
        win32::throw_last_error(path);
    }
}

} // namespace

// With `create`, an existing file makes the call fail instead of being overwritten; without it,
// the file must already be there. While the image is open, others may read it but not open it for
// writing or deletion.
std::unique_ptr<ImageFile> open_image_file(const std::string& path, std::uint64_t length, bool create) {
    win32::Handle handle(::CreateFileW(win32::callable_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ, nullptr, create ? CREATE_NEW : OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle) {
        win32::throw_last_error(path);
    }
    grow_sparse(handle.get(), length, path);
    return std::make_unique<Win32ImageFile>(std::move(handle), path);
}

// Also true for a folder. Any failure to read the attributes counts as absent.
bool path_exists(const std::string& path) {
    return ::GetFileAttributesW(win32::callable_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string read_small_file(const std::string& path, std::size_t max_bytes) {
    const win32::Handle handle(::CreateFileW(win32::callable_path(path).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        win32::throw_last_error(path);
    }
    std::string text;
    char chunk[4096];
    while (true) {
        DWORD got = 0;
        if (::ReadFile(handle.get(), chunk, sizeof chunk, &got, nullptr) == 0) {
            win32::throw_last_error(path);
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, got);
        // Checked after each chunk, so a huge file is given up early and at most one chunk is held
        // beyond the limit. With a limit of 4096, a file of 4096 bytes passes and one of 4097
        // throws.
        if (text.size() > max_bytes) {
            throw std::system_error(std::make_error_code(std::errc::file_too_large), path);
        }
    }
}

// The old contents stay in place until the rename, so a failure before it leaves them untouched.
// The new file sits beside the target, which keeps the rename within one folder.
void replace_file(const std::string& path, std::string_view contents) {
    const std::string fresh = path + ".new";
    const std::wstring wide_fresh = win32::callable_path(fresh);
    try {
        // CREATE_ALWAYS overwrites a ".new" file left by an interrupted run.
        win32::Handle handle(::CreateFileW(wide_fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) {
            win32::throw_last_error(fresh);
        }
        write_all_at(handle.get(), 0, std::as_bytes(std::span(contents.data(), contents.size())), fresh);
        // Flushed before the rename, so the final name does not come to stand for data that has
        // not reached the disk.
        if (::FlushFileBuffers(handle.get()) == 0) {
            win32::throw_last_error(fresh);
        }
        // The file was opened without sharing, so the rename would fail while this handle is open.
        handle.reset();
        if (::MoveFileExW(wide_fresh.c_str(), win32::callable_path(path).c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
            win32::throw_last_error(path);
        }
    } catch (...) {
        ::DeleteFileW(wide_fresh.c_str());
        // Unwinding has closed the handle by now, which lets the deletion work. The exception
        // already carries its code, so the deletion cannot change what is reported.
        throw;
    }
}

} // namespace quillmere::platform
