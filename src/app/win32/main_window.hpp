// The one top-level window: the drive bar, the status line, the Info strip and the tabs. It implements
// AppView for the window logic, creates and places the controls, and routes Windows messages to them.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/logic/list_menu.hpp"
#include "app/logic/quillmere_app.hpp"
#include "app/win32/confirm_shred_dialog.hpp"
#include "app/win32/controls.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/preview_dialog.hpp"
#include "app/win32/recover_tab_view.hpp"
#include "app/win32/scan_tab_view.hpp"
#include "app/win32/shred_tab_view.hpp"
#include "app/win32/status_bar.hpp"
#include "platform/window_shell.hpp"

namespace quillmere::app::win32 {

struct WindowOptions {
    std::optional<std::string> fixture_path;
    // The program's own command line, program path first (for the elevated restart).
    std::vector<std::string> argv;
    // Replacements for tests; absent: the real ones.
    std::optional<Operations> operations;
    std::function<bool(const std::string& title, const std::string& text)> ask_yes_no;
    std::function<void(const std::string& title, const std::string& text)> show_error;
    int show_command = SW_SHOWNORMAL;
};

class MainWindow final : public AppView {
public:
    MainWindow() = default;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow() override;

    // Creates the window and the window object. Fails with ScanError when the image file cannot be used
    // (the window is then gone again).
    void create(const WindowOptions& options);

    [[nodiscard]] HWND hwnd() const { return hwnd_; }
    [[nodiscard]] QuillmereApp* app() { return app_.get(); }
    [[nodiscard]] bool alive() const { return hwnd_ != nullptr; }

    // AppView
    void set_status(const std::string& text) override;
    void set_info(const std::string& text) override;
    void set_drive_lines(const std::vector<std::string>& lines, int selected) override;
    void set_scan_button(const std::string& text, bool enabled) override;
    void set_scan_shield(bool shown) override;
    void set_cancel_enabled(bool enabled) override;
    void set_progress(int value) override;
    void set_progress_marquee(bool on) override;
    void set_count_text(const std::string& text) override;
    void set_warnings(const std::vector<std::string>& warnings) override;
    void scan_rows_changed() override;
    [[nodiscard]] std::vector<std::size_t> selected_scan_rows() const override;
    void lock_controls() override;
    void destroy_window() override;
    void pump_events() override;
    void recover_rows_changed() override;
    void show_recover_tab() override;
    void set_destination_text(const std::string& text) override;
    void set_refusal_text(const std::string& text) override;
    void set_recover_start_enabled(bool enabled) override;
    void set_keep_folders_box(bool checked) override { recover_tab_.set_keep_folders(checked); }
    void set_recover_total(const std::string& text) override { recover_tab_.set_total(text); }
    void set_open_folder_enabled(bool enabled) override { recover_tab_.set_open_folder_enabled(enabled); }
    void append_log(std::string_view job, const std::string& line) override;
    void open_preview(const std::string& name) override;
    void show_preview(const Preview& preview) override;
    void shred_rows_changed() override;
    [[nodiscard]] std::vector<std::size_t> selected_shred_rows() const override;
    void set_plan_line(const std::string& text) override;
    void set_refused_lines(const std::string& text) override;
    void set_shred_guidance(const std::string& text) override;
    void set_wipe_box(const std::string& text, bool enabled, bool checked) override;
    void set_shred_button_enabled(bool enabled) override;
    void set_wipe_button(const std::string& caption, bool enabled) override;
    void defer(const std::function<void()>& task) override;

    // Handles the keys that act on the whole window (Tab and Shift+Tab in reading order, Ctrl+Tab and
    // Ctrl+PgDn between tabs, F5, access keys, Enter for the page's default button) before `msg` is
    // dispatched; true when it was handled and must not be dispatched.
    bool translate_message(MSG& msg);

    // The window class's procedure: hands each message to the MainWindow that owns the window.
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls();
    void apply_fonts();
    void layout();
    // Shows a page; with `focus_page` the focus moves to its first field.
    void show_tab(int tab, bool focus_page);
    // Shows the tab `step` places after (negative: before) the current one, wrapping round.
    void step_tab(int step);
    [[nodiscard]] int current_tab() const { return tabs_.selected(); }
    // Every control Tab visits, in reading order: the drive bar, the tab control, the shown page.
    [[nodiscard]] std::vector<HWND> tab_order() const;
    // The button Enter presses: Scan while the focus is in the drive bar, else the shown page's own.
    [[nodiscard]] HWND default_button() const;
    bool handle_window_key(const MSG& msg);
    // The list that `hwnd` is, with its kind; none for any other control.
    [[nodiscard]] VirtualListView* list_at(HWND hwnd, ListKind* kind);
    [[nodiscard]] VirtualListView& list_of(ListKind kind);
    // Gives the three lists their empty hints and double-click.
    void connect_lists();
    // Opens the context menu of `list` at `at` (screen coordinates), or below its focused row when none.
    void open_list_menu(HWND list, std::optional<POINT> at);
    void run_list_command(ListKind kind, ListCommand command);
    // Puts the paths of the selected rows of a list on the clipboard.
    void copy_paths(ListKind kind);
    // Removes the selected rows of the Recover or Shred list from that list.
    void remove_selected(ListKind kind);
    // Every warning of the last scan, in a window whose text can be copied.
    void show_warnings();
    // Space in the Scan or Recover list: the preview of the selected entry.
    bool preview_focused_list();
    Control* control(int id);
    // The modal shred confirmation, which follows the Shred tab's guidance while it is open.
    bool confirm_shred(const std::string& summary, const std::string& guidance);
    // The same dialog for a free-space wipe on its own; its guidance stays as given.
    bool confirm_wipe(const std::string& summary, const std::string& guidance);
    void run_deferred();

    HWND hwnd_ = nullptr;
    // False while a window that failed to start is destroyed: the error box shown next runs a message loop
    // of its own, which a pending quit would close at once.
    bool quits_on_destroy_ = true;
    std::unique_ptr<QuillmereApp> app_;
    unsigned dpi_ = 96;
    double scale_ = 1.0;
    Font font_;
    Font bold_font_;
    Brush face_brush_;
    Brush page_brush_;

    Label drive_label_;
    ComboBox picker_;
    Button refresh_;
    Button scan_;
    Button cancel_;
    ProgressBar progress_;
    std::unique_ptr<platform::TaskbarProgress> taskbar_;
    StatusBar status_;
    RECT info_frame_{};
    Label info_label_;
    Label info_text_;
    TabControl tabs_;
    ScanTabView scan_tab_;
    RecoverTabView recover_tab_;
    ShredTabView shred_tab_;
    Font log_font_;
    ConfirmShredDialog* open_dialog_ = nullptr;
    // The control that had the focus when the window was last deactivated.
    HWND last_focus_ = nullptr;
    std::deque<std::function<void()>> deferred_;
    PreviewDialog preview_;
};

// Registers the window class once per process.
void register_window_class();

// Hands `msg` to the translate_message of the Quillmere window it is meant for, if any: the message
// loops of the program and of the window tests call it before dispatching.
bool translate_window_message(MSG& msg);

} // namespace quillmere::app::win32
