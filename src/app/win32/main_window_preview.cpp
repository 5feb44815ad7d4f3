// The main window's side of the preview: Space in a list asks for it, and the preview window shows it.
#include "app/win32/control_ids.hpp"
#include "app/win32/main_window.hpp"

namespace quillmere::app::win32 {

bool MainWindow::preview_focused_list() {
    if (!app_) {
        return false;
    }
    const int focused = ::GetDlgCtrlID(::GetFocus());
    if (focused == ID_SCAN_LIST) {
        app_->preview_selected();
        return true;
    }
    if (focused == ID_RECOVER_LIST) {
        const auto rows = recover_tab_.selected_rows();
        if (!rows.empty()) {
            app_->preview_recover_row(rows.front());
        }
        return true;
    }
    return false;
}

void MainWindow::open_preview(const std::string& name) {
    preview_.open(hwnd_, name, dpi_, [this] {
        if (app_) {
            app_->cancel_preview();
        }
    });
}

void MainWindow::show_preview(const Preview& preview) {
    preview_.show(preview);
}

} // namespace quillmere::app::win32
