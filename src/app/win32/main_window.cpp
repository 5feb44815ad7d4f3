/*
 * Builds the main window and stands between Windows messages and the QuillmereApp object. User
 * actions arrive in window_proc, go through handle to the wrapper with the matching control id,
 * and reach the app through that wrapper's callback; the app answers through the setters, which
 * pass text and states on to the controls and tab pages. The controls are made before the app, so
 * app_ is null for a while and handlers test it first. Sizes derive from dpi_ and scale_, which
 * must be current before fonts are made or layout runs. Work that must wait for the current
 * message is queued by defer and run from a posted message.
 */
#include "app/win32/main_window.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/logic/formatters.hpp"
#include "app/win32/control_ids.hpp"
#include "app/win32/keyboard.hpp"
#include "app/win32/shell_pickers.hpp"
#include "app/win32/win32_services.hpp"
#include "platform/win32/wide.hpp"

#include <windowsx.h>

namespace quillmere::app::win32 {

namespace {

constexpr int MIN_W = 1100;
constexpr int MIN_H = 720;
constexpr int START_W = 1180;
constexpr int START_H = 760;
constexpr int GAP = 6;
constexpr int MARGIN = 10;
constexpr int PICKER_CHARS = 52;
// The width a button's administrator shield takes, at 96 dpi.
constexpr int SHIELD_ROOM = 20;

unsigned window_dpi(HWND hwnd) {
    const UINT dpi = ::GetDpiForWindow(hwnd);
    // Falls back to 96, the unscaled dpi, when the call reports failure with 0.
    return dpi == 0 ? 96 : dpi;
}

// The size of the work area (the screen without the taskbar) of the monitor that shows most of `hwnd`.
SIZE work_area(HWND hwnd) {
    MONITORINFO monitor{};
    // Windows checks cbSize to learn which version of the structure it is given, and the call
    // fails without it.
    monitor.cbSize = sizeof(monitor);
    if (::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor) == 0) {
        // Without monitor data the primary screen's full size is used, taskbar included.
        return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    }
    return {monitor.rcWork.right - monitor.rcWork.left, monitor.rcWork.bottom - monitor.rcWork.top};
}

} // namespace

void register_window_class() {
    // The static makes registration happen once, however many windows are created. The result is
    // remembered too, so after a failure later calls throw without trying again.
    static const bool registered = [] {
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES |
                                                            ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = MainWindow::window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // A class background may be a system colour index plus one in place of a brush handle.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = WINDOW_CLASS;
        wc.hIcon = load_program_icon();
        return ::RegisterClassExW(&wc) != 0;
    }();
    if (!registered) {
        throw std::runtime_error("could not register the window class");
    }
}

MainWindow::~MainWindow() {
    // Null once WM_NCDESTROY has been handled, so a window the user already closed is not
    // destroyed twice. Otherwise the members are still alive here while WM_DESTROY runs through
    // handle.
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

// The order matters: window, dpi, controls, services, app, layout. The app's constructor receives
// this object as its view and may call the setters, so the controls must exist by then. Throws
// when the window cannot be made, and passes on what the app's constructor throws.
void MainWindow::create(const WindowOptions& options) {
    register_window_class();
    const std::wstring title = platform::win32::widen(std::string(APP_NAME) + " " + std::string(VERSION));
    // `this` travels as the creation parameter, and window_proc takes it up during this very call.
    // hwnd_ is therefore already set while the creation messages are handled.
    hwnd_ = ::CreateWindowExW(0, WINDOW_CLASS, title.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                              CW_USEDEFAULT, CW_USEDEFAULT, START_W, START_H, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this);
    if (hwnd_ == nullptr) {
        throw std::runtime_error("could not create the window");
    }
    // Read only now, because the dpi depends on the monitor where Windows placed the new window.
    dpi_ = window_dpi(hwnd_);
    scale_ = ui_scale(dpi_);
    platform::follow_dark_mode(hwnd_);
    taskbar_ = platform::taskbar_progress(hwnd_);
    // At 150% on a laptop screen the start size is larger than the screen: the window then fills it.
    const SIZE room = work_area(hwnd_);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, std::min(px(START_W, scale_), static_cast<int>(room.cx)),
                   std::min(px(START_H, scale_), static_cast<int>(room.cy)), SWP_NOMOVE | SWP_NOZORDER);
    create_controls();

    Services services = win32_services(hwnd_);
    // A caller can replace the two message prompts through the options. The pickers and
    // confirmations below are set regardless of them.
    if (options.ask_yes_no) {
        services.ask_yes_no = options.ask_yes_no;
    }
    if (options.show_error) {
        services.show_error = options.show_error;
    }
    services.pick_folder = [this](const std::string& prompt) { return pick_folder(hwnd_, prompt); };
    services.pick_files = [this](const std::string& prompt) { return pick_files(hwnd_, prompt); };
    services.confirm_shred = [this](const std::string& summary, const std::string& guidance) {
        return confirm_shred(summary, guidance);
    };
    services.confirm_wipe = [this](const std::string& summary, const std::string& guidance) {
        return confirm_wipe(summary, guidance);
    };
    Operations ops = options.operations ? *options.operations : default_operations();
    try {
        app_ = std::make_unique<QuillmereApp>(*this, std::move(ops), std::move(services),
                                              options.fixture_path, options.argv);
    } catch (...) {
        // Without this, WM_DESTROY would post WM_QUIT, and that would end the message loop of an
        // error box shown by whoever catches the exception.
        quits_on_destroy_ = false;
        ::DestroyWindow(hwnd_);
        throw;
    }
    // The resizing above came before the controls existed, so layout returned early then; this
    // call places them.
    layout();
    ::SetTimer(hwnd_, POLL_TIMER, POLL_MS, nullptr);
    ::SetTimer(hwnd_, LEFTOVER_TIMER, LEFTOVER_CHECK_MS, nullptr);
    ::ShowWindow(hwnd_, options.show_command);
    ::UpdateWindow(hwnd_);
    // Activated while it was being made, before it had controls: the focus goes to the first one now.
    if (::GetActiveWindow() == hwnd_) {
        // last_focus_ is the drive picker at this point unless a deactivation has recorded another
        // control.
        focus_control(last_focus_);
    }
}

// Makes the controls and connects their callbacks. The callbacks capture `this`, so the window
// object must stay at its address. app_ is still null here and stays so until the app's
// constructor has returned; events fired before that are dropped by the tests in the callbacks.
void MainWindow::create_controls() {
    font_ = message_font(dpi_);
    bold_font_ = message_font(dpi_, true);
    face_brush_.reset(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE)));
    page_brush_.reset(::CreateSolidBrush(::GetSysColor(COLOR_WINDOW)));
    HFONT font = font_.get();
    // The label comes directly before the picker because its access key moves the focus to the
    // control that follows it. With Alt, D reaches the picker, E Refresh, S Scan and A Cancel.
    drive_label_.create({hwnd_, 0, "&Drive:", 0, 0, font}, true);
    picker_.create({hwnd_, ID_DRIVE_PICKER, "", 0, 0, font});
    picker_.on_change = [this](int position) {
        if (app_) {
            app_->on_drive_changed(position);
        }
    };
    refresh_.create({hwnd_, ID_REFRESH, "R&efresh", 0, 0, font});
    refresh_.on_click = [this] {
        if (app_) {
            app_->refresh_volumes();
        }
    };
    scan_.create({hwnd_, ID_SCAN, "&Scan", 0, 0, font});
    scan_.on_click = [this] {
        if (app_) {
            app_->start_scan();
        }
    };
    cancel_.create({hwnd_, ID_CANCEL, "C&ancel", 0, 0, font});
    // Disabled until set_cancel_enabled says otherwise.
    cancel_.set_enabled(false);
    cancel_.on_click = [this] {
        if (app_) {
            app_->cancel_job();
        }
    };
    progress_.create({hwnd_, ID_PROGRESS, "", 0, 0, font}, PROGRESS_RANGE);
    status_.create({hwnd_, ID_STATUS, "", 0, 0, font});
    status_.set_part(StatusBar::STATUS_PART, "Pick a drive and press Scan.");
    status_.on_warnings_click = [this] { show_warnings(); };
    info_label_.create({hwnd_, ID_INFO_LABEL, "Info:", 0, 0, bold_font_.get()});
    info_text_.create({hwnd_, ID_INFO_TEXT, "No drive selected.", 0, 0, font});
    tabs_.create({hwnd_, ID_TABS, "", 0, 0, font}, {"Scan", "Recover", "Shred"});
    // Chosen on the tab control itself (a click, the arrow keys): the focus stays there.
    tabs_.on_change = [this](int tab) { show_tab(tab, false); };
    // The pages get a function that looks the app up when called, as a pointer taken now would be
    // null for good.
    scan_tab_.create(hwnd_, font, [this] { return app_.get(); });
    log_font_ = monospace_font(dpi_);
    recover_tab_.create(hwnd_, font, log_font_.get(), [this] { return app_.get(); });
    shred_tab_.create(hwnd_, font, bold_font_.get(), log_font_.get(), [this] { return app_.get(); });
    connect_lists();
    // The tab control lies below every page control: drawn first, it never paints over them, whatever
    // order the controls are repainted in after a resize.
    ::SetWindowPos(tabs_.hwnd(), HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    // Hides the other two pages and sets the default button for the first.
    show_tab(0, false);
    // Gives the first activation a control to focus before the user has chosen one.
    last_focus_ = picker_.hwnd();
}

// Remakes the fonts for the current dpi_ and hands them out. Assigning to a font member deletes
// the old GDI font, so text controls must receive the new handle here before they draw again. A
// new text control made in create_controls needs a place here too.
void MainWindow::apply_fonts() {
    font_ = message_font(dpi_);
    bold_font_ = message_font(dpi_, true);
    HFONT font = font_.get();
    for (Control* c : std::initializer_list<Control*>{&drive_label_, &picker_, &refresh_, &scan_, &cancel_,
                                                      &status_, &info_text_, &tabs_}) {
        c->set_font(font);
    }
    info_label_.set_font(bold_font_.get());
    scan_tab_.set_font(font);
    log_font_ = monospace_font(dpi_);
    recover_tab_.set_fonts(font, log_font_.get());
    shred_tab_.set_fonts(font, bold_font_.get(), log_font_.get());
}

// Places everything from top to bottom: the button row, the Info strip, then the tab control with
// its pages in the space left above the status bar. `x` and `y` hold the next free position.
// Widths of captions are measured in the controls' own fonts, so fonts have to be set before this
// runs.
void MainWindow::layout() {
    if (hwnd_ == nullptr || tabs_.hwnd() == nullptr) {
        return; // sized while it is made, before its controls exist: laid out once they do
    }
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const int width = static_cast<int>(client.right);
    const int height = static_cast<int>(client.bottom);
    const int row = px(26, scale_);
    const int text_height = px(18, scale_);
    int x = MARGIN;
    int y = MARGIN;
    // The caption's width plus 28 scaled pixels for the border and the space around it. Captions
    // are passed without '&', which takes no width on screen.
    const auto button_width = [&](const Button& button, const std::wstring& text) {
        return text_width(button.hwnd(), text) + px(28, scale_);
    };

    const int label_width = text_width(drive_label_.hwnd(), L"Drive:") + 2;
    // Centres the text in the row: at 96 dpi, (26 - 18) / 2 puts it 4 pixels down.
    drive_label_.move(x, y + (row - text_height) / 2, label_width, text_height);
    x += label_width + GAP;
    // Wide enough for 52 letters 'n' in the picker's font, so it follows the font and not the
    // drive names.
    const int picker_width = text_width(picker_.hwnd(), std::wstring(PICKER_CHARS, L'n'));
    // For a drop-down the height covers the opened list as well, hence 300 and not the row height.
    picker_.move(x, y, picker_width, px(300, scale_));
    x += picker_width + GAP;
    const int refresh_width = button_width(refresh_, L"Refresh");
    refresh_.move(x, y, refresh_width, row);
    x += refresh_width + 10;
    // With room for the administrator shield, so that it does not jump when the shield comes or goes.
    const int scan_width = button_width(scan_, L"Scan") + px(SHIELD_ROOM, scale_);
    scan_.move(x, y, scan_width, row);
    x += scan_width + GAP;
    const int cancel_width = button_width(cancel_, L"Cancel");
    cancel_.move(x, y, cancel_width, row);
    x += cancel_width + GAP;
    progress_.move(x, y + (row - px(18, scale_)) / 2, px(240, scale_), px(18, scale_));
    y += row + GAP;

    // The Info strip: a frame around the bold label and the wrapped text (two lines of room).
    const int info_height = px(44, scale_);
    // Kept as a member because WM_PAINT draws the frame from it. The area is invalidated so that
    // the frame is redrawn at its new width.
    info_frame_ = {MARGIN, y, width - MARGIN, y + info_height};
    ::InvalidateRect(hwnd_, &info_frame_, TRUE);
    const int info_label_width = text_width(info_label_.hwnd(), L"Info:") + 4;
    const int inner_y = y + px(8, scale_);
    info_label_.move(MARGIN + px(10, scale_), inner_y, info_label_width, text_height);
    const int info_x = MARGIN + px(10, scale_) + info_label_width + GAP;
    // Takes the width left after the label. The height at 96 dpi is 44 - 12 = 32 pixels.
    info_text_.move(info_x, inner_y, width - MARGIN - px(10, scale_) - info_x, info_height - px(12, scale_));
    y += info_height + GAP;

    // Comes first because the tab control's height depends on the status bar's. At 96 dpi `y` is
    // 10 + 26 + 6 + 44 + 6 = 92 here; with a client height of 700 and a status bar of 22, the tabs
    // get 700 - 92 - 10 - 22 = 576.
    status_.fit(width, scale_);
    tabs_.move(MARGIN, y, width - 2 * MARGIN, height - y - MARGIN - status_.height());
    // Read after the move, so that the pages are laid out in the tab control's new area.
    const RECT page = tabs_.page_area();
    scan_tab_.layout(page, scale_);
    recover_tab_.layout(page, scale_);
    shred_tab_.layout(page, scale_);
}

// Shows one page, 0 Scan, 1 Recover or 2 Shred, and hides the others. It does not change which tab
// is selected on the tab control; that has happened already, or the caller does it. With
// `focus_page` the focus moves into the page, otherwise only if its control was hidden.
void MainWindow::show_tab(int tab, bool focus_page) {
    const HWND focus = ::GetFocus();
    scan_tab_.set_visible(tab == 0);
    recover_tab_.set_visible(tab == 1);
    shred_tab_.set_visible(tab == 2);
    // Files and folders dragged from Explorer go onto the Shred list while that tab is shown.
    ::DragAcceptFiles(hwnd_, tab == 2 ? TRUE : FALSE);
    // Redraws the default frame so that it sits on the same button that DM_GETDEFID reports for
    // Enter.
    for (HWND button :
         {scan_tab_.default_button(), recover_tab_.default_button(), shred_tab_.default_button()}) {
        ::SendMessageW(button, BM_SETSTYLE, button == default_button() ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                       TRUE);
    }
    // A focus left on a control of the page just hidden would take the keys out of sight.
    const bool focus_hidden =
        focus != nullptr && ::IsChild(hwnd_, focus) != 0 && ::IsWindowVisible(focus) == 0;
    if (focus_page || focus_hidden) {
        const HWND first = tab == 0   ? scan_tab_.first_field()
                           : tab == 1 ? recover_tab_.first_field()
                                      : shred_tab_.first_field();
        // The first field may be disabled; the search then goes on from it in Tab order. It can
        // still find nothing, and focus_control ignores a null handle.
        focus_control(can_take_focus(first) ? first : next_in_order(tab_order(), first, false));
    }
}

// Looks through the window's own controls, then the pages in order. The first match wins, so an id
// must be unique across all of them. A control absent from these lists gets no notifications.
Control* MainWindow::control(int id) {
    if (Control* c = control_with_id(id, {&picker_, &refresh_, &scan_, &cancel_, &tabs_, &status_})) {
        return c;
    }
    if (Control* c = scan_tab_.control(id)) {
        return c;
    }
    if (Control* c = recover_tab_.control(id)) {
        return c;
    }
    return shred_tab_.control(id);
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the object pointer given to CreateWindowExW. It is stored with the
    // window so that later messages find their object.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when no object is attached
    // yet. They get the default handling.
    if (self == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // The last message a window receives. Clearing both links leaves no pointer to the object in
    // the window and no dead handle in the object, which the destructor, destroy_window and defer
    // test for.
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return self->handle(message, wparam, lparam);
}

LRESULT MainWindow::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_COMMAND:
        // `lparam` holds the control's handle and is zero for menus and accelerators, whose ids
        // must not be taken for control ids.
        if (Control* c = control(LOWORD(wparam)); c != nullptr && lparam != 0) {
            c->on_command(HIWORD(wparam));
        }
        return 0;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lparam);
        // Returns the wrapper's answer, since for some notifications the result tells the control
        // what to do. Notifications from unknown ids get the default handling.
        if (Control* c = control(static_cast<int>(header->idFrom))) {
            return c->on_notify(header);
        }
        break;
    }
    case WM_TIMER:
        if (wparam == POLL_TIMER && app_) {
            app_->poll();
        }
        if (wparam == FILTER_TIMER) {
            scan_tab_.flush_filter();
        }
        // Stopped before the offer is made, so it is made once even if the call runs a message
        // loop of its own.
        if (wparam == LEFTOVER_TIMER) {
            ::KillTimer(hwnd_, LEFTOVER_TIMER);
            if (app_) {
                app_->offer_leftover_cleanup();
            }
        }
        return 0;
    case DM_GETDEFID:
        // Asked by the dialog manager when Enter is pressed.
        return MAKELRESULT(::GetDlgCtrlID(default_button()), DC_HASDEFID);
    case WM_NEXTDLGCTL:
        // The dialog manager's request after an access key on a label: focus the field that follows it.
        if (LOWORD(lparam) != 0) {
            focus_control(reinterpret_cast<HWND>(wparam));
        } else {
            focus_control(next_in_order(tab_order(), ::GetFocus(), wparam != 0));
        }
        return 0;
    case WM_ACTIVATE:
        // Remembers which child had the focus when the window is left, so that coming back
        // restores it. The window itself is not recorded, only its children.
        if (LOWORD(wparam) == WA_INACTIVE) {
            if (const HWND focus = ::GetFocus(); focus != nullptr && ::IsChild(hwnd_, focus) != 0) {
                last_focus_ = focus;
            }
            return 0;
        }
        [[fallthrough]];
    case WM_SETFOCUS:
        // The remembered control may have been hidden or disabled in the meantime; then the first
        // usable one in Tab order gets the focus.
        focus_control(can_take_focus(last_focus_) ? last_focus_ : next_in_order(tab_order(), nullptr, false));
        return 0;
    case WM_CONTEXTMENU: {
        ListKind kind = ListKind::scan;
        const auto target = reinterpret_cast<HWND>(wparam);
        // Only the lists have a menu here. A right-click elsewhere goes on to the default
        // handling.
        if (list_at(target, &kind) == nullptr) {
            break;
        }
        // From the keyboard the position is -1, -1: the menu then opens below the focused row.
        const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        // No position stands for the keyboard case. The signed macros above keep coordinates on a
        // monitor left of or above the primary one negative.
        open_list_menu(target, at.x == -1 && at.y == -1 ? std::nullopt : std::optional<POINT>(at));
        return 0;
    }
    case WM_RUN_DEFERRED:
        run_deferred();
        return 0;
    case WM_DROPFILES: {
        const auto paths = dropped_paths(reinterpret_cast<HDROP>(wparam));
        // Paths are read from the drop first, then ignored when none came, before the app exists
        // or while it is closing.
        if (app_ && !paths.empty() && !app_->closing()) {
            app_->add_shred_paths(paths);
        }
        return 0;
    }
    case WM_SIZE:
        layout();
        return 0;
    case WM_GETMINMAXINFO: {
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        // Never larger than the screen, or a window on a small scaled screen could not be made to fit it.
        const SIZE room = work_area(hwnd_);
        // At 150% the minimum of 1100 by 720 becomes 1650 by 1080; on a work area 1032 high, the
        // height limit drops to 1032.
        limits->ptMinTrackSize = {std::min(px(MIN_W, scale_), static_cast<int>(room.cx)),
                                  std::min(px(MIN_H, scale_), static_cast<int>(room.cy))};
        return 0;
    }
    case WM_DPICHANGED: {
        // The new dpi, scale and fonts must be in place before the window is resized, because
        // SetWindowPos sends WM_SIZE and layout then measures text with them.
        dpi_ = HIWORD(wparam);
        scale_ = ui_scale(dpi_);
        apply_fonts();
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        // Needed when the suggested size equals the current one, as no WM_SIZE is sent then.
        layout();
        return 0;
    }
    case WM_PAINT: {
        // The Info strip's frame is drawn here rather than by a group box, which leaves its inside unpainted.
        PAINTSTRUCT paint{};
        // BeginPaint also marks the area as painted; without it Windows would keep sending
        // WM_PAINT.
        HDC dc = ::BeginPaint(hwnd_, &paint);
        RECT frame = info_frame_;
        ::DrawEdge(dc, &frame, EDGE_ETCHED, BF_RECT);
        ::EndPaint(hwnd_, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC: {
        // Labels take the colour of what lies behind them: the window's face above the tabs, the page (the
        // window colour, as a themed tab control draws it) inside them.
        auto* dc = reinterpret_cast<HDC>(wparam);
        const auto child = reinterpret_cast<HWND>(lparam);
        if (child == scan_tab_.read_only_note()) {
            ::SetTextColor(dc, rgb(NOTE_GREY));
        } else if (const auto color = recover_tab_.text_color(child)) {
            ::SetTextColor(dc, *color);
        } else if (const auto shred_color = shred_tab_.text_color(child)) {
            ::SetTextColor(dc, *shred_color);
        }
        const int id = ::GetDlgCtrlID(child);
        // Depends on the ids of the page controls lying in one unbroken range. A page control
        // numbered outside it would get the grey face colour behind its text.
        const bool on_page = id >= ID_FILTER_LABEL && id <= ID_SHRED_PAGE;
        ::SetBkColor(dc, ::GetSysColor(on_page ? COLOR_WINDOW : COLOR_BTNFACE));
        // Fills the area around the text, so it has to match the background colour set above. The
        // brush stays owned by this window, and Windows does not delete it.
        return reinterpret_cast<LRESULT>(on_page ? page_brush_.get() : face_brush_.get());
    }
    case WM_CLOSE:
        // The app decides what a close request leads to. Returning 0 keeps the default handling
        // from destroying the window at once.
        if (app_) {
            app_->on_close();
        } else {
            ::DestroyWindow(hwnd_);
        }
        return 0;
    case WM_DESTROY:
        ::KillTimer(hwnd_, POLL_TIMER);
        // app_ is null here when its constructor threw, or when the window goes before the app was
        // made.
        if (app_) {
            app_->on_destroy();
        }
        if (quits_on_destroy_) {
            ::PostQuitMessage(0);
        }
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

void MainWindow::set_status(const std::string& text) {
    status_.set_part(StatusBar::STATUS_PART, text);
}

void MainWindow::set_info(const std::string& text) {
    info_text_.set_text(text);
}

void MainWindow::set_drive_lines(const std::vector<std::string>& lines, int selected) {
    picker_.set_items(lines, selected);
}

void MainWindow::set_scan_button(const std::string& text, bool enabled) {
    // Marks the first letter, so "Scan" becomes "&Scan" and keeps its access key whenever the
    // caption changes.
    scan_.set_text(with_access_key(text, 0));
    scan_.set_enabled(enabled);
}

void MainWindow::set_scan_shield(bool shown) {
    ::SendMessageW(scan_.hwnd(), BCM_SETSHIELD, 0, shown ? TRUE : FALSE);
}

void MainWindow::set_cancel_enabled(bool enabled) {
    cancel_.set_enabled(enabled);
    // The empty Scan list's hint says whether a scan is running.
    ::InvalidateRect(scan_tab_.list().hwnd(), nullptr, TRUE);
    recover_tab_.set_cancel_enabled(enabled);
    shred_tab_.set_cancel_enabled(enabled);
}

void MainWindow::set_progress(int value) {
    progress_.set_position(value);
    if (!taskbar_) {
        return;
    }
    // A value set while the app is idle removes the taskbar progress instead of showing it. So
    // after a job the app has to be no longer busy when it sets the last value, or the progress
    // stays on the taskbar.
    if (app_ && !app_->busy()) {
        taskbar_->clear();
    } else {
        taskbar_->show(static_cast<std::uint64_t>(value), PROGRESS_RANGE);
    }
}

void MainWindow::set_progress_marquee(bool on) {
    progress_.set_marquee(on);
    // Switching off leaves the taskbar alone; the next set_progress replaces what it shows.
    if (on && taskbar_) {
        taskbar_->show_unknown();
    }
}

void MainWindow::set_count_text(const std::string& text) {
    // The same count goes to the Scan page and to the status bar, so both agree.
    scan_tab_.set_count_text(text);
    status_.set_part(StatusBar::COUNT_PART, text);
}

void MainWindow::set_warnings(const std::vector<std::string>& warnings) {
    status_.set_warnings(warnings);
}

void MainWindow::scan_rows_changed() {
    scan_tab_.rows_changed();
}

std::vector<std::size_t> MainWindow::selected_scan_rows() const {
    return scan_tab_.selected_rows();
}

// Disables the command row and the controls of each page. The tab control is not in the list.
void MainWindow::lock_controls() {
    for (Control* c : std::initializer_list<Control*>{&picker_, &refresh_, &scan_, &cancel_}) {
        c->set_enabled(false);
    }
    scan_tab_.lock();
    recover_tab_.lock();
    shred_tab_.lock();
}

void MainWindow::destroy_window() {
    if (hwnd_ != nullptr) {
        ::DestroyWindow(hwnd_);
    }
}

// Handles the messages already waiting and returns when the queue is empty, for callers that keep
// the thread busy. Callbacks can run inside this call, so the caller's state may have changed when
// it returns.
void MainWindow::pump_events() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        // PeekMessageW has taken WM_QUIT off the queue, so it is posted again with its exit code
        // for the outer loop to see.
        if (msg.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (!translate_message(msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
}

} // namespace quillmere::app::win32

namespace quillmere::app::win32 {

void MainWindow::recover_rows_changed() {
    recover_tab_.rows_changed();
}

void MainWindow::show_recover_tab() {
    ::SendMessageW(tabs_.hwnd(), TCM_SETCURSEL, 1, 0);
    // TCM_SETCURSEL does not send the change notification a click does, so the page is switched
    // here by hand.
    show_tab(1, true);
}

void MainWindow::set_destination_text(const std::string& text) {
    recover_tab_.set_destination(text);
}

void MainWindow::set_refusal_text(const std::string& text) {
    recover_tab_.set_refusal(text);
}

void MainWindow::set_recover_start_enabled(bool enabled) {
    recover_tab_.set_start_enabled(enabled);
}

void MainWindow::append_log(std::string_view job, const std::string& line) {
    // The job's name picks the log; a line for another name is dropped.
    if (job == "recover") {
        recover_tab_.append_log(line);
    } else if (job == "shred") {
        shred_tab_.append_log(line);
    }
}

void MainWindow::shred_rows_changed() {
    shred_tab_.rows_changed();
}

std::vector<std::size_t> MainWindow::selected_shred_rows() const {
    return shred_tab_.selected_rows();
}

void MainWindow::set_plan_line(const std::string& text) {
    shred_tab_.set_plan_line(text);
}

void MainWindow::set_refused_lines(const std::string& text) {
    shred_tab_.set_refused_lines(text);
}

void MainWindow::set_shred_guidance(const std::string& text) {
    shred_tab_.set_guidance(text);
    // An open confirmation for shredding shows the same guidance as the tab, so it is updated
    // along with it.
    if (open_dialog_ != nullptr) {
        open_dialog_->set_guidance(text);
    }
}

void MainWindow::set_wipe_box(const std::string& text, bool enabled, bool checked) {
    shred_tab_.set_wipe_box(text, enabled, checked);
}

void MainWindow::set_shred_button_enabled(bool enabled) {
    shred_tab_.set_shred_enabled(enabled);
}

void MainWindow::set_wipe_button(const std::string& caption, bool enabled) {
    shred_tab_.set_wipe_button(caption, enabled);
}

// Queues `task` to run after the current message has been handled. Without a window nothing is
// posted, and the task waits in the queue until a later message runs it.
void MainWindow::defer(const std::function<void()>& task) {
    deferred_.push_back(task);
    if (hwnd_ != nullptr) {
        ::PostMessageW(hwnd_, WM_RUN_DEFERRED, 0, 0);
    }
}

void MainWindow::run_deferred() {
    while (!deferred_.empty()) {
        // Taken out of the queue before it runs, because a task may defer another or run a message
        // loop that enters this method again. Tasks run in the order they were queued. One call
        // empties the queue, so messages posted for the other tasks find nothing left.
        auto task = std::move(deferred_.front());
        deferred_.pop_front();
        task();
    }
}

bool MainWindow::confirm_shred(const std::string& summary, const std::string& guidance) {
    ConfirmShredDialog dialog;
    // Points to a local object, so it is cleared on both ways out, normal return and exception.
    // Otherwise set_shred_guidance would write to a dialog that no longer exists.
    open_dialog_ = &dialog;
    bool confirmed = false;
    try {
        confirmed = dialog.run(hwnd_, summary, guidance, dpi_);
    } catch (...) {
        open_dialog_ = nullptr;
        throw;
    }
    open_dialog_ = nullptr;
    return confirmed;
}

bool MainWindow::confirm_wipe(const std::string& summary, const std::string& guidance) {
    ConfirmShredDialog dialog;
    // The same dialog with the wording for a wipe. It is not stored in open_dialog_, so later
    // changes to the shred guidance do not reach it.
    return dialog.run(hwnd_, summary, guidance, dpi_, WIPE_WORDING);
}

} // namespace quillmere::app::win32
