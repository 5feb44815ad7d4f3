// The file operations of the recovery writer on Windows: exclusive create, write-through flush, and a
// rename that never replaces an existing file.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include <windows.h>

#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"

namespace quillmere::platform {

namespace {

// WriteFile takes a 32-bit count.
constexpr std::size_t MAX_WRITE = std::size_t{1} << 30U;

// FILETIME counts 100-nanosecond steps from 1601-01-01 UTC; this many lie before 1970-01-01.
constexpr std::int64_t FILETIME_STEPS_BEFORE_1970 = 116'444'736'000'000'000;
constexpr std::int64_t FILETIME_STEPS_PER_MICROSECOND = 10;

// A time before 1601 or past what FILETIME holds has no FILETIME: the system's own time stays.
std::optional<FILETIME>
file_time_of(const std::optional<std::chrono::sys_time<std::chrono::microseconds>>& when) {
    if (!when) {
        return std::nullopt;
    }
    const std::int64_t microseconds = when->time_since_epoch().count();
    // Both limits are in microseconds and are checked before the multiplication below, which
    // therefore cannot overflow. The lowest, -11,644,473,600,000,000, maps to step 0; one
    // microsecond after 1970 maps to 116,444,736,000,000,010.
    constexpr std::int64_t lowest = -FILETIME_STEPS_BEFORE_1970 / FILETIME_STEPS_PER_MICROSECOND;
    constexpr std::int64_t highest = (std::numeric_limits<std::int64_t>::max() - FILETIME_STEPS_BEFORE_1970) /
                                     FILETIME_STEPS_PER_MICROSECOND;
    if (microseconds < lowest || microseconds > highest) {
        return std::nullopt;
    }
    const auto steps = static_cast<std::uint64_t>(microseconds * FILETIME_STEPS_PER_MICROSECOND +
                                                  FILETIME_STEPS_BEFORE_1970);
    FILETIME stamp{};
    stamp.dwLowDateTime = static_cast<DWORD>(steps & 0xFFFFFFFFU);
    stamp.dwHighDateTime = static_cast<DWORD>(steps >> 32U);
    return stamp;
}

// May throw std::system_error while the path is converted; exists and is_directory turn that into
// false.
DWORD attributes_of(const std::string& path) {
    return ::GetFileAttributesW(win32::callable_path(path).c_str());
}

// Owns the handle of one output file from create_new until close or destruction. The path serves
// only as the text of the errors thrown here.
class Win32OutputFile final : public OutputFile {
public:
    Win32OutputFile(win32::Handle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    // The allocation size only: the end of file still moves with each write, so a copy that ends short
    // is never padded, and NTFS gives back the unwritten room when the handle is closed.
    void preallocate(std::uint64_t bytes) noexcept override {
        FILE_ALLOCATION_INFO allocation{};
        allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes);
        ::SetFileInformationByHandle(handle_.get(), FileAllocationInfo, &allocation, sizeof allocation);
    }

    void write(std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            // A span of 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB when each write is
            // complete.
            const auto piece = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE));
            DWORD done = 0;
            if (::WriteFile(handle_.get(), bytes.data(), piece, &done, nullptr) == 0) {
                win32::throw_last_error(path_);
            }
            // A write that succeeds without taking a byte would repeat this loop forever, so it
            // ends as a full disk.
            if (done == 0) {
                throw std::system_error(static_cast<int>(ERROR_DISK_FULL), win32::windows_category(), path_);
            }
            // Advances by what was really written, so a partial write continues at its first
            // unwritten byte.
            bytes = bytes.subspan(done);
        }
    }

    void flush_to_disk() override {
        if (::FlushFileBuffers(handle_.get()) == 0) {
            win32::throw_last_error(path_);
        }
    }

    void set_times(const FileTimes& times) override {
        const std::optional<FILETIME> created = file_time_of(times.created);
        const std::optional<FILETIME> modified = file_time_of(times.modified);
        if (!created && !modified) {
            return;
        }
        // A null pointer leaves that time as it is: the last access time in every case, the other
        // two when they have no usable value.
        if (::SetFileTime(handle_.get(), created ? &*created : nullptr, nullptr,
                          modified ? &*modified : nullptr) == 0) {
            win32::throw_last_error(path_);
        }
    }

    void close() override {
        // Ownership is given up before CloseHandle, so the destructor cannot close the same handle
        // again even if this call fails. Closing here lets a failure reach the caller as an
        // exception.
        const HANDLE handle = handle_.release();
        if (handle != INVALID_HANDLE_VALUE && ::CloseHandle(handle) == 0) {
            win32::throw_last_error(path_);
        }
    }

private:
    win32::Handle handle_;
    std::string path_;
};

class Win32OutputFiles final : public OutputFiles {
public:
    // True for files and folders alike. A path whose attributes cannot be read counts as absent,
    // but create_new and rename_no_replace still refuse an existing target by themselves.
    bool exists(const std::string& path) override {
        try {
            return attributes_of(path) != INVALID_FILE_ATTRIBUTES;
        } catch (const std::system_error&) {
            return false;
        }
    }

    bool is_directory(const std::string& path) override {
        try {
            const DWORD attributes = attributes_of(path);
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // Creates missing parents first, by recursion. For "C:\a\b" with neither folder present, the
    // call for "C:\a" finds the parent "C:", stops there and creates "C:\a"; then "C:\a\b"
    // follows.
    void create_folders(const std::string& path) override {
        if (is_directory(path)) {
            return;
        }
        const std::size_t slash = path.find_last_of("\\/");
        if (slash != std::string::npos && slash > 0) {
            const std::string parent = path.substr(0, slash);
            // Stop at a root ("C:" or "\\server\share"), which cannot be made.
            if (parent.size() > 2 &&
                !(parent.starts_with("\\\\") && parent.find('\\', 2) == parent.rfind('\\'))) {
                create_folders(parent);
            }
        }
        if (::CreateDirectoryW(win32::callable_path(path).c_str(), nullptr) == 0) {
            // The error is fetched before is_directory runs, since its own system calls can
            // overwrite the last error.
            const std::error_code error = win32::last_error();
            // A folder that someone else created since the first check is accepted; a file of the
            // same name is still an error.
            if (error.value() != ERROR_ALREADY_EXISTS || !is_directory(path)) {
                throw std::system_error(error, path);
            }
        }
    }

    std::unique_ptr<OutputFile> create_new(const std::string& path) override {
        // CREATE_NEW makes the existence check and the creation one step, so an existing file is
        // never opened or truncated. Share mode 0 keeps other opens out while the handle lives.
        win32::Handle handle(::CreateFileW(win32::callable_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle) {
            win32::throw_last_error(path);
        }
        return std::make_unique<Win32OutputFile>(std::move(handle), path);
    }

    void rename_no_replace(const std::string& from, const std::string& to) override {
        // Without MOVEFILE_REPLACE_EXISTING an existing target makes the call fail, and without
        // MOVEFILE_COPY_ALLOWED so does a file target on another volume. Write-through returns
        // only once the move has reached the disk.
        if (::MoveFileExW(win32::callable_path(from).c_str(), win32::callable_path(to).c_str(),
                          MOVEFILE_WRITE_THROUGH) == 0) {
            win32::throw_last_error(to);
        }
    }

    bool remove_file(const std::string& path) noexcept override {
        try {
            // False covers a missing file, a refused deletion and a failed path conversion;
            // nothing may escape a noexcept function.
            return ::DeleteFileW(win32::callable_path(path).c_str()) != 0;
        } catch (...) {
            return false;
        }
    }

    void random_bytes(std::span<std::byte> out) override { secure_random_bytes(out); }
};

} // namespace

OutputFiles& system_output_files() {
    // Built on first use and shared by all callers; it holds no state, as each open file lives in
    // its own OutputFile.
    static Win32OutputFiles files;
    return files;
}

} // namespace quillmere::platform
