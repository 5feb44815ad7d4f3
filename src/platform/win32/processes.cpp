// The system facts the disk queries need, and the runner of the system's command-line tools: started by
// full path without a shell or a window, read through pipes on two threads so that neither stream can
// fill up and stall the tool, and ended together with every process it started once its time is up.
#include "platform/processes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <shlobj.h>

#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/win32/environment.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

using win32::Handle;

// GetSystemWindowsDirectoryW is asked with the classic path length.
constexpr UINT WINDOWS_DIRECTORY_BUFFER = 260;
constexpr DWORD PIPE_READ_CHUNK = 64 * 1024;

DWORD attributes_of(const std::string& path) {
    try {
        return ::GetFileAttributesW(win32::widen(path).c_str());
    } catch (const std::exception&) {
        return INVALID_FILE_ATTRIBUTES;
    }
}

// Reads one pipe to its end, keeping at most MAX_TOOL_OUTPUT bytes.
void drain(HANDLE pipe, std::string& into) {
    std::array<char, PIPE_READ_CHUNK> buffer{};
    for (;;) {
        DWORD got = 0;
        if (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) == FALSE ||
            got == 0) {
            return; // ERROR_BROKEN_PIPE: every writer has closed its end
        }
        const std::size_t room = MAX_TOOL_OUTPUT - std::min(MAX_TOOL_OUTPUT, into.size());
        into.append(buffer.data(), std::min<std::size_t>(room, got));
    }
}

// One pipe whose write end the tool inherits and whose read end stays here.
struct Pipe {
    Handle read;
    Handle write;

    bool open() {
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (::CreatePipe(&read_end, &write_end, &inherit, 0) == FALSE) {
            return false;
        }
        read.reset(read_end);
        write.reset(write_end);
        return ::SetHandleInformation(read.get(), HANDLE_FLAG_INHERIT, 0) != FALSE;
    }
};

// The attribute list that restricts inheritance to the tool's own three handles, so that pipes of tools
// started at the same time on other threads never leak into this one (and keep its pipes open).
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || ::InitializeProcThreadAttributeList(list_, 1, 0, &size) == FALSE) {
            list_ = nullptr;
            return;
        }
        if (::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                        handles_.size() * sizeof(HANDLE), nullptr, nullptr) == FALSE) {
            ::DeleteProcThreadAttributeList(list_);
            list_ = nullptr;
        }
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    ~InheritOnly() {
        if (list_ != nullptr) {
            ::DeleteProcThreadAttributeList(list_);
        }
    }

    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<std::byte> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// A job whose processes all end when it is closed: the tool and whatever it started.
Handle killing_job() {
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
        return {};
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ==
        FALSE) {
        return {};
    }
    return job;
}

DWORD wait_milliseconds(double seconds) {
    if (!(seconds > 0.0)) {
        return 0;
    }
    const double milliseconds = std::ceil(seconds * 1000.0);
    return milliseconds >= static_cast<double>(INFINITE - 1) ? INFINITE - 1
                                                             : static_cast<DWORD>(milliseconds);
}

std::optional<ProcessOutput> run_tool(const std::wstring& program, std::wstring command_line,
                                      const std::wstring& folder, double timeout_seconds) {
    Pipe out;
    Pipe err;
    if (!out.open() || !err.open()) {
        return std::nullopt;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr));
    if (!null_input) {
        return std::nullopt;
    }
    Handle job = killing_job();
    if (!job) {
        return std::nullopt;
    }
    const InheritOnly inherited({null_input.get(), out.write.get(), err.write.get()});

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
    if (inherited.get() != nullptr) {
        startup.lpAttributeList = inherited.get();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    PROCESS_INFORMATION started{};
    // The program is named by its full path, so the system never searches for it; the command line is
    // only what the tool reads as its arguments.
    if (::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                         folder.c_str(), &startup.StartupInfo, &started) == FALSE) {
        return std::nullopt;
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Started suspended, so that it is in the job before it can start anything of its own.
    if (::AssignProcessToJobObject(job.get(), process.get()) == FALSE) {
        ::TerminateProcess(process.get(), 1);
        return std::nullopt;
    }
    // Only the tool holds the write ends now: the pipes end when the tool and its children have ended.
    out.write.reset();
    err.write.reset();
    null_input.reset();

    ProcessOutput output;
    std::jthread out_reader;
    std::jthread err_reader;
    try {
        out_reader = std::jthread(drain, out.read.get(), std::ref(output.out));
        err_reader = std::jthread(drain, err.read.get(), std::ref(output.err));
    } catch (...) {
        ::TerminateJobObject(job.get(), 1); // lets a reader that did start see its pipe end
        throw;
    }
    ::ResumeThread(thread.get());

    const DWORD waited = ::WaitForSingleObject(process.get(), wait_milliseconds(timeout_seconds));
    const bool finished = waited == WAIT_OBJECT_0;
    DWORD exit_code = 1;
    const bool have_code = finished && ::GetExitCodeProcess(process.get(), &exit_code) != FALSE;
    // Whatever is still running (a late tool, or children a finished tool left behind holding the pipes)
    // ends here, which also ends both pipes for the readers.
    ::TerminateJobObject(job.get(), 1);
    out_reader.join();
    err_reader.join();
    if (!finished || !have_code) {
        return std::nullopt;
    }
    output.exit_code = exit_code;
    return output;
}

class Win32Tools final : public SystemTools {
public:
    std::string windows_directory() override {
        std::wstring folder(WINDOWS_DIRECTORY_BUFFER, L'\0');
        const UINT length = ::GetSystemWindowsDirectoryW(folder.data(), WINDOWS_DIRECTORY_BUFFER);
        if (length == 0 || length >= WINDOWS_DIRECTORY_BUFFER) {
            return {};
        }
        folder.resize(length);
        return win32::narrow(folder);
    }

    std::optional<std::string> environment(const std::string& name) override {
        return win32::environment_variable(name);
    }

    bool is_directory(const std::string& path) override {
        const DWORD attributes = attributes_of(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool is_file(const std::string& path) override {
        const DWORD attributes = attributes_of(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    std::string absolute_path(const std::string& path) override { return platform::absolute_path(path); }

    unsigned drive_type(const std::string& root) override {
        try {
            return ::GetDriveTypeW(win32::widen(root).c_str());
        } catch (const std::exception&) {
            return 0;
        }
    }

    bool is_elevated() override { return system_elevation().is_user_an_admin(); }

    std::optional<std::string> decode_oem(std::string_view bytes) override {
        if (bytes.empty()) {
            return std::string();
        }
        if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
            return std::nullopt;
        }
        const int size = static_cast<int>(bytes.size());
        // Without MB_ERR_INVALID_CHARS, bytes the code page does not map become its replacement.
        const int needed = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
        if (needed <= 0) {
            return std::nullopt;
        }
        std::wstring wide(static_cast<std::size_t>(needed), L'\0');
        if (::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, wide.data(), needed) != needed) {
            return std::nullopt;
        }
        return win32::narrow(wide);
    }

    std::optional<ProcessOutput> run(const std::string& program, const std::string& command_line,
                                     const std::string& folder, double timeout_seconds) override {
        try {
            const std::wstring wide_program = win32::widen(program);
            // Only a full path with a drive letter is ever started: a bare name would be searched for.
            if (wide_program.size() < 3 || wide_program[1] != L':' ||
                (wide_program[2] != L'\\' && wide_program[2] != L'/')) {
                return std::nullopt;
            }
            return run_tool(wide_program, win32::widen(command_line), win32::widen(folder), timeout_seconds);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

} // namespace

SystemTools& system_tools() {
    static Win32Tools tools;
    return tools;
}

} // namespace quillmere::platform
