// quillmere.exe: the command line, display scaling, the window and its event loop, and the final wait
// for a job worker that is still stopping.
#include <cstdio>

#include "app/logic/command_line.hpp"
#include "app/win32/main_window.hpp"
#include "app/win32/win32_services.hpp"
#include "platform/console.hpp"
#include "quillmere/scan.hpp"

#include <windows.h>

namespace {

// A program started without a console has no standard streams: text for them goes to the null device.
void ensure_standard_streams() {
    const auto missing = [](DWORD which) {
        HANDLE handle = ::GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    if (missing(STD_OUTPUT_HANDLE)) {
        (void)std::freopen("NUL", "w", stdout);
    }
    if (missing(STD_ERROR_HANDLE)) {
        (void)std::freopen("NUL", "w", stderr);
    }
}

} // namespace

int main(int argc, char** argv) {
    using namespace quillmere::app;
    ensure_standard_streams();
    const std::vector<std::string> args = quillmere::platform::utf8_arguments(argc, argv);
    const CommandLine line = parse_command_line({args.begin() + (args.empty() ? 0 : 1), args.end()});
    if (line.exit_code) {
        std::fputs(line.out.c_str(), stdout);
        std::fputs(line.err.c_str(), stderr);
        return *line.exit_code;
    }

    win32::enable_dpi_awareness();
    win32::WindowOptions options;
    options.fixture_path = line.fixture_path;
    options.argv = args;
    win32::MainWindow window;
    try {
        window.create(options);
    } catch (const quillmere::ScanError& error) {
        win32::message_box(nullptr, "Quillmere", error.what(), MB_OK | MB_ICONERROR);
        return EXIT_FAILED;
    }

    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!win32::translate_window_message(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (QuillmereApp* app = window.app()) {
        app->shutdown();
    }
    return EXIT_OK;
}
