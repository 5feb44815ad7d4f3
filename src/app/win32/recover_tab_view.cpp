/*
 * Creates the tab's controls, stacks them from top to bottom and joins their events to
 * QuillmereApp. create has to run first: it makes the windows and stores app_, the function each
 * callback calls anew, so input does nothing while that returns null. The list holds no text of
 * its own: rows_changed gives it a row count, and cell_text fetches each cell from the app's
 * entries and outcomes. Results come back through the setters of the class, which fill the labels
 * and enable the buttons.
 */
#include "app/win32/recover_tab_view.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/win32/control_ids.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/keyboard.hpp"

namespace quillmere::app::win32 {

namespace {

// Used in pixels as it stands, not passed through px, so the gaps do not grow with the display
// scale.
constexpr int GAP = TAB_GAP;
// In the order of the headings in create, which takes them unscaled; layout hands the same widths
// to rescale_list together with the scale.
constexpr int COLUMN_WIDTHS[] = {260, 360, 90, 140, 300};
// Has to stay the index of the Outcome heading in create, since cell_text picks the outcome by it.
constexpr int OUTCOME_COLUMN = 4;
constexpr const char* LIST_LABEL =
    "Selected entries (pick them on the Scan tab, then press \"Recover selected...\"):";
// Counted from zero: "Selected" fills 0 to 7, the space is 8 and the e is 9. Rewording the label
// means counting again.
constexpr std::size_t LIST_LABEL_KEY = 10; // the n of entries
constexpr const char* DESTINATION_LABEL = "Destination folder (on a different drive):";
constexpr std::size_t DESTINATION_LABEL_KEY = 12; // the f of folder
constexpr const char* KEEP_FOLDERS_TEXT =
    "&Keep the folders (each file in its folders from the volume's root)";
constexpr const char* OPEN_FOLDER_TEXT = "&Open destination folder";

} // namespace

void RecoverTabView::create(HWND parent, HFONT font, HFONT log_font, std::function<QuillmereApp*()> app) {
    app_ = std::move(app);
    list_label_.create(
        {parent, ID_RECOVER_LIST_LABEL, with_access_key(LIST_LABEL, LIST_LABEL_KEY), 0, 0, font}, true);
    list_.create({parent, ID_RECOVER_LIST, "", 0, 0, font}, {{"Name", COLUMN_WIDTHS[0], false},
                                                             {"Folder", COLUMN_WIDTHS[1], false},
                                                             {"Size", COLUMN_WIDTHS[2], true},
                                                             {"Status", COLUMN_WIDTHS[3], false},
                                                             {"Outcome", COLUMN_WIDTHS[4], false}});
    // A row past the end gives an empty cell, so a repaint after the entries shrink but before
    // rows_changed reads nothing out of range.
    list_.cell_text = [this](std::size_t row, int column) -> std::string {
        const QuillmereApp* a = app_();
        if (a == nullptr || row >= a->recover_entries().size()) {
            return {};
        }
        const DeletedEntry& entry = a->recover_entries()[row];
        switch (column) {
        case 0:
            return entry.name;
        case 1:
            return entry.folder;
        case 2:
            return entry.is_dir ? std::string() : human_size(entry.size_bytes);
        // There can be fewer outcomes than entries: with 5 entries and 2 outcomes, rows 2 to 4 are
        // blank in this column.
        case OUTCOME_COLUMN:
            return row < a->recover_outcomes().size() ? a->recover_outcomes()[row] : std::string();
        // Column 3, the status, is the heading that ends up here.
        default:
            return std::string(to_text(entry.status));
        }
    };
    destination_label_.create(
        {parent, ID_DESTINATION_LABEL, with_access_key(DESTINATION_LABEL, DESTINATION_LABEL_KEY), 0, 0, font},
        true);
    destination_.create({parent, ID_DESTINATION, "", 0, 0, font});
    destination_.on_change = [this](const std::string& text) {
        if (auto* a = app_()) {
            a->on_destination_typed(text);
        }
    };
    browse_.create({parent, ID_BROWSE, "&Browse...", 0, 0, font});
    browse_.on_click = [this] {
        if (auto* a = app_()) {
            a->pick_destination();
        }
    };
    keep_folders_.create({parent, ID_KEEP_FOLDERS, KEEP_FOLDERS_TEXT, 0, 0, font});
    keep_folders_.on_toggle = [this](bool checked) {
        if (auto* a = app_()) {
            a->set_keep_folders(checked);
        }
    };
    total_.create({parent, ID_RECOVER_TOTAL, "", SS_RIGHT, 0, font});
    open_folder_.create({parent, ID_OPEN_DESTINATION, OPEN_FOLDER_TEXT, 0, 0, font});
    // This button, Start and Cancel begin disabled and wait for their setters to enable them.
    open_folder_.set_enabled(false);
    open_folder_.on_click = [this] {
        if (auto* a = app_()) {
            a->open_destination_folder();
        }
    };
    refusal_.create({parent, ID_REFUSAL, "", 0, 0, font});
    start_.create({parent, ID_RECOVER_START, "S&tart", 0, 0, font});
    start_.set_enabled(false);
    start_.on_click = [this] {
        if (auto* a = app_()) {
            a->start_recover();
        }
    };
    cancel_.create({parent, ID_RECOVER_CANCEL, "Cancel", 0, 0, font});
    cancel_.set_enabled(false);
    cancel_.on_click = [this] {
        if (auto* a = app_()) {
            a->cancel_job();
        }
    };
    note_.create({parent, ID_RECOVER_NOTE, "Each file is reported as complete, best effort or failed.",
                  SS_RIGHT, 0, font});
    log_.create({parent, ID_RECOVER_LOG, "", 0, 0, log_font});
}

// The log has a font of its own and so stays out of the loop. Nothing is moved here, yet layout
// sizes buttons and labels by their text, so a changed font calls for a new layout.
void RecoverTabView::set_fonts(HFONT font, HFONT log_font) {
    for (Control* c : std::initializer_list<Control*>{&list_label_, &list_, &destination_label_,
                                                      &destination_, &browse_, &keep_folders_, &total_,
                                                      &open_folder_, &refusal_, &start_, &cancel_, &note_}) {
        c->set_font(font);
    }
    log_.set_font(log_font);
}

void RecoverTabView::layout(const RECT& area, double scale) {
    const int left = static_cast<int>(area.left) + px(10, scale);
    const int right = static_cast<int>(area.right) - px(10, scale);
    const int width = right - left;
    const int text_height = px(18, scale);
    const int row = px(26, scale);
    const int log_height = px(92, scale);
    const int refusal_height = px(34, scale);
    int y = static_cast<int>(area.top) + px(8, scale);
    list_label_.move(left, y, width, text_height);
    y += text_height + GAP;
    const int below = 2 * (row + GAP) + refusal_height + GAP + row + GAP + log_height + px(8, scale);
    // The list takes the height left over, but keeps a minimum that includes five rows. In a
    // window too short for that, the rows under it are pushed down instead of the list shrinking
    // further.
    const int list_height =
        std::max(px(5 * TAB_LIST_ROW_HEIGHT + 26, scale), static_cast<int>(area.bottom) - y - below);
    list_.move(left, y, width, list_height);
    rescale_list(list_, scale, scale_, COLUMN_WIDTHS);
    y += list_height + GAP;

    const int label_width = text_width(destination_label_.hwnd(), DESTINATION_LABEL) + 4;
    const int browse_width = text_width(browse_.hwnd(), "Browse...") + px(28, scale);
    destination_label_.move(left, y + (row - text_height) / 2, label_width, text_height);
    // The field gets what the label and the button leave: of a width of 700, with 220 and 80
    // taken, 400 less two gaps. It is inset by one pixel above and below, hence row - 2.
    destination_.move(left + label_width + GAP, y + 1, width - label_width - browse_width - 2 * GAP, row - 2);
    browse_.move(right - browse_width, y, browse_width, row);
    y += row + GAP;
    const int keep_width = text_width(keep_folders_.hwnd(), KEEP_FOLDERS_TEXT) + px(24, scale);
    const int open_width = text_width(open_folder_.hwnd(), OPEN_FOLDER_TEXT) + px(28, scale);
    // At most half the width, so the total and the button keep some room: a box that needs 380 of
    // 600 pixels gets 300.
    keep_folders_.move(left, y, std::min(keep_width, width / 2), row);
    open_folder_.move(right - open_width, y, open_width, row);
    const int total_left = left + std::min(keep_width, width / 2) + GAP;
    // The total fills the space between the box and the button. When they meet or overlap, the
    // difference is negative and the label gets width 0.
    total_.move(total_left, y + (row - text_height) / 2, std::max(0, right - open_width - GAP - total_left),
                text_height);
    y += row + GAP;
    refusal_.move(left, y, width, refusal_height);
    y += refusal_height + GAP;
    place_job_foot({start_, cancel_, note_, log_}, area, y, scale, "Cancel", log_height);
}

// Names each control of the tab, the log included. A new control has to be added here and in
// set_fonts, or it would stay on screen when the tab is hidden.
void RecoverTabView::set_visible(bool visible) {
    for (Control* c : std::initializer_list<Control*>{
             &list_label_, &list_, &destination_label_, &destination_, &browse_, &keep_folders_, &total_,
             &open_folder_, &refusal_, &start_, &cancel_, &note_, &log_}) {
        c->set_visible(visible);
    }
}

// Needed after each change of the app's entries, as the list knows only their number. Without an
// app the list is emptied.
void RecoverTabView::rows_changed() {
    const QuillmereApp* a = app_();
    list_.reset_rows(a == nullptr ? 0 : a->recover_entries().size());
}

// Start, Cancel and the open-folder button can be enabled again by their setters; Browse and the
// folders box have no such setter in this class. The list and the destination field are not
// touched.
void RecoverTabView::lock() {
    for (Control* c :
         std::initializer_list<Control*>{&browse_, &keep_folders_, &open_folder_, &start_, &cancel_}) {
        c->set_enabled(false);
    }
}

// Follows the layout, top to bottom. The log is a stop too, although control does not look it up.
std::vector<HWND> RecoverTabView::tab_stops() const {
    return {list_.hwnd(),        destination_.hwnd(), browse_.hwnd(), keep_folders_.hwnd(),
            open_folder_.hwnd(), start_.hwnd(),       cancel_.hwnd(), log_.hwnd()};
}

Control* RecoverTabView::control(int id) {
    return control_with_id(
        id, {&list_, &destination_, &browse_, &keep_folders_, &open_folder_, &start_, &cancel_});
}

// Only the refusal and the note have a colour of their own; for other labels the empty result
// leaves the choice to the caller.
std::optional<COLORREF> RecoverTabView::text_color(HWND label) const {
    if (label == refusal_.hwnd()) {
        return rgb(REFUSED_COLOR);
    }
    if (label == note_.hwnd()) {
        return rgb(NOTE_GREY);
    }
    return std::nullopt;
}

} // namespace quillmere::app::win32
