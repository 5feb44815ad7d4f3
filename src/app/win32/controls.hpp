// One thin wrapper per kind of standard Windows control: a CreateArgs record with defaults, one create
// call, typed setters over SendMessageW, and events as callback members. The window routes each child's
// notifications back to its wrapper by control id. Child windows belong to their parent window, which
// destroys them with itself.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include <commctrl.h>

namespace quillmere::app::win32 {

struct CreateArgs {
    HWND parent = nullptr;
    int id = 0;
    std::string text;
    DWORD style = 0;
    DWORD ex_style = 0;
    HFONT font = nullptr;
};

class Control {
public:
    Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;
    virtual ~Control() = default;

    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    [[nodiscard]] int id() const { return id_; }
    void set_text(std::string_view utf8);
    [[nodiscard]] std::string text() const;
    void set_enabled(bool enabled);
    void set_visible(bool visible);
    void set_font(HFONT font);
    void move(int x, int y, int width, int height);

    // A WM_COMMAND notification from this control.
    virtual void on_command(WORD /*code*/) {}
    // A WM_NOTIFY notification from this control; the answer for the window procedure.
    virtual LRESULT on_notify(NMHDR* /*header*/) { return 0; }

protected:
    void create(const wchar_t* window_class, const CreateArgs& args, DWORD base_style);

private:
    HWND hwnd_ = nullptr;
    int id_ = 0;
};

// Registers the class of one of the window's dialogs (the face colour behind it, the arrow cursor) the
// first time it is asked for; fails when Windows refuses it.
void register_dialog_class(const wchar_t* class_name, WNDPROC procedure);

// The control among `controls` whose id is `id`, or nullptr.
Control* control_with_id(int id, std::initializer_list<Control*> controls);

// The width of `text` in the control's font, in pixels.
int text_width(HWND control, const std::wstring& text);
int text_width(HWND control, const std::string& text);

class Label final : public Control {
public:
    // With `access_key`, a '&' in the text underlines the next character, and its key (with Alt) moves the
    // focus to the control created after the label; otherwise the text shows as it is.
    void create(const CreateArgs& args, bool access_key = false);
};

class Button final : public Control {
public:
    void create(const CreateArgs& args);
    void on_command(WORD code) override;
    std::function<void()> on_click;
};

class CheckBox final : public Control {
public:
    void create(const CreateArgs& args);
    [[nodiscard]] bool checked() const;
    void set_checked(bool checked);
    void on_command(WORD code) override;
    std::function<void(bool checked)> on_toggle;
};

class GroupBox final : public Control {
public:
    void create(const CreateArgs& args);
};

class Edit final : public Control {
public:
    void create(const CreateArgs& args);
    void on_command(WORD code) override;
    std::function<void(const std::string& text)> on_change;
};

class ComboBox final : public Control {
public:
    void create(const CreateArgs& args);
    // Replaces the lines and selects `selected` (-1: none, text cleared).
    void set_items(const std::vector<std::string>& lines, int selected);
    [[nodiscard]] int selected() const;
    void on_command(WORD code) override;
    std::function<void(int position)> on_change;
};

class ProgressBar final : public Control {
public:
    void create(const CreateArgs& args, int range);
    void set_position(int position);
    // A marquee shows only that work goes on, for a step whose total is not known.
    void set_marquee(bool on);
};

class TabControl final : public Control {
public:
    void create(const CreateArgs& args, const std::vector<std::string>& tabs);
    [[nodiscard]] int selected() const;
    // The area inside the tab control for the pages, in the parent's coordinates.
    [[nodiscard]] RECT page_area() const;
    LRESULT on_notify(NMHDR* header) override;
    std::function<void(int tab)> on_change;
};

// A report-style list view over a model: the control holds no rows of its own (LVS_OWNERDATA), it asks
// for each visible cell when it draws it.
class VirtualListView final : public Control {
public:
    struct Column {
        std::string heading;
        int width = 100;
        bool right_aligned = false;
    };

    void create(const CreateArgs& args, const std::vector<Column>& columns);
    // Says how many rows the model has now and redraws them; the selection is cleared.
    void reset_rows(std::size_t count);
    void set_row_height(int height);
    void set_column_width(int column, int width);
    [[nodiscard]] int column_width(int column) const;
    // Shows the sort arrow on one column heading.
    void show_sort(int column, bool descending);
    [[nodiscard]] std::vector<std::size_t> selected_rows() const;
    [[nodiscard]] std::size_t row_count() const;
    void select_all();
    // Where a menu opened from the keyboard goes: below the focused row, else the list's top left (screen
    // coordinates).
    [[nodiscard]] POINT menu_point() const;
    LRESULT on_notify(NMHDR* header) override;

    std::function<std::string(std::size_t row, int column)> cell_text;
    std::function<COLORREF(std::size_t row)> row_color;
    std::function<void(int column)> on_column_click;
    // A double-click on a row.
    std::function<void()> on_activate;
    // The sentence an empty list shows in its middle; none when absent or empty.
    std::function<std::string()> empty_hint;

private:
    // The tip for the cell under the mouse: its full text when the column cuts it off.
    void fill_tip(NMLVGETINFOTIPW* tip);
    void draw_empty_hint(HDC dc);

    HIMAGELIST row_images_ = nullptr;
    std::wstring cell_buffer_;
    int column_count_ = 0;
};

} // namespace quillmere::app::win32
