// A stand-in for powershell.exe, fsutil.exe and manage-bde.exe in the Windows folder of the tests' Wine
// prefix. It prints a recorded answer the way the real tool would, chosen by its own file name from the
// folder named by QUILLMERE_STANDIN_DIR:
//   <tool>.out, <tool>.err   bytes for standard output and standard error (powershell-direct.* for the
//                            direct query, powershell-fallback.* for the list-and-map query)
//   <tool>.exit              the exit code (decimal)
//   <tool>.mode              "huge": the answer, then 4 MiB more on each stream; "hang": start a child that
//                            holds the pipes, write its process id to <tool>.child, and never end
// and appends one line to <tool>.log; without QUILLMERE_STANDIN_DIR it prints nothing,: its argument count,
// the working folder, then each argument.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::wstring environment(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 4096);
    return length > 0 && length < 4096 ? std::wstring(buffer, length) : std::wstring();
}

std::string read_file(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string narrow(const std::wstring& wide) {
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), out.data(), needed,
                          nullptr, nullptr);
    return out;
}

void write_all(HANDLE handle, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        DWORD wrote = 0;
        if (!::WriteFile(handle, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &wrote, nullptr)) {
            return;
        }
        at += wrote;
    }
}

// The tool's name from the program's own file name: "fsutil" for ...\fsutil.exe.
std::wstring own_name() {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    const auto dot = name.rfind(L'.');
    name = name.substr(0, dot);
    for (wchar_t& c : name) {
        c = static_cast<wchar_t>(::towlower(c));
    }
    return name;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const std::wstring folder = environment(L"QUILLMERE_STANDIN_DIR");
    if (count >= 2 && std::wstring(arguments[1]) == L"--hang-child") {
        ::Sleep(INFINITE);
    }
    if (folder.empty()) {
        return 0; // no recorded answer chosen: a tool that prints nothing
    }
    std::wstring tool = own_name();
    if (tool == L"powershell") {
        const bool direct =
            count > 0 && std::wstring(arguments[count - 1]).find(L"-DriveLetter") != std::wstring::npos;
        tool += direct ? L"-direct" : L"-fallback";
    }
    const std::wstring base = folder + L"\\" + tool;

    wchar_t current[MAX_PATH];
    const DWORD current_length = ::GetCurrentDirectoryW(MAX_PATH, current);
    std::string line = std::to_string(count) + "\t" + narrow(std::wstring(current, current_length));
    for (int i = 1; i < count; ++i) {
        line += "\t" + narrow(arguments[i]);
    }
    std::ofstream(std::filesystem::path(base + L".log"), std::ios::app) << line << "\n";

    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    write_all(out, read_file(base + L".out"));
    write_all(err, read_file(base + L".err"));
    const std::string mode = read_file(base + L".mode");
    if (mode.starts_with("huge")) {
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 64; ++i) {
            write_all(out, block);
            write_all(err, block);
        }
    } else if (mode.starts_with("hang")) {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --hang-child";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        // The child inherits the standard handles, so the pipes stay open as long as it lives.
        if (::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &child)) {
            std::ofstream(std::filesystem::path(base + L".child")) << child.dwProcessId << "\n";
        }
        ::Sleep(INFINITE);
    }
    const std::string exit_code = read_file(base + L".exit");
    return exit_code.empty() ? 0 : std::atoi(exit_code.c_str());
}
