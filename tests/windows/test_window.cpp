// The real window under Wine: created over an NTFS image with --fixture, driven through its controls'
// messages as a user's clicks would drive it, and read back as the user would see it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "app/logic/formatters.hpp"
#include "app/logic/lower_case.hpp"
#include "app/logic/scan_list.hpp"
#include "app/win32/control_ids.hpp"
#include "app/win32/main_window.hpp"
#include "app/win32/text_dialog.hpp"
#include "app/win32/win32_services.hpp"
#include "platform/win32/wide.hpp"
#include "quillmere/volumes.hpp"
#include "windows/high_dpi.hpp"
#include "windows/layout_checks.hpp"
#include "windows/window_driver.hpp"

#include <commctrl.h>

namespace quillmere::app::win32 {
namespace {

using namespace std::chrono_literals;
using quillmere::testing::combo_lines;
using quillmere::testing::list_cell;
using quillmere::testing::list_rows;
using quillmere::testing::pump_for;
using quillmere::testing::pump_until;
using quillmere::testing::window_text;

constexpr int COLUMN_NAME = 0;
constexpr int COLUMN_SIZE = 2;

// One listed row as the user reads it: name, folder, size, status, notes.
using Row = std::vector<std::string>;

std::vector<Row> cli_rows() {
    std::vector<Row> rows;
    for (const auto& f : quillmere::testing::read_csv(QUILLMERE_CLI_LISTING)) {
        DeletedEntry entry;
        entry.is_dir = f.at(7) == "true";
        entry.notes = f.at(8);
        const std::string size = entry.is_dir ? "" : human_size(std::stoull(f.at(2)));
        rows.push_back({f.at(0), f.at(1), size, f.at(4), notes_cell(entry)});
    }
    return rows;
}

// Windows need a display: the whole Windows test run goes under one Xvfb (scripts/test.sh).
bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

std::vector<std::string> folder_name_status(const std::vector<DeletedEntry>& entries) {
    std::vector<std::string> rows;
    for (const DeletedEntry& entry : entries) {
        rows.push_back(entry.folder + "|" + entry.name + "|" + std::string(to_text(entry.status)));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) {
            GTEST_SKIP() << "no X display: run the Windows tests under xvfb-run";
        }
    }

    void open(std::optional<Operations> operations = std::nullopt,
              std::optional<std::string> fixture = QUILLMERE_IMAGE) {
        WindowOptions options;
        options.fixture_path = std::move(fixture);
        options.argv = {"quillmere.exe"};
        options.operations = std::move(operations);
        options.ask_yes_no = [this](const std::string& title, const std::string&) {
            questions.push_back(title);
            return false;
        };
        options.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + ": " + text);
        };
        window.create(options);
        ::SetForegroundWindow(window.hwnd());
        pump_for(200ms);
    }

    HWND item(int id) const { return ::GetDlgItem(window.hwnd(), id); }
    std::string status() const { return window_text(item(ID_STATUS)); }
    void click(int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); }
    void click_heading(int column) {
        NMLISTVIEW notice{};
        notice.hdr.hwndFrom = item(ID_SCAN_LIST);
        notice.hdr.idFrom = ID_SCAN_LIST;
        notice.hdr.code = LVN_COLUMNCLICK;
        notice.iItem = -1;
        notice.iSubItem = column;
        ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_SCAN_LIST, reinterpret_cast<LPARAM>(&notice));
    }
    void type_filter(const std::string& text) {
        ::SetWindowTextW(item(ID_FILTER), platform::win32::widen(text).c_str());
    }
    std::vector<Row> listed() const {
        std::vector<Row> rows;
        const HWND list = item(ID_SCAN_LIST);
        for (int row = 0; row < list_rows(list); ++row) {
            rows.push_back({list_cell(list, row, 0), list_cell(list, row, 1), list_cell(list, row, 2),
                            list_cell(list, row, 4), list_cell(list, row, 5)});
        }
        return rows;
    }
    // The rows as "folder|name|status", sorted: what a scan's entries must show as.
    std::vector<std::string> shown_folder_name_status() const {
        std::vector<std::string> shown;
        for (const Row& row : listed()) {
            shown.push_back(row[1] + "|" + row[0] + "|" + row[3]);
        }
        std::sort(shown.begin(), shown.end());
        return shown;
    }
    bool scan_finished() const { return status().starts_with("Scan of "); }
    void scan_and_wait() {
        click(ID_SCAN);
        ASSERT_TRUE(pump_until([&] { return scan_finished(); })) << status();
    }
    int column_width(int column) const {
        return static_cast<int>(::SendMessageW(item(ID_SCAN_LIST), LVM_GETCOLUMNWIDTH, column, 0));
    }
    std::vector<std::string> layout_problems() const {
        return quillmere::testing::layout_problems(window.hwnd(), ID_TABS, ID_FILTER_LABEL, ID_SHRED_PAGE);
    }
    // Faults of the layout and page controls the screen does not show, after the window settled.
    std::vector<std::string> faults_as_shown() const {
        pump_for(300ms);
        std::vector<std::string> faults = layout_problems();
        for (std::string& fault :
             quillmere::testing::unpainted_page_controls(window.hwnd(), ID_FILTER_LABEL, ID_SHRED_PAGE)) {
            faults.push_back(std::move(fault));
        }
        return faults;
    }

    MainWindow window;
    std::vector<std::string> questions;
    std::vector<std::string> errors;
};

// Operations whose scan waits until it is asked to stop, then runs the real scan. The sample image is
// too small for the reader to reach one of its cancel checkpoints, so the result is marked as a reader
// marks it at its next check.
Operations scan_that_waits_for_cancel(std::shared_ptr<std::atomic<bool>> ended) {
    Operations ops = default_operations();
    ops.scan_volume = [ended](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                              const std::shared_ptr<BlockSource>& source, bool) {
        progress(0, 0, "Waiting to be cancelled");
        while (!cancel()) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(300ms); // a clean-up that takes a moment
        ScanResult result = scan_volume(volume, progress, cancel, source);
        result.stats.cancelled = true;
        *ended = true;
        return result;
    };
    return ops;
}

TEST_F(WindowTest, ScansTheImageAndListsWhatTheCommandLineProgramLists) {
    open();
    const auto lines = combo_lines(item(ID_DRIVE_PICKER));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Image file  NTFS  16 MB  (sample.img)")) << lines[0];
    EXPECT_EQ(window_text(item(ID_INFO_TEXT)),
              "Image file sample.img: media type, TRIM and BitLocker do not apply.");
    EXPECT_EQ(quillmere::testing::caption(item(ID_SCAN)), "Scan");
    EXPECT_FALSE(::IsWindowEnabled(item(ID_CANCEL)));

    click(ID_SCAN);
    ASSERT_TRUE(pump_until([&] { return scan_finished(); })) << status();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(status().starts_with("Scan of the image file sample.img finished: ")) << status();

    const std::vector<Row> expected = cli_rows();
    ASSERT_FALSE(expected.empty());
    std::vector<Row> shown = listed();
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)), static_cast<int>(expected.size()));
    auto sorted_expected = expected;
    std::sort(sorted_expected.begin(), sorted_expected.end());
    auto sorted_shown = shown;
    std::sort(sorted_shown.begin(), sorted_shown.end());
    EXPECT_EQ(sorted_shown, sorted_expected);
    const auto intact =
        std::count_if(expected.begin(), expected.end(), [](const Row& r) { return r[3] == "intact"; });
    EXPECT_EQ(window_text(item(ID_COUNT)),
              std::to_string(expected.size()) + " deleted entries, " + std::to_string(intact) + " intact");

    // Sorted by name at first; Size twice sorts by size, largest first.
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LE(lower_text(shown[i - 1][0]), lower_text(shown[i][0]));
    }
    click_heading(COLUMN_SIZE);
    click_heading(COLUMN_SIZE);
    std::vector<std::uint64_t> sizes;
    for (std::size_t row = 0; row < window.app()->scan_list().row_count(); ++row) {
        sizes.push_back(window.app()->scan_list().row_entry(row).size_bytes);
    }
    EXPECT_TRUE(std::is_sorted(sizes.rbegin(), sizes.rend()));
    const std::string largest = list_cell(item(ID_SCAN_LIST), 0, COLUMN_NAME);
    EXPECT_EQ(largest, window.app()->scan_list().row_entry(0).name);

    // Filtering on a folder word, once the typing has paused, then hiding the intact entries.
    type_filter("  beach ");
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)), static_cast<int>(expected.size()));
    pump_for(400ms);
    for (const Row& row : listed()) {
        EXPECT_NE(lower_text(row[0] + row[1]).find("beach"), std::string::npos);
    }
    EXPECT_GT(list_rows(item(ID_SCAN_LIST)), 0);
    EXPECT_TRUE(window_text(item(ID_COUNT)).find(" shown of ") != std::string::npos);
    type_filter("");
    click(ID_SHOW_INTACT);
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)),
              static_cast<int>(expected.size() - static_cast<std::size_t>(intact)));
    for (const Row& row : listed()) {
        EXPECT_NE(row[3], "intact");
    }
    click(ID_SHOW_INTACT);
    click_heading(COLUMN_NAME);
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)), static_cast<int>(expected.size()));

    pump_for(300ms);
    quillmere::testing::save_screenshot(window.hwnd(), QUILLMERE_SCREENSHOT);

    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

TEST_F(WindowTest, CancelStopsASecondScanWhichKeepsWhatItFound) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    open(scan_that_waits_for_cancel(ended));
    click(ID_SCAN);
    // A step whose total is not known: numbered, in its unit, with a marquee bar.
    ASSERT_TRUE(pump_until([&] { return status() == "Step 1 of 2: reading the file system: 0 records"; }))
        << status();
    EXPECT_NE(::GetWindowLongPtrW(item(ID_PROGRESS), GWL_STYLE) & PBS_MARQUEE, 0);
    EXPECT_TRUE(::IsWindowEnabled(item(ID_CANCEL)));
    EXPECT_FALSE(::IsWindowEnabled(item(ID_SCAN)));
    EXPECT_EQ(window_text(item(ID_COUNT)), "Scanning...");
    click(ID_SCAN); // disabled while busy: nothing happens

    click(ID_CANCEL);
    EXPECT_EQ(status(), "Stopping at the next safe point...");
    ASSERT_TRUE(pump_until([&] { return scan_finished(); })) << status();
    EXPECT_TRUE(status().ends_with(" Stopped early at your request.")) << status();
    EXPECT_EQ(::GetWindowLongPtrW(item(ID_PROGRESS), GWL_STYLE) & PBS_MARQUEE, 0);
    EXPECT_FALSE(::IsWindowEnabled(item(ID_CANCEL)));
    EXPECT_TRUE(::IsWindowEnabled(item(ID_SCAN)));
    EXPECT_TRUE(errors.empty());
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

TEST_F(WindowTest, ClosingDuringAScanWaitsForTheWorkerToFinish) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    open(scan_that_waits_for_cancel(ended));
    click(ID_SCAN);
    ASSERT_TRUE(pump_until([&] { return window.app()->job_alive(); }));
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(window.alive());
    EXPECT_EQ(status(), STOPPING_TEXT);
    EXPECT_FALSE(::IsWindowEnabled(item(ID_DRIVE_PICKER)));
    EXPECT_FALSE(::IsWindowEnabled(item(ID_REFRESH)));
    EXPECT_FALSE(::IsWindowEnabled(item(ID_SCAN)));
    EXPECT_FALSE(::IsWindowEnabled(item(ID_RECOVER_SELECTED)));
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0); // a second request within 5 s asks nothing
    EXPECT_TRUE(questions.empty());
    ASSERT_TRUE(pump_until([&] { return !window.alive(); }));
    EXPECT_TRUE(ended->load()); // the window stayed until the worker had returned
}

// What the warnings window showed, read by a timer while it is open, which then closes it.
std::string g_warnings_shown;
void CALLBACK read_warnings_window(HWND, UINT, UINT_PTR timer, DWORD) {
    const HWND dialog = ::FindWindowW(TEXT_DIALOG_CLASS, nullptr);
    if (dialog == nullptr) {
        return;
    }
    ::KillTimer(nullptr, timer);
    g_warnings_shown = window_text(::GetWindow(dialog, GW_CHILD));
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
}

std::string status_part(HWND bar, int part) {
    std::wstring text(static_cast<std::size_t>(LOWORD(::SendMessageW(bar, SB_GETTEXTLENGTHW, part, 0))) + 1,
                      L'\0');
    text.resize(LOWORD(::SendMessageW(bar, SB_GETTEXTW, part, reinterpret_cast<LPARAM>(text.data()))));
    return platform::win32::narrow(text);
}

// The status bar holds the status line, the counts and how many warnings the scan gave; a click on the
// warnings shows every one of them in full, in text that can be copied.
TEST_F(WindowTest, TheStatusBarCountsTheWarningsAndAClickShowsThemAll) {
    const std::vector<std::string> warnings = {
        "record 7 is torn: its file is listed without a name",
        "9 intact files were not checked for erased bytes: on a drive that does not trim the check stops "
        "after "
        "4,000 files. Recover says so when a recovered file turns out to be all zeros."};
    Operations ops = default_operations();
    ops.scan_volume = [warnings](const VolumeInfo& volume, const ProgressFn& progress, const CancelFn& cancel,
                                 const std::shared_ptr<BlockSource>& source, bool) {
        ScanResult result = scan_volume(volume, progress, cancel, source);
        result.stats.warnings = warnings;
        return result;
    };
    open(ops);
    EXPECT_EQ(status_part(item(ID_STATUS), 2), "");
    scan_and_wait();
    EXPECT_EQ(status_part(item(ID_STATUS), 0), status());
    EXPECT_EQ(status_part(item(ID_STATUS), 1), window_text(item(ID_COUNT)));
    EXPECT_EQ(status_part(item(ID_STATUS), 2), "2 warnings");
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});

    g_warnings_shown.clear();
    ::SetTimer(nullptr, 0, 50, read_warnings_window);
    NMMOUSE click{};
    click.hdr = {item(ID_STATUS), static_cast<UINT_PTR>(ID_STATUS), static_cast<UINT>(NM_CLICK)};
    click.dwItemSpec = 2;
    ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_STATUS,
                   reinterpret_cast<LPARAM>(&click)); // returns once closed
    EXPECT_EQ(g_warnings_shown, warnings[0] + "\r\n" + warnings[1] + "\r\n");

    // F8 shows them from the keyboard.
    g_warnings_shown.clear();
    ::SetTimer(nullptr, 0, 50, read_warnings_window);
    quillmere::testing::press(VK_F8);
    EXPECT_TRUE(pump_until([] { return !g_warnings_shown.empty(); }, 5s));
    EXPECT_EQ(g_warnings_shown, warnings[0] + "\r\n" + warnings[1] + "\r\n");
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

TEST_F(WindowTest, WithoutAnImageThePickerListsTheDrivesOfTheSystem) {
    open(std::nullopt, std::nullopt);
    std::vector<std::string> expected;
    for (const VolumeInfo& volume : list_volumes()) {
        expected.push_back(volume_line(volume));
    }
    EXPECT_EQ(combo_lines(item(ID_DRIVE_PICKER)), expected);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(),
                            [](const std::string& l) { return l.starts_with("C:  "); }));
    EXPECT_TRUE(pump_until([&] { return window_text(item(ID_INFO_TEXT)).starts_with("Media: "); }));
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
}

// The error box that follows must stay until the user closes it: nothing may have asked the message loop to
// quit, or the box's own loop would end at once.
TEST_F(WindowTest, AnImageTooSmallToBeAVolumeStopsTheWindow) {
    MSG pending{};
    while (::PeekMessageW(&pending, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        // a quit left behind by an earlier test's window
    }
    EXPECT_THROW(open(std::nullopt, std::string(QUILLMERE_IMAGE) + ".missing"), ScanError);
    EXPECT_FALSE(window.alive());
    EXPECT_FALSE(::PeekMessageW(&pending, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// A whole-disk image: the picker offers each partition with a file system this version reads, by number,
// and a scan of the one picked lists what a scan of that volume's own image lists.
TEST_F(WindowTest, AWholeDiskImageOffersItsPartitionsAndScansThePickedOne) {
    open(std::nullopt, QUILLMERE_DISK_IMAGE);
    const HWND picker = item(ID_DRIVE_PICKER);
    EXPECT_EQ(combo_lines(picker),
              (std::vector<std::string>{"Image file  NTFS  16 MB  (mbr.img, partition 1)",
                                        "Image file  NTFS  16 MB  (mbr.img, partition 5)"}));
    ::SendMessageW(picker, CB_SETCURSEL, 1, 0);
    ::SendMessageW(window.hwnd(), WM_COMMAND, MAKEWPARAM(ID_DRIVE_PICKER, CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(picker));
    EXPECT_EQ(window_text(item(ID_INFO_TEXT)),
              "Image file mbr.img, partition 5: media type, TRIM and BitLocker do not apply.");
    scan_and_wait();
    EXPECT_TRUE(status().starts_with("Scan of the image file mbr.img, partition 5 finished: ")) << status();
    EXPECT_TRUE(errors.empty());

    const ImageVolume basic = fixture_volume(QUILLMERE_BASIC_IMAGE);
    const std::vector<std::string> expected =
        folder_name_status(scan_volume(basic.volume, no_progress, never_cancel, basic.source).entries);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(shown_folder_name_status(), expected);
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
}

// A quick-formatted volume: with the box ticked the scan also reads the whole volume and lists what the
// deep scan finds, as the core's deep scan lists it; the other box hides those finds again.
TEST_F(WindowTest, TheDeepScanBoxListsWhatTheDeepScanFindsAndItsFindsCanBeHidden) {
    open(std::nullopt, QUILLMERE_FORMATTED_IMAGE);
    const ImageVolume image = fixture_volume(QUILLMERE_FORMATTED_IMAGE);
    const ScanResult ordinary = scan_volume(image.volume, no_progress, never_cancel, image.source, false);
    const ScanResult deep =
        scan_volume(image.volume, no_progress, never_cancel, image.source, false, false, true);
    ASSERT_GT(deep.entries.size(), ordinary.entries.size());

    click(ID_DEEP_SCAN);
    scan_and_wait();
    EXPECT_TRUE(status().find(" found by the deep scan) in ") != std::string::npos) << status();
    EXPECT_EQ(shown_folder_name_status(), folder_name_status(deep.entries));
    const std::vector<Row> rows = listed();
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const Row& row) {
        return row[4].find("found by deep scan") != std::string::npos;
    }));

    click(ID_SHOW_DEEP_FINDS);
    EXPECT_EQ(shown_folder_name_status(), folder_name_status(ordinary.entries));
    click(ID_SHOW_DEEP_FINDS);
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)), static_cast<int>(deep.entries.size()));
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});

    click(ID_DEEP_SCAN); // unticked: the next scan is the ordinary one again
    scan_and_wait();
    EXPECT_EQ(shown_folder_name_status(), folder_name_status(ordinary.entries));
    EXPECT_TRUE(errors.empty());
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
}

// A move to a screen of another scale: the window takes the size Windows suggests and lays itself out
// again with fonts, columns and controls at the new scale, and back.
TEST_F(WindowTest, ADpiChangeLaysTheWindowOutAgainAtTheNewScale) {
    open();
    scan_and_wait();
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});
    ASSERT_EQ(::GetDpiForWindow(window.hwnd()), 96u) << "the test prefix must run at 100%";
    RECT before{};
    ::GetWindowRect(window.hwnd(), &before);
    const int filter_before = static_cast<int>(quillmere::testing::font_height(
        reinterpret_cast<HFONT>(::SendMessageW(item(ID_FILTER), WM_GETFONT, 0, 0))));
    EXPECT_EQ(column_width(COLUMN_NAME), 210);

    // What Windows suggests for 150%: the window half as large again, within this screen.
    const int screen_w = ::GetSystemMetrics(SM_CXSCREEN);
    const int screen_h = ::GetSystemMetrics(SM_CYSCREEN);
    RECT suggested{0, 0, std::min(static_cast<int>(before.right - before.left) * 3 / 2, screen_w),
                   std::min(static_cast<int>(before.bottom - before.top) * 3 / 2, screen_h)};
    ::SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
    RECT after{};
    ::GetWindowRect(window.hwnd(), &after);
    EXPECT_EQ(after.right - after.left, suggested.right - suggested.left);
    EXPECT_EQ(after.bottom - after.top, suggested.bottom - suggested.top);
    const auto font_of = [&](int id) {
        return quillmere::testing::font_height(
            reinterpret_cast<HFONT>(::SendMessageW(item(id), WM_GETFONT, 0, 0)));
    };
    EXPECT_EQ(font_of(ID_STATUS), -18); // 9 points at 144 dpi
    EXPECT_EQ(font_of(ID_SCAN_LIST), -18);
    EXPECT_EQ(font_of(ID_INFO_LABEL), -18);
    EXPECT_EQ(column_width(COLUMN_NAME), 315);
    EXPECT_EQ(column_width(COLUMN_SIZE), 120);
    EXPECT_EQ(::SendMessageW(item(ID_RECOVER_LIST), LVM_GETCOLUMNWIDTH, 0, 0), 390);
    EXPECT_EQ(::SendMessageW(item(ID_PLAN_LIST), LVM_GETCOLUMNWIDTH, 0, 0), 870);
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});
    EXPECT_EQ(list_rows(item(ID_SCAN_LIST)), static_cast<int>(cli_rows().size()));

    ::SendMessageW(window.hwnd(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&before));
    EXPECT_EQ(font_of(ID_FILTER), filter_before);
    EXPECT_EQ(column_width(COLUMN_NAME), 210);
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
}

// Each page is drawn whole after every change of size: made as small as it goes, maximized and restored,
// every control of the shown page is where the layout says and shows on the screen.
TEST_F(WindowTest, EveryPageStaysDrawnWhenTheWindowIsResizedMaximizedAndRestored) {
    open();
    scan_and_wait();
    const auto choose_tab = [&](int tab) {
        ::SendMessageW(item(ID_TABS), TCM_SETCURSEL, static_cast<WPARAM>(tab), 0);
        NMHDR notice{item(ID_TABS), static_cast<UINT_PTR>(ID_TABS), static_cast<UINT>(TCN_SELCHANGE)};
        ::SendMessageW(window.hwnd(), WM_NOTIFY, ID_TABS, reinterpret_cast<LPARAM>(&notice));
    };
    const std::string screenshot = QUILLMERE_SCREENSHOT;
    const std::string shots = screenshot.substr(0, screenshot.find_last_of("\\/") + 1);
    // Under Xvfb no window manager carries out a maximize: Wine lays the window out maximized while the
    // screen keeps its old size, so only the layout is checked there, and the screen is checked at the
    // size of the whole work area instead.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool on_screen;
    };
    const auto resize = [&](int width, int height) {
        ::SetWindowPos(window.hwnd(), nullptr, 0, 0, width, height, SWP_NOZORDER);
    };
    // A column the user sized keeps its width when the window changes size.
    ::SendMessageW(item(ID_SCAN_LIST), LVM_SETCOLUMNWIDTH, 1, 333);
    resize(1000, 700);
    EXPECT_EQ(column_width(1), 333);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const std::vector<Step> steps = {
        {"smallest", [&] { resize(1, 1); }, true},
        {"maximized", [&] { ::ShowWindow(window.hwnd(), SW_MAXIMIZE); }, false},
        {"restored", [&] { ::ShowWindow(window.hwnd(), SW_RESTORE); }, true},
        {"screen-sized", [&] { resize(work.right - work.left, work.bottom - work.top); }, true},
    };
    for (int tab = 0; tab < 3; ++tab) {
        choose_tab(tab);
        resize(1180, 760);
        pump_for(200ms);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(step.name) + ", tab " + std::to_string(tab));
            step.change();
            EXPECT_EQ(step.on_screen ? faults_as_shown() : layout_problems(), std::vector<std::string>{});
            if (tab == 0 && step.on_screen) {
                quillmere::testing::save_screenshot(window.hwnd(), shots + "window-" + step.name + ".bmp");
            }
        }
    }
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
}

// Run only by the test below, in a process of its own that Wine started at 144 dpi (150%).
TEST_F(WindowTest, DISABLED_At150PercentNothingOverlapsOrIsCutOff) {
    open();
    ASSERT_EQ(::GetDpiForWindow(window.hwnd()), 144u);
    scan_and_wait();
    EXPECT_EQ(column_width(COLUMN_NAME), 315);
    // The Recover and Shred lists scale like the Scan list: first columns of 260 and 580, rows of 22.
    EXPECT_EQ(::SendMessageW(item(ID_RECOVER_LIST), LVM_GETCOLUMNWIDTH, 0, 0), 390);
    EXPECT_EQ(::SendMessageW(item(ID_PLAN_LIST), LVM_GETCOLUMNWIDTH, 0, 0), 870);
    for (const int list : {ID_SCAN_LIST, ID_RECOVER_LIST, ID_PLAN_LIST}) {
        const auto images =
            reinterpret_cast<HIMAGELIST>(::SendMessageW(item(list), LVM_GETIMAGELIST, LVSIL_SMALL, 0));
        int width = 0;
        int height = 0;
        ImageList_GetIconSize(images, &width, &height);
        EXPECT_EQ(height, 33) << "the row height of list " << list;
    }
    EXPECT_EQ(layout_problems(), std::vector<std::string>{});
    pump_for(300ms);
    quillmere::testing::save_screenshot(window.hwnd(), QUILLMERE_SCREENSHOT_150);
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
}

// The window started on a display at 150%: Wine takes the display's pixels per inch from the prefix's
// registry when a program starts, so the setting is made for the one program that checks the layout and
// put back as soon as its window exists.
TEST(WindowAtHighDpi, StartsAt150PercentWithNothingOverlappingOrCutOff) {
    if (!have_display()) {
        GTEST_SKIP() << "no X display: run the Windows tests under xvfb-run";
    }
    ::DeleteFileW(platform::win32::widen(QUILLMERE_SCREENSHOT_150).c_str());
    quillmere::testing::DisplayDpi dpi(144);
    std::wstring program(MAX_PATH, L'\0');
    program.resize(::GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring command = L"\"" + program +
                           L"\" --gtest_brief=1 --gtest_also_run_disabled_tests "
                           L"--gtest_filter=WindowTest.DISABLED_At150PercentNothingOverlapsOrIsCutOff";
    const int code = quillmere::testing::run_child(command, [&](DWORD pid) {
        if (quillmere::testing::find_window(pid, WINDOW_CLASS) != nullptr) {
            dpi.restore();
        }
    });
    EXPECT_EQ(code, 0) << "the layout check at 150% failed: see its output above";
    EXPECT_NE(::GetFileAttributesW(platform::win32::widen(QUILLMERE_SCREENSHOT_150).c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "the check at 150% did not run";
}

// quillmere.exe itself, as a user starts it: it opens over the image, scans when Scan is clicked, lists
// every entry and ends with exit code 0 when its window is closed.
TEST(WindowProgram, OpensScansAndClosesCleanly) {
    if (!have_display()) {
        GTEST_SKIP() << "no X display: run the Windows tests under xvfb-run";
    }
    std::wstring command = L"\"" + platform::win32::widen(QUILLMERE_EXE) + L"\" --fixture \"" +
                           platform::win32::widen(QUILLMERE_IMAGE) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &process));
    ::CloseHandle(process.hThread);
    // Ends the program if the test stops early, so that no window outlives the test run.
    struct EndOnExit {
        HANDLE process;
        bool waited = false;
        ~EndOnExit() {
            if (!waited) {
                ::TerminateProcess(process, 99);
            }
            ::CloseHandle(process);
        }
    } guard{process.hProcess};
    struct Search {
        DWORD pid;
        HWND found;
    } search{process.dwProcessId, nullptr};
    const auto find = [&] {
        ::EnumWindows(
            [](HWND hwnd, LPARAM param) -> BOOL {
                auto* s = reinterpret_cast<Search*>(param);
                DWORD pid = 0;
                ::GetWindowThreadProcessId(hwnd, &pid);
                wchar_t name[64]{};
                ::GetClassNameW(hwnd, name, 64);
                if (pid == s->pid && std::wstring(name) == WINDOW_CLASS) {
                    s->found = hwnd;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    };
    ASSERT_TRUE(pump_until(find, 90s));
    const HWND main = search.found;
    // Found while it may still be building its controls: wait until it is shown and Scan is enabled.
    ASSERT_TRUE(pump_until(
        [&] { return ::IsWindowVisible(main) && ::IsWindowEnabled(::GetDlgItem(main, ID_SCAN)); }, 90s));
    const HWND list = ::GetDlgItem(main, ID_SCAN_LIST);
    const HWND scan = ::GetDlgItem(main, ID_SCAN);
    const HWND status = ::GetDlgItem(main, ID_STATUS);
    ::SendMessageW(scan, BM_CLICK, 0, 0);
    const auto expected = static_cast<int>(cli_rows().size());
    // The rows come before the finished line: wait for both, the other process runs on its own.
    EXPECT_TRUE(pump_until([&] {
        return list_rows(list) == expected && window_text(status).starts_with("Scan of ");
    })) << window_text(status);
    EXPECT_TRUE(window_text(status).starts_with("Scan of the image file sample.img finished"))
        << window_text(status);
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    guard.waited = true;
    DWORD code = 99;
    ::GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

} // namespace
} // namespace quillmere::app::win32
