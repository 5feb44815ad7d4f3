// The path facts of recovery from Windows: GetFullPathNameW, GetFinalPathNameByHandleW, GetDriveTypeW,
// WNetGetConnectionW and the volume serial number of an open handle. Nothing here writes.
#include "platform/paths.hpp"

#include <array>
#include <system_error>
#include <vector>

#include <windows.h>

#include <winnetwk.h>

#include "platform/files.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/long_path.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

// The buffer for a remote name, in characters.
constexpr DWORD REMOTE_NAME_CHARS = 1024;

// Opens a file or folder for its metadata only, following links.
win32::Handle open_for_metadata(const std::wstring& path) {
    return win32::Handle(::CreateFileW(path.c_str(), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

// "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
std::wstring plain_form(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        return L"\\" + path.substr(7);
    }
    if (path.starts_with(L"\\\\?\\")) {
        return path.substr(4);
    }
    return path;
}

std::optional<std::wstring> final_path_of(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            return plain_form(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

// The last component and the rest of a full path; empty rest at a root.
std::pair<std::wstring, std::wstring> split_last(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 == path.size()) {
        return {path, {}};
    }
    const std::size_t root_end = slash == 2 && path.size() > 1 && path[1] == L':' ? 3 : slash;
    return {path.substr(0, root_end), path.substr(slash + 1)};
}

class Win32PathFacts final : public PathFacts {
public:
    std::string absolute_path(const std::string& path) override { return platform::absolute_path(path); }

    std::optional<std::string> real_path(const std::string& path) override {
        try {
            std::wstring existing = win32::full_wide_path(path);
            std::wstring rest;
            for (int depth = 0; depth < 256 && !existing.empty(); ++depth) {
                const win32::Handle handle = open_for_metadata(existing);
                if (handle) {
                    auto resolved = final_path_of(handle.get());
                    if (!resolved) {
                        return std::nullopt;
                    }
                    if (!rest.empty()) {
                        if (!resolved->ends_with(L'\\')) {
                            *resolved += L'\\';
                        }
                        *resolved += rest;
                    }
                    return win32::narrow(*resolved);
                }
                auto [parent, last] = split_last(existing);
                if (last.empty() || parent == existing) {
                    return std::nullopt;
                }
                rest = rest.empty() ? last : last + L"\\" + rest;
                existing = parent;
            }
        } catch (const std::system_error&) {
        }
        return std::nullopt;
    }

    unsigned drive_type(const std::string& root) override {
        return ::GetDriveTypeW(win32::widen(root).c_str());
    }

    std::optional<std::string> network_connection(const std::string& letter) override {
        std::array<wchar_t, REMOTE_NAME_CHARS> remote{};
        DWORD size = REMOTE_NAME_CHARS;
        if (::WNetGetConnectionW(win32::widen(letter).c_str(), remote.data(), &size) != NO_ERROR) {
            return std::nullopt;
        }
        return win32::narrow(
            std::wstring_view(remote.data(), std::wstring_view(remote.data(), remote.size()).find(L'\0')));
    }

    std::optional<std::uint64_t> volume_id(const std::string& path) override {
        try {
            const win32::Handle handle = open_for_metadata(win32::callable_path(path));
            BY_HANDLE_FILE_INFORMATION facts{};
            if (!handle || ::GetFileInformationByHandle(handle.get(), &facts) == 0) {
                return std::nullopt;
            }
            return facts.dwVolumeSerialNumber;
        } catch (const std::system_error&) {
            return std::nullopt;
        }
    }

    std::string computer_name() override {
        std::array<wchar_t, 256> name{};
        const DWORD length =
            ::GetEnvironmentVariableW(L"COMPUTERNAME", name.data(), static_cast<DWORD>(name.size()));
        if (length == 0 || length >= name.size()) {
            return {};
        }
        return win32::narrow(std::wstring_view(name.data(), length));
    }

    // Drive letters tell the drives apart on Windows, and the same-drive rule judges a volume by its
    // letter ("\\.\E:"). Any other device path (a whole disk, a volume by its name) stands for a disk
    // that no destination can be proven to lie outside of, since no destination's disk is known here.
    std::optional<DiskSet> device_disks(const std::string& device_path) override {
        if (!device_path.starts_with("\\\\.\\") && !device_path.starts_with("\\\\?\\")) {
            return std::nullopt;
        }
        const std::string_view rest = std::string_view(device_path).substr(4);
        const bool on_letter = rest.size() >= 2 && rest[1] == ':'; // "\\.\E:" or a file "\\?\C:\x.img"
        const bool on_share =
            rest.size() >= 4 && (rest.substr(0, 4) == "UNC\\" || rest.substr(0, 4) == "unc\\");
        if (on_letter || on_share) {
            return std::nullopt;
        }
        return DiskSet{0};
    }
    std::optional<DiskSet> holding_disks(const std::string& /*path*/) override { return std::nullopt; }

    std::string native_path(const std::string& path) override { return path; }
};

} // namespace

PathFacts& system_path_facts() {
    static Win32PathFacts facts;
    return facts;
}

} // namespace quillmere::platform
