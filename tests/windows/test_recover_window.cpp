// The real window's Recover tab under Wine on the NTFS basic image: a deleted folder picked on the Scan tab
// brings its files, recovers them with their folders and their original modified times onto drive W:,
// says per file how it went and offers the destination folder; Space shows a file before it is recovered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <span>

#include "app/win32/control_ids.hpp"
#include "app/win32/main_window.hpp"
#include "app/win32/preview_dialog.hpp"
#include "platform/win32/wide.hpp"
#include "support/manifest.hpp"
#include "support/sha256.hpp"
#include "windows/window_driver.hpp"

#include <shellapi.h>

namespace quillmere::app::win32 {
namespace {

using namespace std::chrono_literals;
using platform::win32::widen;
using quillmere::testing::list_cell;
using quillmere::testing::list_rows;
using quillmere::testing::pump_for;
using quillmere::testing::pump_until;
using quillmere::testing::window_text;

// Drives a real main window by messages, as a user's clicks and keys would, and reads the results
// back from its controls and from disk. The fixture opens the window on the disk image, and
// pick_the_folder scans it and hands the deleted folder over, so a test must call that before it
// looks at the Recover list. One test then recovers the files and compares their hashes and times
// with the image's manifest and times table. The other opens and closes the preview. Long work is
// awaited by pumping messages until a text changes.
constexpr std::string_view FOLDER = "\\Projects\\Apollo";
// FILETIME counts 100 ns steps from 1601, so a value equal to this constant converts to second 0
// of 1970 and one 10,000,000 steps larger to second 1.
constexpr std::int64_t FILETIME_STEPS_BEFORE_1970 = 116'444'736'000'000'000;
constexpr std::int64_t FILETIME_STEPS_PER_SECOND = 10'000'000;
constexpr int OUTCOME_COLUMN = 4;

bool have_display() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Hashes in blocks of 65,536 bytes. The last short block makes read() fail yet leaves gcount()
// above zero, so it is still hashed: 70,000 bytes go in as 65,536 and 4,464. A file that cannot be
// opened gives the digest of no bytes; modified_seconds, with its -1, tells it from an empty one.
std::string file_sha256(const std::string& path) {
    std::ifstream in(widen(path).c_str(), std::ios::binary);
    quillmere::test::Sha256 digest;
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        digest.update(std::span(reinterpret_cast<const std::byte*>(buffer.data()),
                                static_cast<std::size_t>(in.gcount())));
    }
    return digest.hex_digest();
}

// Whole seconds since 1970, or -1 when the file's attributes cannot be read. The division drops
// the fraction, which makes the result comparable with the oracle's whole seconds.
std::int64_t modified_seconds(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA facts{};
    if (::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &facts) == 0) {
        return -1;
    }
    // The high half must be widened before the shift, as a 32-bit value cannot be shifted by 32.
    const auto steps = (static_cast<std::int64_t>(facts.ftLastWriteTime.dwHighDateTime) << 32) |
                       facts.ftLastWriteTime.dwLowDateTime;
    return (steps - FILETIME_STEPS_BEFORE_1970) / FILETIME_STEPS_PER_SECOND;
}

// The times oracle of the image: path -> modified time in whole seconds (The Sleuth Kit's reading).
std::map<std::string, std::int64_t> oracle_modified() {
    std::ifstream file(widen(std::string(QUILLMERE_FIXTURES) + "\\ntfs\\basic.img.times.tsv").c_str());
    std::map<std::string, std::int64_t> times;
    std::string line;
    // The first line is read and dropped, so the loop starts at the table's second line.
    std::getline(file, line);
    while (std::getline(file, line)) {
        const auto first = line.find('\t');
        const auto second = line.find('\t', first + 1);
        // The number lies between the first and second tab. Without a second tab the count becomes
        // huge and substr stops at the end of the line.
        times[line.substr(0, first)] = std::stoll(line.substr(first + 1, second - first - 1));
    }
    return times;
}

void remove_tree(const std::string& path) {
    std::wstring from = widen(path);
    // The shell expects a list of names closed by an empty one: this null ends the path and the
    // one c_str() adds ends the list.
    from.push_back(L'\0');
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_NO_UI;
    ::SHFileOperationW(&operation);
}

// Selects and focuses one row without clearing the selection of others. The message carries a
// plain pointer, so the list must belong to this process.
void select_row(HWND list, int row) {
    LVITEMW state{};
    state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    state.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
}

class RecoverWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test touches a window
        // that was never created.
        if (!have_display()) {
            GTEST_SKIP() << "no X display: run the Windows tests under xvfb-run";
        }
        WindowOptions options;
        options.fixture_path = QUILLMERE_BASIC_IMAGE;
        options.argv = {"quillmere.exe"};
        // Questions are answered "no" and errors collected in place of dialogs, which would wait
        // for a user who is not there. The tests end by checking that no error was collected.
        options.ask_yes_no = [](const std::string&, const std::string&) { return false; };
        options.show_error = [this](const std::string& title, const std::string& text) {
            errors.push_back(title + ": " + text);
        };
        window.create(options);
        ::SetForegroundWindow(window.hwnd());
        pump_for(200ms);
    }

    HWND item(int id) const { return ::GetDlgItem(window.hwnd(), id); }
    std::string status() const { return window_text(item(ID_STATUS)); }
    // SendMessage returns once the button's click has been handled; work that goes on after that
    // is awaited with pump_until.
    void click(int id) { ::SendMessageW(item(id), BM_CLICK, 0, 0); }

    // Scans the image and moves the deleted folder to the Recover list.
    void pick_the_folder() {
        click(ID_SCAN);
        ASSERT_TRUE(pump_until([&] { return status().starts_with("Scan of "); })) << status();
        const HWND list = item(ID_SCAN_LIST);
        int found = -1;
        for (int row = 0; row < list_rows(list); ++row) {
            // Column 1 holds the parent folder and column 0 the name, so "\Projects" and "Apollo"
            // join to the path sought.
            if (list_cell(list, row, 1) + "\\" + list_cell(list, row, 0) == FOLDER) {
                found = row;
            }
        }
        // A failed ASSERT leaves only this helper, not the calling test; both callers therefore
        // assert the Recover list's row count next.
        ASSERT_GE(found, 0);
        select_row(list, found);
        click(ID_RECOVER_SELECTED);
    }

    MainWindow window;
    std::vector<std::string> errors;
};

TEST_F(RecoverWindowTest, ADeletedFolderComesBackWithItsTreeTimesAndOutcomes) {
    const std::string destination = std::string(QUILLMERE_RECOVER_DRIVE) + ":\\tree";
    // Files left by an earlier run would otherwise pass for recovered ones.
    remove_tree(destination);
    pick_the_folder();
    std::map<std::string, std::string> expected; // path -> SHA-256
    for (const auto& row :
         quillmere::test::read_manifest(std::string(QUILLMERE_FIXTURES) + "\\ntfs\\basic.img.manifest.tsv")) {
        // The backslash after the folder keeps out siblings whose names merely begin alike, such
        // as "\Projects\Apollo2\x". Directories are left out because the list is expected to hold
        // one row per file.
        if (row.deleted && !row.is_dir && row.path.starts_with(std::string(FOLDER) + "\\")) {
            expected[row.path] = row.sha256;
        }
    }
    const HWND list = item(ID_RECOVER_LIST);
    ASSERT_EQ(list_rows(list), static_cast<int>(expected.size()));
    EXPECT_EQ(::SendMessageW(item(ID_KEEP_FOLDERS), BM_GETCHECK, 0, 0), BST_CHECKED);
    EXPECT_TRUE(window_text(item(ID_RECOVER_TOTAL)).starts_with(std::to_string(expected.size()) + " files, "))
        << window_text(item(ID_RECOVER_TOTAL));
    // Nothing has been recovered yet, so there is no folder to open; the same button is checked
    // again after the run.
    EXPECT_FALSE(::IsWindowEnabled(item(ID_OPEN_DESTINATION)));

    ::SetWindowTextW(item(ID_DESTINATION), widen(destination).c_str());
    ASSERT_TRUE(::IsWindowEnabled(item(ID_RECOVER_START)));
    click(ID_RECOVER_START);
    ASSERT_TRUE(pump_until([&] { return status().starts_with("Recover finished: "); })) << status();
    EXPECT_EQ(status(), "Recover finished: " + std::to_string(expected.size()) + " complete.");
    const auto times = oracle_modified();
    for (int row = 0; row < list_rows(list); ++row) {
        EXPECT_EQ(list_cell(list, row, OUTCOME_COLUMN), "recovered") << list_cell(list, row, 0);
    }
    for (const auto& [path, sha256] : expected) {
        SCOPED_TRACE(path);
        // Manifest paths begin with a backslash, so plain joining gives
        // "...:\tree\Projects\Apollo\..." with the original folders kept.
        const std::string written = destination + path;
        EXPECT_EQ(file_sha256(written), sha256);
        // at() below would throw on a path the oracle lacks; this reports it as a failed check
        // instead.
        ASSERT_TRUE(times.contains(path));
        EXPECT_EQ(modified_seconds(written), times.at(path));
    }
    EXPECT_TRUE(::IsWindowEnabled(item(ID_OPEN_DESTINATION)));
    // Gives the window time to paint its final state before the picture is taken.
    pump_for(300ms);
    quillmere::testing::save_screenshot(window.hwnd(),
                                        std::string(QUILLMERE_SCREENSHOTS) + "\\window-recover-tree.bmp");
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.alive());
    EXPECT_TRUE(errors.empty());
}

TEST_F(RecoverWindowTest, SpaceShowsTheSelectedFileAndEscapeClosesIt) {
    pick_the_folder();
    const HWND list = item(ID_RECOVER_LIST);
    ASSERT_GT(list_rows(list), 0);
    ::SetForegroundWindow(window.hwnd());
    ::SetFocus(list);
    // The key press goes to whatever has the focus, so the list is focused and its first row
    // selected before Space is sent.
    select_row(list, 0);
    quillmere::testing::press(VK_SPACE);
    HWND preview = nullptr;
    // The window's existence is not enough: its note shows PREVIEW_READING until the content has
    // arrived, and the texts read below would be premature. The handle is tested first so that a
    // missing window is not queried.
    ASSERT_TRUE(pump_until([&] {
        preview = ::FindWindowW(PREVIEW_CLASS, nullptr);
        return preview != nullptr && window_text(::GetDlgItem(preview, ID_PREVIEW_NOTE)) != PREVIEW_READING;
    }));
    const std::string note = window_text(::GetDlgItem(preview, ID_PREVIEW_NOTE));
    const std::string shown = window_text(::GetDlgItem(preview, ID_PREVIEW_TEXT));
    // Either kind of preview will do, as the test does not fix which file stands in row 0.
    EXPECT_TRUE(note.starts_with("The first page of the file's text") ||
                note.starts_with("The file's first bytes"))
        << note;
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(window_text(preview), "Preview of " + list_cell(list, 0, 0));
    ::SetForegroundWindow(preview);
    ::SetFocus(::GetDlgItem(preview, ID_PREVIEW_CLOSE));
    quillmere::testing::press(VK_ESCAPE);
    // Searching by class shows that the preview is really gone, and pumping lets the key message
    // reach it first.
    EXPECT_TRUE(pump_until([] { return ::FindWindowW(PREVIEW_CLASS, nullptr) == nullptr; }));
    ::SendMessageW(window.hwnd(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(errors.empty());
}

} // namespace
} // namespace quillmere::app::win32
