#include "platform/console.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "platform/win32/wide.hpp"

namespace quillmere::platform {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;
UINT console_code_page_before = 0;

// Runs on a thread of its own that Windows starts for the console event.
BOOL WINAPI on_console_event(DWORD event) {
    if ((event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) && interrupt_flag != nullptr) {
        interrupt_flag->store(true);
        return TRUE;
    }
    return FALSE; // closing the console or logging off still ends the program
}

void restore_console_code_page() {
    if (console_code_page_before != 0) {
        ::SetConsoleOutputCP(console_code_page_before);
    }
}

} // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return {argv, argv + argc};
    }
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> owned(wide, &::LocalFree);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(win32::narrow(wide[i]));
    }
    return arguments;
}

bool stderr_is_terminal() noexcept {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool stdin_is_terminal() noexcept {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void on_interrupt_set(std::atomic<bool>& flag) {
    interrupt_flag = &flag;
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

void set_stdout_binary() noexcept {
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

void use_utf8_console() noexcept {
    const UINT before = ::GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8) {
        return; // no console, or already UTF-8
    }
    if (::SetConsoleOutputCP(CP_UTF8) != 0) {
        // The code page belongs to the console window, which outlives the program.
        console_code_page_before = before;
        std::atexit(restore_console_code_page);
    }
}

} // namespace quillmere::platform
