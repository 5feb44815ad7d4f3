// What the desktop shell shows of the program's window besides the window itself: progress on the
// program's taskbar button, and a dark title bar when the user chose dark mode. Both are decoration: where
// the system lacks them (Wine, an older Windows, no taskbar) every call quietly does nothing.
#pragma once

#include <cstdint>
#include <memory>

namespace quillmere::platform {

class TaskbarProgress {
public:
    virtual ~TaskbarProgress() = default;
    // `done` of `total` (total above 0).
    virtual void show(std::uint64_t done, std::uint64_t total) = 0;
    // Work goes on, its total not known yet.
    virtual void show_unknown() = 0;
    // No progress on the button.
    virtual void clear() = 0;
};

// The taskbar button of the top-level window `window` (an HWND on Windows).
std::unique_ptr<TaskbarProgress> taskbar_progress(void* window);

// Gives `window` a dark title bar when the user chose dark mode for programs; otherwise, and where the
// system cannot, it stays as it is.
void follow_dark_mode(void* window);

} // namespace quillmere::platform
