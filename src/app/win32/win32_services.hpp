// The window's services and start-up calls that talk to Windows itself: modal boxes, the drive type,
// the forced exit, the administrator check, display scaling and the program icon.
#pragma once

#include <string>

// The core's headers come before <windows.h>, whose macros would otherwise rewrite their constants.
#include "app/logic/operations.hpp"

#include <windows.h>

namespace quillmere::app::win32 {

// Message boxes owned by `owner`, GetDriveTypeW, and an exit that runs no clean-up.
Services win32_services(HWND owner);

// Asks Windows not to stretch the window as a bitmap on scaled displays, where the manifest has not
// already said so. Failures are ignored.
void enable_dpi_awareness();

// "icon.ico" beside the program, or none.
HICON load_program_icon();

// A modal message box; text and title in UTF-8.
int message_box(HWND owner, const std::string& title, const std::string& text, UINT type);

} // namespace quillmere::app::win32
