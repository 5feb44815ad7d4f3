/*
 * Builds, places and updates the controls of a tab that lists files for overwriting and starts
 * that job, while the rows and every decision stay in QuillmereApp. User input runs from a
 * control's callback through the getter app_ to a method of the app. In the other direction the
 * setters push texts and enabled states into the controls, and the list pulls its cells and
 * colours from shred_rows() as it needs them. create() must come first, because layout() measures
 * texts with the controls' own windows. After the app's rows change, rows_changed() has to follow
 * so that the list learns the new count.
 */
#include "app/win32/shred_tab_view.hpp"

#include <algorithm>

#include "app/logic/formatters.hpp"
#include "app/win32/control_ids.hpp"
#include "app/win32/gdi.hpp"
#include "app/win32/keyboard.hpp"

namespace quillmere::app::win32 {

namespace {

constexpr int GAP = TAB_GAP;
// Widths at 96 dpi in the column order of create() (path, size, note). The same array goes to
// rescale_list() in layout(), so a new column needs an entry here and a case in cell_text.
constexpr int COLUMN_WIDTHS[] = {580, 90, 300};
constexpr const char* NOTE_TEXT = "Overwrite, flush, rename to a random name, delete. Only the files listed.";
constexpr const char* ONE_PASS_TEXT = "1 pass (recommended, NIST SP 800-88 clear)";
// The wipe box's access key is the w of this word.
constexpr const char* WIPE_KEY_WORD = "wipe";
// "Wipe free space of X:..." is at most this wide; its access key is the p of "space".
constexpr const char* WIPE_ALONE_WIDEST = "Wipe free space of W:...";
constexpr std::size_t WIPE_ALONE_KEY = 13;

} // namespace

// The order of creation matters for the two passes buttons: they are made one after the other so
// that they fall into one radio group. Captions with "&" mark the access key, and layout()
// measures the same words without it, so a changed caption must be changed there too.
void ShredTabView::create(HWND parent, HFONT font, HFONT bold_font, HFONT log_font,
                          std::function<QuillmereApp*()> app) {
    // The getter is kept rather than a pointer to the app, and it is asked again on every event.
    // While it gives null, clicks do nothing and the list draws empty cells.
    app_ = std::move(app);
    // Wraps an action on the app into a callback without arguments. The action is copied into the
    // callback, which may therefore outlive this call, but `this` is captured as well, so the view
    // must neither move nor die while its controls can still fire.
    const auto with_app = [this](auto action) {
        return [this, action] {
            if (auto* a = app_()) {
                action(*a);
            }
        };
    };
    add_files_.create({parent, ID_ADD_FILES, "Add &files...", 0, 0, font});
    add_files_.on_click = with_app([](QuillmereApp& a) { a.add_files(); });
    add_folder_.create({parent, ID_ADD_FOLDER, "Add f&older...", 0, 0, font});
    add_folder_.on_click = with_app([](QuillmereApp& a) { a.add_folder(); });
    remove_.create({parent, ID_REMOVE, "Re&move", 0, 0, font});
    remove_.on_click = with_app([](QuillmereApp& a) { a.remove_shred_selected(); });
    clear_.create({parent, ID_CLEAR, "C&lear", 0, 0, font});
    clear_.on_click = with_app([](QuillmereApp& a) { a.clear_shred(); });
    passes_label_.create({parent, ID_PASSES_LABEL, "Passes:", 0, 0, font});
    // ONE_PASS_TEXT is stored without an access key mark so that layout() can measure it as shown;
    // the mark goes on its first character, the digit 1.
    one_pass_.create({parent, ID_ONE_PASS, with_access_key(ONE_PASS_TEXT, 0), 0, 0, font}, true);
    // This sets the mark only. on_choose runs on a click, so the app is not told of this first
    // choice and its own starting value has to agree with it.
    one_pass_.set_checked(true);
    one_pass_.on_choose = with_app([](QuillmereApp& a) { a.set_passes(1); });
    three_passes_.create({parent, ID_THREE_PASSES, "&3 passes", 0, 0, font}, false);
    three_passes_.on_choose = with_app([](QuillmereApp& a) { a.set_passes(3); });

    list_.create({parent, ID_PLAN_LIST, "", 0, 0, font}, {{"Path", COLUMN_WIDTHS[0], false},
                                                          {"Size", COLUMN_WIDTHS[1], true},
                                                          {"Note", COLUMN_WIDTHS[2], false}});
    // The list holds no texts, only a row count, and asks here for each cell. That count can be
    // out of date between a change of the app's rows and rows_changed(), hence the bounds check
    // before the row is read.
    list_.cell_text = [this](std::size_t row, int column) -> std::string {
        const QuillmereApp* a = app_();
        if (a == nullptr || row >= a->shred_rows().size()) {
            return {};
        }
        const PlanRow& plan_row = a->shred_rows()[row];
        switch (column) {
        case 0:
            return plan_row.item.path;
        case 1: // a folder's own size says nothing: its files have theirs
            return plan_row.item.is_dir ? std::string() : human_size(plan_row.item.size_bytes);
        default:
            return plan_row.note;
        }
    };
    // A refusal is tested before kept(), so a row that is both gets the refused colour. Rows that
    // are neither use the system's text colour and so follow the user's theme.
    list_.row_color = [this](std::size_t row) -> COLORREF {
        const QuillmereApp* a = app_();
        if (a == nullptr || row >= a->shred_rows().size()) {
            return ::GetSysColor(COLOR_WINDOWTEXT);
        }
        const PlanRow& plan_row = a->shred_rows()[row];
        if (!plan_row.item.refused.empty()) {
            return rgb(REFUSED_COLOR);
        }
        return plan_row.kept() ? rgb(KEPT_COLOR) : ::GetSysColor(COLOR_WINDOWTEXT);
    };
    plan_line_.create({parent, ID_PLAN_LINE, "No files added.", 0, 0, bold_font});
    refused_.create({parent, ID_REFUSED_LINES, "", 0, 0, font});
    guidance_.create({parent, ID_SHRED_GUIDANCE, "", 0, 0, font});
    wipe_.create({parent, ID_WIPE_BOX, "Also &wipe the free space afterwards", 0, 0, font});
    wipe_.on_toggle = [this](bool checked) {
        if (auto* a = app_()) {
            a->set_wipe_ticked(checked);
        }
    };
    wipe_alone_.create(
        {parent, ID_WIPE_ALONE, with_access_key("Wipe free space...", WIPE_ALONE_KEY), 0, 0, font});
    // This button, Shred and Cancel start disabled and wait for set_wipe_button(),
    // set_shred_enabled() and set_cancel_enabled().
    wipe_alone_.set_enabled(false);
    wipe_alone_.on_click = with_app([](QuillmereApp& a) { a.confirm_wipe(); });
    shred_.create({parent, ID_SHRED, "S&hred...", 0, 0, font});
    shred_.set_enabled(false);
    shred_.on_click = with_app([](QuillmereApp& a) { a.confirm_shred(); });
    cancel_.create({parent, ID_SHRED_CANCEL, "Cancel", 0, 0, font});
    cancel_.set_enabled(false);
    cancel_.on_click = with_app([](QuillmereApp& a) { a.cancel_job(); });
    note_.create({parent, ID_SHRED_NOTE, NOTE_TEXT, SS_RIGHT, 0, font});
    log_.create({parent, ID_SHRED_LOG, "", 0, 0, log_font});
}

// The plan line takes the bold font and the log its own; the other controls share the plain one. A
// control added to the tab must be added here as well as in set_visible(), or it keeps its old
// font after a change.
void ShredTabView::set_fonts(HFONT font, HFONT bold_font, HFONT log_font) {
    for (Control* c : std::initializer_list<Control*>{
             &add_files_, &add_folder_, &remove_, &clear_, &passes_label_, &one_pass_, &three_passes_, &list_,
             &refused_, &guidance_, &wipe_, &wipe_alone_, &shred_, &cancel_, &note_}) {
        c->set_font(font);
    }
    plan_line_.set_font(bold_font);
    log_.set_font(log_font);
}

// Works from top to bottom with y as the running edge: the button row, the list, the text lines,
// the wipe row, then the shared foot. Widths come from text_width(), so the fonts must be set
// before this runs.
void ShredTabView::layout(const RECT& area, double scale) {
    const int left = static_cast<int>(area.left) + px(10, scale);
    const int right = static_cast<int>(area.right) - px(10, scale);
    const int width = right - left;
    const int text_height = px(18, scale);
    const int row = px(26, scale);
    int y = static_cast<int>(area.top) + px(8, scale);

    int x = left;
    // Places one button at x and moves x past it, so the calls below must stay in their order from
    // left to right. The extra 28 units are the room around the caption.
    const auto place_button = [&](Button& button, const char* text, int gap_after) {
        const int w = text_width(button.hwnd(), text) + px(28, scale);
        button.move(x, y, w, row);
        x += w + gap_after;
    };
    place_button(add_files_, "Add files...", 4);
    place_button(add_folder_, "Add folder...", 10);
    place_button(remove_, "Remove", 4);
    place_button(clear_, "Clear", 18);
    const int passes_width = text_width(passes_label_.hwnd(), "Passes:") + 4;
    passes_label_.move(x, y + (row - text_height) / 2, passes_width, text_height);
    x += passes_width + GAP;
    const int one_width = text_width(one_pass_.hwnd(), ONE_PASS_TEXT) + px(24, scale);
    one_pass_.move(x, y, one_width, row);
    x += one_width + 6;
    three_passes_.move(x, y, text_width(three_passes_.hwnd(), "3 passes") + px(24, scale), row);
    y += row + GAP;

    // Room for three refused lines and four guidance sentences; the list takes what is left.
    const int lines_height = px(46, scale);
    const int guidance_height = px(62, scale);
    const int log_height = px(80, scale);
    // Height to reserve under the list. At scale 1 the parts are 18 + 46 + 62 + 26 + 26 + 80 + 8
    // and five gaps of 6, which makes 296.
    const int below = text_height + GAP + lines_height + GAP + guidance_height + GAP + row + GAP + row + GAP +
                      log_height + px(8, scale);
    // The list never gets less than five rows and a header, 5 * 22 + 26 = 136 at scale 1. With 500
    // pixels left under y it gets 500 - 296 = 204; with 400 the difference is 104, so it takes 136
    // and everything below moves down.
    const int list_height =
        std::max(px(5 * TAB_LIST_ROW_HEIGHT + 26, scale), static_cast<int>(area.bottom) - y - below);
    list_.move(left, y, width, list_height);
    // scale_ starts at 0, so the first layout always applies the widths. Later calls at the same
    // scale leave the columns alone.
    rescale_list(list_, scale, scale_, COLUMN_WIDTHS);
    y += list_height + GAP;
    plan_line_.move(left, y, width, text_height);
    y += text_height + GAP;
    refused_.move(left, y, width, lines_height);
    y += lines_height + GAP;
    guidance_.move(left, y, width, guidance_height);
    y += guidance_height + GAP;
    // Measured with the widest caption instead of the current one, so set_wipe_button() can change
    // the drive letter without a new layout. The check box beside it gets what remains of the row.
    const int wipe_alone_width = text_width(wipe_alone_.hwnd(), WIPE_ALONE_WIDEST) + px(28, scale);
    wipe_.move(left, y, width - wipe_alone_width - GAP, row);
    wipe_alone_.move(right - wipe_alone_width, y, wipe_alone_width, row);
    y += row + GAP;
    place_job_foot({shred_, cancel_, note_, log_}, area, y, scale, "Shred...", log_height);
}

void ShredTabView::set_visible(bool visible) {
    for (Control* c : std::initializer_list<Control*>{
             &add_files_, &add_folder_, &remove_, &clear_, &passes_label_, &one_pass_, &three_passes_, &list_,
             &plan_line_, &refused_, &guidance_, &wipe_, &wipe_alone_, &shred_, &cancel_, &note_, &log_}) {
        c->set_visible(visible);
    }
}

// Passes only the number of rows, zero without an app; the contents are then read through
// cell_text and row_color.
void ShredTabView::rows_changed() {
    const QuillmereApp* a = app_();
    list_.reset_rows(a == nullptr ? 0 : a->shred_rows().size());
}

void ShredTabView::set_wipe_box(const std::string& text, bool enabled, bool checked) {
    // The wording varies, so the key's position is searched for each time. A text without the word
    // hands npos to with_access_key().
    wipe_.set_text(with_access_key(text, text.find(WIPE_KEY_WORD)));
    wipe_.set_enabled(enabled);
    wipe_.set_checked(checked);
}

void ShredTabView::set_wipe_button(const std::string& caption, bool enabled) {
    wipe_alone_.set_text(with_access_key(caption, WIPE_ALONE_KEY));
    wipe_alone_.set_enabled(enabled);
}

// Disables whatever could change the plan or start or cancel a job. The list, the guidance and the
// log stay enabled, so they can still be scrolled and read.
void ShredTabView::lock() {
    for (Control* c :
         std::initializer_list<Control*>{&add_files_, &add_folder_, &remove_, &clear_, &one_pass_,
                                         &three_passes_, &wipe_, &wipe_alone_, &shred_, &cancel_}) {
        c->set_enabled(false);
    }
}

// The order of this list is the order of the Tab key, which follows the layout from top to bottom.
// The guidance and the log are included so that they can be scrolled from the keyboard.
std::vector<HWND> ShredTabView::tab_stops() const {
    // Of the two passes buttons only the chosen one is a stop; the arrow keys move between them.
    const HWND passes = three_passes_.checked() ? three_passes_.hwnd() : one_pass_.hwnd();
    return {add_files_.hwnd(), add_folder_.hwnd(), remove_.hwnd(), clear_.hwnd(),      passes,
            list_.hwnd(),      guidance_.hwnd(),   wipe_.hwnd(),   wipe_alone_.hwnd(), shred_.hwnd(),
            cancel_.hwnd(),    log_.hwnd()};
}

// Holds just the controls that create() gives callbacks; labels, the guidance and the log have
// none.
Control* ShredTabView::control(int id) {
    return control_with_id(id, {&add_files_, &add_folder_, &remove_, &clear_, &one_pass_, &three_passes_,
                                &list_, &wipe_, &wipe_alone_, &shred_, &cancel_});
}

// The refused lines and the guidance take the same colours as the matching rows of the list. An
// empty result leaves the colour to the caller.
std::optional<COLORREF> ShredTabView::text_color(HWND label) const {
    if (label == refused_.hwnd()) {
        return rgb(REFUSED_COLOR);
    }
    if (label == guidance_.hwnd()) {
        return rgb(KEPT_COLOR);
    }
    if (label == note_.hwnd()) {
        return rgb(NOTE_GREY);
    }
    return std::nullopt;
}

} // namespace quillmere::app::win32
