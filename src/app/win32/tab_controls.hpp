// Controls that the Recover and Shred tabs add to the thin wrappers of controls.hpp: radio buttons, the
// read-only log, and the log's monospaced font.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"

namespace quillmere::app::win32 {

class RadioButton final : public Control {
public:
    // `first` starts a new group of buttons.
    void create(const CreateArgs& args, bool first);
    [[nodiscard]] bool checked() const;
    void set_checked(bool checked);
    void on_command(WORD code) override;
    std::function<void()> on_choose;
};

// A read-only, word-wrapped text area with a vertical scroll bar that lines are appended to.
class LogView final : public Control {
public:
    void create(const CreateArgs& args);
    // Adds one line at the end and scrolls it into view.
    void append_line(const std::string& line);
};

// A multi-line label that wraps its text (static controls wrap SS_LEFT text by themselves).
class WrappedLabel final : public Control {
public:
    void create(const CreateArgs& args);
};

// A read-only, word-wrapped text that scrolls when it runs longer than its room: the drives' guidance,
// which can be five sentences while the window is at its smallest.
class ScrollingText final : public Control {
public:
    void create(const CreateArgs& args);
    // Replaces the text; each "\n" becomes the line break an edit control shows.
    void set_lines(std::string_view text);
};

// Consolas 9 at `dpi`.
Font monospace_font(unsigned dpi);

} // namespace quillmere::app::win32
