/*
 * Builds the Scan tab, lays it out and keeps its list in step with the app's ScanList. Typing in
 * the filter only marks the text as pending and restarts a timer on the parent window;
 * flush_filter ends the wait and passes the text on. Handlers that sort, change which rows are
 * shown or start a recovery flush first, so the app acts on the text the user sees in the field.
 * After the model changes, rows_changed resets the row count, and the list then fetches text and
 * colours through its callbacks. layout remembers the scale and the column widths it set, which is
 * how it notices a width the user dragged.
 */
#include "app/win32/scan_tab_view.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/win32/control_ids.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/keyboard.hpp"

namespace quillmere::app::win32 {

namespace {

// One list column. Columns with grows set share the width that the others leave free.
struct ColumnSpec {
    const char* heading;
    int width; // 96-dpi pixels
    bool right_aligned;
    bool grows;
};

// The order has to match ScanColumn and SCAN_COLUMN_WORDS: the index of a column is cast to the
// one for its text and looks up the other for sorting.
constexpr std::array<ColumnSpec, SCAN_COLUMN_COUNT> COLUMNS = {{
    {"Name", 210, false, false},
    {"Folder", 230, false, true},
    {"Size", 80, true, false},
    {"Modified", 120, false, false},
    {"Status", 120, false, false},
    {"Notes", 240, false, true},
}};
// Limits only the widths that layout sets, not what the user drags. The smallest width above is
// 80, so at present the limit does not come into play.
constexpr int MIN_COLUMN_WIDTH = 60;
constexpr int ROW_HEIGHT = 22;
// The field is made as wide as this many letters n, so it follows the font.
constexpr int FILTER_CHARS = 34;
// Shown in the empty filter field.
constexpr wchar_t FILTER_CUE[] = L"part of a name or folder (Esc clears)";
// Plain pixels, the same at every display scale.
constexpr int GAP = 6;
// How long the filter field must be left alone before the typed text filters the list.
constexpr UINT FILTER_DELAY_MS = 200;
constexpr const char* DEEP_SCAN_TEXT = "Deep scan (reads the whole volume)";
// Counted from zero: "Deep" is 0 to 3, the space 4, "scan" 5 to 8.
constexpr std::size_t DEEP_SCAN_KEY = 8; // n
constexpr const char* SHOW_DEEP_FINDS_TEXT = "Show deep-scan finds";
constexpr std::size_t SHOW_DEEP_FINDS_KEY = 3; // w

} // namespace

void ScanTabView::create(HWND parent, HFONT font, std::function<QuillmereApp*()> app) {
    app_ = std::move(app);
    parent_ = parent;
    filter_label_.create({parent, ID_FILTER_LABEL, "&Filter:", 0, 0, font}, true);
    filter_.create({parent, ID_FILTER, "", 0, 0, font});
    ::SendMessageW(filter_.hwnd(), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(FILTER_CUE));
    // The text passed in is ignored, because flush_filter reads the field itself. Three keys typed
    // 50 ms apart therefore lead to one filtering, about 200 ms after the last.
    filter_.on_change = [this](const std::string&) {
        filter_pending_ = true;
        ::SetTimer(parent_, FILTER_TIMER, FILTER_DELAY_MS, nullptr); // restarted by every keystroke
    };
    show_label_.create({parent, ID_SHOW_LABEL, "Show:", 0, 0, font});
    for (std::size_t i = 0; i < show_.size(); ++i) {
        const EntryStatus status = STATUS_WORDS[i];
        // Ids run on from ID_SHOW_INTACT in the order of STATUS_WORDS, so the third box has
        // ID_SHOW_INTACT + 2. The id constants have to keep that order.
        show_[i].create(
            {parent, ID_SHOW_INTACT + static_cast<int>(i), with_access_key(to_text(status), 0), 0, 0, font});
        // Ticked before the handler is set, so this cannot reach the app as a toggle.
        show_[i].set_checked(true);
        // The status is captured by value, since the loop variable is gone by the time the box is
        // clicked.
        show_[i].on_toggle = [this, status](bool checked) {
            flush_filter();
            if (auto* a = app_()) {
                a->set_status_shown(status, checked);
            }
        };
    }
    count_.create({parent, ID_COUNT, "No scan yet.", SS_RIGHT, 0, font});

    std::vector<VirtualListView::Column> columns;
    for (const ColumnSpec& spec : COLUMNS) {
        columns.push_back({spec.heading, spec.width, spec.right_aligned});
    }
    list_.create({parent, ID_SCAN_LIST, "", 0, 0, font}, columns);
    list_.cell_text = [this](std::size_t row, int column) -> std::string {
        const QuillmereApp* a = app_();
        if (a == nullptr || row >= a->scan_list().row_count()) {
            return {};
        }
        return a->scan_list().cell(row, static_cast<ScanColumn>(column));
    };
    // A row the model no longer has is drawn in black rather than looked up.
    list_.row_color = [this](std::size_t row) {
        const QuillmereApp* a = app_();
        if (a == nullptr || row >= a->scan_list().row_count()) {
            return rgb(0x000000);
        }
        return rgb(status_color(a->scan_list().row_entry(row).status));
    };
    list_.on_column_click = [this](int column) {
        flush_filter();
        // The range is checked before the cast to an unsigned index: -1 would otherwise become a
        // huge one.
        if (auto* a = app_(); a != nullptr && column >= 0 && column < static_cast<int>(SCAN_COLUMN_COUNT)) {
            a->sort_by(SCAN_COLUMN_WORDS[static_cast<std::size_t>(column)]);
        }
    };
    // Marks the first column as sorted, not reversed, until rows_changed shows the model's own
    // order.
    list_.show_sort(0, false);

    recover_.create({parent, ID_RECOVER_SELECTED, "&Recover selected...", 0, 0, font});
    recover_.on_click = [this] {
        flush_filter();
        if (auto* a = app_()) {
            a->recover_selected();
        }
    };
    deep_scan_.create({parent, ID_DEEP_SCAN, with_access_key(DEEP_SCAN_TEXT, DEEP_SCAN_KEY), 0, 0, font});
    deep_scan_.on_toggle = [this](bool checked) {
        if (auto* a = app_()) {
            a->set_deep_scan(checked);
        }
    };
    show_deep_finds_.create(
        {parent, ID_SHOW_DEEP_FINDS, with_access_key(SHOW_DEEP_FINDS_TEXT, SHOW_DEEP_FINDS_KEY), 0, 0, font});
    show_deep_finds_.set_checked(true);
    show_deep_finds_.on_toggle = [this](bool checked) {
        flush_filter();
        if (auto* a = app_()) {
            a->set_deep_finds_shown(checked);
        }
    };
    note_.create({parent, ID_READ_ONLY_NOTE, std::string(READ_ONLY_NOTE), SS_RIGHT, 0, font});
}

void ScanTabView::flush_filter() {
    if (!filter_pending_) {
        return;
    }
    // Cleared before the app is called, so a flush nested inside that call returns at once. The
    // timer has to be killed as well, because a window timer keeps firing until then.
    filter_pending_ = false;
    ::KillTimer(parent_, FILTER_TIMER);
    if (auto* a = app_()) {
        a->set_filter_text(filter_.text());
    }
}

void ScanTabView::clear_filter() {
    filter_.set_text(""); // reported as typing is
    // Emptying the field has set filter_pending_ through on_change; without that this call would
    // return without doing anything.
    flush_filter();
}

void ScanTabView::set_font(HFONT font) {
    for (Control* c : controls()) {
        c->set_font(font);
    }
}

void ScanTabView::layout(const RECT& area, double scale) {
    if (list_.hwnd() == nullptr) {
        return; // sized before its controls exist: the scale is taken when they are first placed
    }
    // scale_ starts at 1.0, so a first layout at that scale does not count as rescaled: fixed
    // columns keep the widths from create, and only the growing ones are set.
    const bool rescaled = scale != scale_;
    scale_ = scale;
    const int left = static_cast<int>(area.left) + GAP;
    const int right = static_cast<int>(area.right) - GAP;
    int y = static_cast<int>(area.top) + GAP;
    const int row = px(24, scale);
    const int text_height = px(18, scale);
    const int text_y = y + (row - text_height) / 2;

    int x = left;
    const int filter_label_width = text_width(filter_label_.hwnd(), "Filter:") + 2;
    filter_label_.move(x, text_y, filter_label_width, text_height);
    x += filter_label_width + GAP;
    const int filter_width = text_width(filter_.hwnd(), std::string(FILTER_CHARS, 'n'));
    filter_.move(x, y, filter_width, row);
    x += filter_width + 2 * GAP;
    const int show_width = text_width(show_label_.hwnd(), "Show:") + 2;
    show_label_.move(x, text_y, show_width, text_height);
    x += show_width + GAP;
    for (CheckBox& box : show_) {
        // The box itself, a gap, and the word.
        const int width = text_width(box.hwnd(), box.text()) + px(24, scale);
        box.move(x, y, width, row);
        x += width + GAP;
    }
    count_.move(x, text_y, right - x, text_height);
    y += row + GAP;

    const int bottom_row = px(28, scale);
    // Worked out from the bottom up. At scale 1 with area.bottom at 600, the list ends at 560 and
    // the button row runs from 566 to 594.
    const int list_bottom = static_cast<int>(area.bottom) - GAP - bottom_row - GAP;
    const int list_width = right - left;
    list_.move(left, y, list_width, list_bottom - y);
    list_.set_row_height(px(ROW_HEIGHT, scale));

    // Fixed columns keep their width (rescaled when the dpi changes); the two that grow share what is left.
    int fixed = 0;
    // At scale 1 the fixed columns add up to 530 and the growing ones to 470.
    int grow_base = 0;
    for (const ColumnSpec& spec : COLUMNS) {
        (spec.grows ? grow_base : fixed) += px(spec.width, scale);
    }
    // What the growing columns may fill once a vertical scroll bar is allowed for, shown or not. A
    // list 1251 wide with a 17-pixel bar leaves 700.
    const int room = list_width - ::GetSystemMetrics(SM_CXVSCROLL) - 4 - fixed;
    for (std::size_t i = 0; i < COLUMNS.size(); ++i) {
        const ColumnSpec& spec = COLUMNS[i];
        int width = px(spec.width, scale);
        if (spec.grows && room > grow_base) {
            // Multiplied before dividing, to keep the fraction: with room 700, Folder gets 230 *
            // 700 / 470 = 342 and Notes 357. Rounding down keeps their sum within the room. With
            // no room to spare, both stay at their base width.
            width = width * room / grow_base;
        }
        // A growing column follows the window until the user sizes it; then it keeps the user's width.
        const bool user_sized =
            placed_widths_[i] != 0 && list_.column_width(static_cast<int>(i)) != placed_widths_[i];
        // A new scale sets every column again, including those the user had sized.
        if ((spec.grows && !user_sized) || rescaled) {
            placed_widths_[i] = std::max(width, px(MIN_COLUMN_WIDTH, scale));
            list_.set_column_width(static_cast<int>(i), placed_widths_[i]);
        }
    }

    const int button_width = text_width(recover_.hwnd(), "Recover selected...") + px(24, scale);
    const int bottom_y = list_bottom + GAP;
    x = left;
    recover_.move(x, bottom_y, button_width, bottom_row);
    x += button_width + 3 * GAP;
    for (CheckBox* box : {&deep_scan_, &show_deep_finds_}) {
        const int width = text_width(box->hwnd(), box->text()) + px(24, scale);
        box->move(x, bottom_y, width, bottom_row);
        x += width + 2 * GAP;
    }
    const int note_width = text_width(note_.hwnd(), std::string(READ_ONLY_NOTE)) + 4;
    note_.move(right - note_width, bottom_y + (bottom_row - text_height) / 2, note_width, text_height);
}

void ScanTabView::set_visible(bool visible) {
    for (Control* c : controls()) {
        c->set_visible(visible);
    }
}

// Without an app the list is emptied and the sort mark stays as it was.
void ScanTabView::rows_changed() {
    const QuillmereApp* a = app_();
    const std::size_t rows = a != nullptr ? a->scan_list().row_count() : 0;
    list_.reset_rows(rows);
    if (a != nullptr) {
        list_.show_sort(static_cast<int>(a->scan_list().sort_column()), a->scan_list().sort_reverse());
    }
}

// Labels are found as well; an id that belongs to no control here gives null.
Control* ScanTabView::control(int id) {
    for (Control* c : controls()) {
        if (c->id() == id) {
            return c;
        }
    }
    return nullptr;
}

// Left to right along the filter bar, then the list, then the bottom row. Listed apart from
// controls, which also holds the labels.
std::vector<HWND> ScanTabView::tab_stops() const {
    std::vector<HWND> order{filter_.hwnd()};
    for (const CheckBox& box : show_) {
        order.push_back(box.hwnd());
    }
    for (const Control* c :
         std::initializer_list<const Control*>{&list_, &recover_, &deep_scan_, &show_deep_finds_}) {
        order.push_back(c->hwnd());
    }
    return order;
}

// set_font, set_visible and control all work from this list, so a control left out would miss its
// font, stay visible on other tabs and not be found by id.
std::vector<Control*> ScanTabView::controls() {
    std::vector<Control*> all{&filter_label_, &filter_,    &show_label_,      &count_, &list_,
                              &recover_,      &deep_scan_, &show_deep_finds_, &note_};
    for (CheckBox& box : show_) {
        all.push_back(&box);
    }
    return all;
}

} // namespace quillmere::app::win32
