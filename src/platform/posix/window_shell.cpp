// There is no taskbar and no title bar of ours on Linux: the window is a Windows program.
#include "platform/window_shell.hpp"

namespace quillmere::platform {

namespace {

class NoTaskbar final : public TaskbarProgress {
public:
    void show(std::uint64_t /*done*/, std::uint64_t /*total*/) override {}
    void show_unknown() override {}
    void clear() override {}
};

} // namespace

std::unique_ptr<TaskbarProgress> taskbar_progress(void* /*window*/) {
    return std::make_unique<NoTaskbar>();
}

void follow_dark_mode(void* /*window*/) {}

} // namespace quillmere::platform
