// Controls that the Recover and Shred tabs add to the thin wrappers of controls.hpp (radio buttons, the
// read-only log, the log's monospaced font) and the layout both tabs share.
#pragma once

#include <functional>
#include <span>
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

// Shared by the window's tabs and dialogs: pixels at 96 dpi, colours as 0xRRGGBB.
inline constexpr int TAB_GAP = 6;
inline constexpr int TAB_LIST_ROW_HEIGHT = 22;
inline constexpr unsigned REFUSED_COLOR = 0xc0392b;
inline constexpr unsigned KEPT_COLOR = 0x8a5a00;
inline constexpr unsigned NOTE_GREY = 0x555555;

// Gives a tab's list its row height and column widths (`widths` at 96 dpi) for `scale`, unless
// `applied` says it has them already; then `applied` is `scale`. Done only when the dpi changes, so that
// widths the user dragged are kept.
void rescale_list(VirtualListView& list, double scale, double& applied, std::span<const int> widths);

// The foot of a job tab: its start button and Cancel side by side, a grey note at the right of the same
// row, and the log below them.
struct JobFoot {
    Button& start;
    Button& cancel;
    Label& note;
    LogView& log;
};

// Places `foot` from `y` down to the bottom of `area`: both buttons as wide as `widest_caption` needs, the
// note as wide as its text, and the log in what is left, at least `min_log_height` high.
void place_job_foot(const JobFoot& foot, const RECT& area, int y, double scale,
                    const std::string& widest_caption, int min_log_height);

} // namespace quillmere::app::win32
