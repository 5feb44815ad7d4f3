// The file operations of shredding over kernel32: handles opened without following a final link, asked
// for their identity (GetFileInformationByHandle), attribute tag and final path (GetFinalPathNameByHandleW);
// attributes and length changed through the handle (SetFileInformationByHandle); renames that never
// replace (MoveFileExW without MOVEFILE_REPLACE_EXISTING); fill files made with CREATE_NEW and written
// unbuffered.
#include "platform/shred_files.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

#include <windows.h>
#include <winioctl.h>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "platform/win32/environment.hpp"
#include "platform/win32/error.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD SYMLINK_TAG = 0xA000000C;
constexpr DWORD FINAL_PATH_CHARS = 1024;
// The most one WriteFile is given: it takes a 32-bit count.
constexpr std::size_t MAX_WRITE_BYTES = std::size_t{1} << 30;
constexpr std::size_t FILL_ALIGNMENT = 4096;
// More named streams than any file carries in practice; the listing stops there.
constexpr std::size_t MAX_STREAMS = 65536;

[[noreturn]] void fail(const std::string& what) {
    win32::throw_last_error(what);
}

std::string folder_of(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L"\\/");
    return win32::narrow(slash == std::wstring::npos ? path : path.substr(0, slash));
}

FileKind kind_of(DWORD attributes, DWORD tag) {
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (reparse && tag == SYMLINK_TAG) {
        return FileKind::symlink;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return FileKind::folder;
    }
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        return FileKind::other;
    }
    return FileKind::regular;
}

FileFacts facts_of(HANDLE handle, const std::string& what) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(handle, &info) == 0) {
        fail(what);
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    DWORD reparse_tag = 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) != 0) {
        reparse_tag = tag.ReparseTag;
    }
    FileFacts facts;
    facts.kind = kind_of(info.dwFileAttributes, reparse_tag);
    facts.attributes = info.dwFileAttributes;
    facts.reparse_tag = reparse_tag;
    facts.link_count = info.nNumberOfLinks;
    facts.volume_serial = info.dwVolumeSerialNumber;
    facts.file_id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts.size =
        facts.kind == FileKind::regular ? (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow : 0;
    return facts;
}

// GetFinalPathNameByHandleW as it answers, "" when it gives no answer: two attempts, the second with the
// size the first one asked for.
std::wstring raw_final_path(HANDLE handle) {
    DWORD size = FINAL_PATH_CHARS;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::wstring buffer(size, L'\0');
        const DWORD result = ::GetFinalPathNameByHandleW(handle, buffer.data(), size, 0);
        if (result == 0) {
            return {};
        }
        if (result < size) {
            buffer.resize(result);
            return buffer;
        }
        size = result + 1;
    }
    return {};
}

// The wide form of a path that Windows takes name by name as given: a drive or network path gets the
// "\\?\" prefix, so that a name ending in a dot or a space ("data9.") is not read as another file
// ("data9"). The shredder hands over absolute paths with "." and ".." already applied.
std::wstring exact_path(const std::string& path) {
    std::wstring wide = win32::widen(path);
    std::replace(wide.begin(), wide.end(), L'/', L'\\');
    if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\")) {
        return wide;
    }
    const bool drive_absolute =
        wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\' &&
        ((wide[0] >= L'A' && wide[0] <= L'Z') || (wide[0] >= L'a' && wide[0] <= L'z'));
    if (drive_absolute) {
        return L"\\\\?\\" + wide;
    }
    if (wide.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + wide.substr(2);
    }
    return win32::callable_path(path);
}

// Some name along the path ends in a dot or a space, which Windows' ordinary path handling drops.
bool has_dropped_ending(const std::string& path) {
    for (std::size_t i = 1; i <= path.size(); ++i) {
        const bool name_ends = i == path.size() || path[i] == '\\' || path[i] == '/';
        if (name_ends && (path[i - 1] == '.' || path[i - 1] == ' ')) {
            return true;
        }
    }
    return false;
}

win32::Handle open_handle(const std::string& path, DWORD access, DWORD share, DWORD flags) {
    const std::wstring wide = exact_path(path);
    win32::Handle handle(::CreateFileW(wide.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!handle) {
        fail(path);
    }
    return handle;
}

class Win32OpenFile final : public OpenFile {
public:
    Win32OpenFile(win32::Handle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}

    FileFacts facts() override { return facts_of(handle_.get(), path_); }

    std::string final_path() override { return win32::narrow(raw_final_path(handle_.get())); }

    void set_attributes(std::uint32_t attributes) override {
        FILE_BASIC_INFO basic{}; // zero times: left as they are
        basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
        if (::SetFileInformationByHandle(handle_.get(), FileBasicInfo, &basic, sizeof basic) == 0) {
            fail(path_);
        }
    }

    void write_at(std::uint64_t offset, std::span<const std::byte> bytes) override {
        while (!bytes.empty()) {
            const auto wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE_BYTES));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD written = 0;
            if (::WriteFile(handle_.get(), bytes.data(), wanted, &written, &at) == 0) {
                fail(path_);
            }
            if (written == 0) {
                throw std::system_error(static_cast<int>(ERROR_WRITE_FAULT), win32::windows_category(),
                                        path_);
            }
            offset += written;
            bytes = bytes.subspan(written);
        }
    }

    void flush() override {
        if (::FlushFileBuffers(handle_.get()) == 0) {
            fail(path_);
        }
    }

    void truncate_to_zero() override {
        FILE_END_OF_FILE_INFO end{};
        if (::SetFileInformationByHandle(handle_.get(), FileEndOfFileInfo, &end, sizeof end) != 0) {
            return;
        }
        LARGE_INTEGER start{};
        if (::SetFilePointerEx(handle_.get(), start, nullptr, FILE_BEGIN) == 0 ||
            ::SetEndOfFile(handle_.get()) == 0) {
            fail(path_);
        }
    }

private:
    win32::Handle handle_;
    std::string path_;
};

class Win32FillFile final : public FillFile {
public:
    Win32FillFile(win32::Handle handle, std::string path, std::size_t alignment)
        : handle_(std::move(handle)), path_(std::move(path)), alignment_(alignment) {}

    [[nodiscard]] std::size_t alignment() const override { return alignment_; }

    std::size_t write(std::span<const std::byte> bytes) override {
        const auto wanted = static_cast<DWORD>(std::min(bytes.size(), MAX_WRITE_BYTES));
        DWORD written = 0;
        if (::WriteFile(handle_.get(), bytes.data(), wanted, &written, nullptr) == 0) {
            fail(path_);
        }
        return written;
    }

    void flush() override {
        if (::FlushFileBuffers(handle_.get()) == 0) {
            fail(path_);
        }
    }

private:
    win32::Handle handle_;
    std::string path_;
    std::size_t alignment_;
};

// The sector size of the volume that holds `path`, as unbuffered writes need it; at least 4096 bytes,
// which every block of the wipe is aligned to.
std::size_t fill_alignment(const std::wstring& path) {
    DWORD sectors_per_cluster = 0;
    DWORD bytes_per_sector = 0;
    DWORD free_clusters = 0;
    DWORD clusters = 0;
    std::wstring root = path.substr(0, 3);
    if (::GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                            &clusters) == 0) {
        return FILL_ALIGNMENT;
    }
    return std::max<std::size_t>(FILL_ALIGNMENT, bytes_per_sector);
}

// A function of this program, whose module tells where the program's code was loaded from.
void code_marker() {}

class Win32ShredFiles final : public ShredFileSystem {
public:
    std::string absolute_path(const std::string& path) override { return platform::absolute_path(path); }

    // Real paths are resolved in one place for recovery and shredding alike (junctions, symbolic links,
    // subst drives, short names, and the nearest existing folder of a path whose end is gone).
    // The final path of the object the exact name reaches. When it cannot be opened, the shared resolver
    // answers (it also finds the nearest existing folder of a path whose end is gone), except for a name
    // that it would read as another one.
    std::optional<std::string> real_path(const std::string& path) override {
        const win32::Handle handle(::CreateFileW(exact_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL,
                                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                 nullptr));
        if (handle) {
            const std::wstring final = raw_final_path(handle.get());
            if (final.empty()) {
                return std::nullopt;
            }
            return win32::narrow(final.starts_with(L"\\\\?\\UNC\\") ? L"\\" + final.substr(7)
                                 : final.starts_with(L"\\\\?\\")    ? final.substr(4)
                                                                    : final);
        }
        if (has_dropped_ending(path)) {
            return std::nullopt;
        }
        return system_path_facts().real_path(path);
    }

    FileFacts path_facts(const std::string& path) override {
        const std::wstring wide = exact_path(path);
        win32::Handle handle(
            ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (handle) {
            return facts_of(handle.get(), path);
        }
        const std::error_code open_error = win32::last_error();
        // Some system files cannot be opened even for their attributes; the folder entry still tells.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (open_error == std::errc::no_such_file_or_directory ||
            ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) == 0) {
            throw std::system_error(open_error, path);
        }
        FileFacts facts;
        facts.kind = kind_of(data.dwFileAttributes, 0);
        facts.attributes = data.dwFileAttributes;
        facts.size = facts.kind == FileKind::regular
                         ? (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow
                         : 0;
        return facts;
    }

    bool is_folder(const std::string& path) override {
        try {
            const DWORD attributes = ::GetFileAttributesW(exact_path(path).c_str());
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        } catch (const std::system_error&) {
            return false;
        }
    }

    unsigned drive_type(const std::string& root) override {
        return ::GetDriveTypeW(win32::widen(root).c_str());
    }

    std::optional<std::string> environment(const std::string& name) override {
        return win32::environment_variable(name);
    }

    std::vector<std::string> program_folders() override {
        std::vector<std::string> folders;
        HMODULE code = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                 GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             reinterpret_cast<LPCWSTR>(&code_marker), &code);
        for (HMODULE module : {HMODULE{nullptr}, code}) {
            std::wstring name(32768, L'\0');
            const DWORD length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
            if (length > 0 && length < name.size()) {
                name.resize(length);
                folders.push_back(folder_of(name));
            }
        }
        return folders;
    }

    std::vector<std::string> list_folder(const std::string& folder) override {
        std::wstring pattern = win32::widen(folder);
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
            pattern += L'\\';
        }
        const std::string prefix = win32::narrow(pattern);
        pattern = exact_path(prefix + "*");
        WIN32_FIND_DATAW found{};
        HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
        if (search == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
                return {};
            }
            fail(folder);
        }
        std::vector<std::string> entries;
        do {
            const std::wstring_view name = found.cFileName;
            if (name != L"." && name != L"..") {
                entries.push_back(prefix + win32::narrow(name));
            }
        } while (::FindNextFileW(search, &found) != 0);
        const DWORD error = ::GetLastError();
        ::FindClose(search);
        if (error != ERROR_NO_MORE_FILES) {
            throw std::system_error(static_cast<int>(error), win32::windows_category(), folder);
        }
        return entries;
    }

    std::vector<StreamFacts> list_streams(const std::string& path) override {
        WIN32_FIND_STREAM_DATA found{};
        HANDLE search = ::FindFirstStreamW(exact_path(path).c_str(), FindStreamInfoStandard, &found, 0);
        if (search == INVALID_HANDLE_VALUE) {
            // A file system without streams (FAT32, exFAT) answers that there is nothing to list.
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF || error == ERROR_INVALID_PARAMETER ||
                error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
                error == ERROR_CALL_NOT_IMPLEMENTED) {
                return {};
            }
            throw std::system_error(static_cast<int>(error), win32::windows_category(), path);
        }
        std::vector<StreamFacts> streams;
        bool ended = false;
        for (std::size_t count = 0; count < MAX_STREAMS && !ended; ++count) {
            // Each name comes as ":name:$DATA"; the main data is "::$DATA".
            const std::wstring_view full = found.cStreamName;
            constexpr std::wstring_view DATA_SUFFIX = L":$DATA";
            if (full.size() > 1 + DATA_SUFFIX.size() && full.front() == L':' && full.ends_with(DATA_SUFFIX)) {
                streams.push_back({.name = win32::narrow(
                                       std::wstring(full.substr(1, full.size() - 1 - DATA_SUFFIX.size()))),
                                   .size = static_cast<std::uint64_t>(found.StreamSize.QuadPart)});
            }
            ended = ::FindNextStreamW(search, &found) == 0;
        }
        const DWORD error = ::GetLastError();
        ::FindClose(search);
        if (!ended) {
            throw std::runtime_error("it has more than " + std::to_string(MAX_STREAMS) + " named streams");
        }
        if (error != ERROR_HANDLE_EOF) {
            throw std::system_error(static_cast<int>(error), win32::windows_category(), path);
        }
        return streams;
    }

    std::unique_ptr<OpenFile> open_existing(const std::string& path, Access access) override {
        // The overwrite handle shares nothing: no other program reads or writes the file while its bytes
        // are replaced. The attribute handle shares everything and takes no data access, so the two can
        // be open together.
        win32::Handle handle =
            access == Access::overwrite
                ? open_handle(path, GENERIC_READ | GENERIC_WRITE, 0, FILE_FLAG_OPEN_REPARSE_POINT)
                : open_handle(path, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, SHARE_ALL,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        return std::make_unique<Win32OpenFile>(std::move(handle), path);
    }

    void rename_no_replace(const std::string& from, const std::string& to) override {
        if (::MoveFileExW(exact_path(from).c_str(), exact_path(to).c_str(), 0) == 0) {
            fail(from);
        }
    }

    void delete_file(const std::string& path) override {
        if (::DeleteFileW(exact_path(path).c_str()) == 0) {
            fail(path);
        }
    }

    void remove_folder(const std::string& path) override {
        if (::RemoveDirectoryW(exact_path(path).c_str()) == 0) {
            fail(path);
        }
    }

    void create_folder(const std::string& path) override {
        if (::CreateDirectoryW(exact_path(path).c_str(), nullptr) == 0) {
            fail(path);
        }
    }

    std::unique_ptr<FillFile> create_fill_file(const std::string& path) override {
        const std::wstring wide = win32::widen(path);
        win32::Handle handle(::CreateFileW(exact_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING, nullptr));
        if (!handle) {
            fail(path);
        }
        return std::make_unique<Win32FillFile>(std::move(handle), path, fill_alignment(wide));
    }

    void create_small_file(const std::string& path, std::span<const std::byte> bytes) override {
        const std::wstring wide = exact_path(path);
        std::error_code error;
        {
            const win32::Handle handle(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                     FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!handle) {
                fail(path);
            }
            // Flushed before it is closed: a small file's bytes live in its file record, and a file deleted
            // while they are still cached would never put them there.
            DWORD written = 0;
            if (::WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                            nullptr) == 0 ||
                ::FlushFileBuffers(handle.get()) == 0) {
                error = win32::last_error();
            } else if (written != bytes.size()) {
                error = std::make_error_code(std::errc::no_space_on_device);
            }
        }
        if (error) {
            ::DeleteFileW(wide.c_str());
            throw std::system_error(error, path);
        }
    }

    std::optional<FileTableFacts> file_table(const std::string& root) override {
        std::array<wchar_t, MAX_PATH + 1> name{};
        if (::GetVolumeInformationW(win32::widen(root).c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                    name.data(), static_cast<DWORD>(name.size())) == 0) {
            return std::nullopt;
        }
        FileTableFacts facts{.file_system = win32::narrow(name.data()), .record_bytes = 0};
        // A query on the volume itself that needs no access rights; not every system answers it.
        const std::wstring volume = L"\\\\.\\" + win32::widen(root.substr(0, 2));
        const win32::Handle handle(
            ::CreateFileW(volume.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING, 0, nullptr));
        NTFS_VOLUME_DATA_BUFFER data{};
        DWORD returned = 0;
        if (handle && ::DeviceIoControl(handle.get(), FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data,
                                        sizeof data, &returned, nullptr) != 0) {
            facts.record_bytes = data.BytesPerFileRecordSegment;
        }
        return facts;
    }

    std::optional<std::uint64_t> free_bytes(const std::string& root) override {
        ULARGE_INTEGER available{};
        ULARGE_INTEGER total{};
        ULARGE_INTEGER total_free{};
        if (::GetDiskFreeSpaceExW(win32::widen(root).c_str(), &available, &total, &total_free) == 0) {
            return std::nullopt;
        }
        return total_free.QuadPart;
    }
};

} // namespace

ShredFileSystem& system_shred_files() {
    static Win32ShredFiles files;
    return files;
}

bool is_access_denied_kind(const std::error_code& error) {
    if (error.category() == win32::windows_category() &&
        (error.value() == ERROR_SHARING_VIOLATION || error.value() == ERROR_LOCK_VIOLATION ||
         error.value() == ERROR_ACCESS_DENIED)) {
        return true;
    }
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::no_lock_available || error == std::errc::device_or_resource_busy ||
           error == std::errc::text_file_busy;
}

bool is_disk_full(const std::error_code& error) {
    return error == std::errc::no_space_on_device;
}

bool is_not_empty(const std::error_code& error) {
    return error == std::errc::directory_not_empty || error == std::errc::file_exists;
}

} // namespace quillmere::platform
