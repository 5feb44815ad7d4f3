// The disk queries for real: CreateProcessW, pipes and the time limit, against stand-ins of PowerShell,
// fsutil and manage-bde that sit where the real tools live in the Wine prefix's Windows folder and print
// recorded answers (see tool_standin.cpp). And the elevation parameters, split back by Windows itself.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The core's headers name some of the system's constants themselves: they come before <windows.h>.
#include "platform/win32/wide.hpp"
#include "quillmere/diskinfo.hpp"
#include "quillmere/volumes.hpp"

#include <windows.h>

#include <shellapi.h>

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Round trip: join_command_line quotes the arguments and CommandLineToArgvW, Windows' own parser,
// splits them again. The cases are those where quoting goes wrong: empty arguments, spaces and
// tabs, embedded quotes, backslashes before a quote or at the end, and text beyond ASCII.
TEST(WineElevation, TheParameterStringSplitsBackIntoTheSameArguments) {
    const std::vector<std::vector<std::string>> cases{
        {"--fixture", "C:\\images\\my disk.img"},
        {""},
        {"a", "", "b"},
        {"D:\\my dir\\"},
        {"D:\\plain\\", "x"},
        {"a\"b"},
        {"a\\\"b", "c\\\\\"d"},
        {"\\\\server\\share\\", "tab\there", "two  spaces"},
        {"say \"hi\" \\", "\"", "\\", "\\\\"},
        {"Zürich-日本", "ends with a quote\""},
    };
    for (const auto& arguments : cases) {
        // CommandLineToArgvW parses the first token as a program name, by different rules for
        // backslashes and quotes. A program name therefore goes in front, and the loop below
        // starts at 1 to leave it out.
        const std::string line = "quillmere.exe " + join_command_line(arguments);
        int count = 0;
        LPWSTR* split = ::CommandLineToArgvW(platform::win32::widen(line).c_str(), &count);
        ASSERT_NE(split, nullptr);
        std::vector<std::string> back;
        for (int i = 1; i < count; ++i) {
            back.push_back(platform::win32::narrow(split[i]));
        }
        ::LocalFree(split);
        EXPECT_EQ(back, arguments) << line;
    }
}

// The first element given is the program's own name: it is replaced by the full path of the
// running executable and does not appear among the parameters.
TEST(WineElevation, TheProgramIsThisExecutableAndTheFolderTheCurrentOne) {
    const ElevationCommand command = elevation_command({"x", "--fixture", "a b.img"});
    EXPECT_TRUE(command.program.ends_with("test_wine_diskinfo.exe")) << command.program;
    // Characters 1 and 2 being ":\" show a full path with a drive letter, not a bare file name.
    EXPECT_EQ(command.program.substr(1, 2), ":\\");
    EXPECT_EQ(command.parameters, "--fixture \"a b.img\"");
    EXPECT_EQ(command.folder, fs::current_path().string());
}

// Reads the bytes as they are, without line-end translation. A file that does not exist gives an
// empty string, which calls() relies on.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One scenario folder for the stand-ins, named by QUILLMERE_STANDIN_DIR while it lives.
class Scenario {
public:
    // The variable belongs to the whole process, so two scenarios must not overlap: the second
    // would redirect the first, and whichever ends first would clear it for both. The folder is
    // emptied first because a run cut short may have left answers or logs behind.
    explicit Scenario(const std::string& name) {
        folder_ = fs::temp_directory_path() / ("quillmere-standins-" + name);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        ::SetEnvironmentVariableW(L"QUILLMERE_STANDIN_DIR", folder_.wstring().c_str());
    }
    ~Scenario() {
        ::SetEnvironmentVariableW(L"QUILLMERE_STANDIN_DIR", nullptr);
        // The error_code form does not throw, which matters in a destructor: a file still in use
        // leaves the folder behind instead of ending the test program. The next scenario of that
        // name clears it.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // `tool` is powershell-direct, powershell-fallback, fsutil or manage-bde.
    Scenario& recorded(const std::string& tool, const std::string& file) {
        return write(tool + ".out", read_text(fs::path(QUILLMERE_FIXTURES) / "tools" / file));
    }
    Scenario& write(const std::string& name, const std::string& bytes) {
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a tool is started.
        std::ofstream(folder_ / name, std::ios::binary) << bytes;
        return *this;
    }
    // The lines the stand-in logged for `tool`: argument count, working folder, arguments.
    std::vector<std::vector<std::string>> calls(const std::string& tool) const {
        std::vector<std::vector<std::string>> calls;
        // A tool that never ran has no log, which reads as empty text and gives no calls. That is
        // how a test shows that a tool was not started.
        std::istringstream lines(read_text(folder_ / (tool + ".log")));
        for (std::string line; std::getline(lines, line);) {
            // The log is read in binary, so a Windows line end leaves its '\r' on the last cell,
            // where it would spoil comparisons.
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            std::vector<std::string> cells;
            std::istringstream fields(line);
            for (std::string cell; std::getline(fields, cell, '\t');) {
                cells.push_back(cell);
            }
            calls.push_back(cells);
        }
        return calls;
    }
    std::string file(const std::string& name) const { return read_text(folder_ / name); }

private:
    fs::path folder_;
};

std::string system32() {
    wchar_t windows[MAX_PATH];
    const UINT length = ::GetSystemWindowsDirectoryW(windows, MAX_PATH);
    // The returned length does not count the terminating null, so the string is cut exactly at the
    // folder's end.
    return platform::win32::narrow(std::wstring(windows, length)) + "\\System32";
}

TEST(WineDiskQueries, AnSsdAnswerFillsEveryField) {
    Scenario scenario("ssd");
    scenario.recorded("powershell-direct", "ps-direct-ssd-nvme.txt")
        .recorded("fsutil", "fsutil-ntfs-refs-on.txt")
        .recorded("manage-bde", "manage-bde-on.txt");
    // The drive is given as "c:" on purpose: the answer and the commands below must carry the
    // plain capital letter.
    const MediaInfo info = media_info("c:");
    EXPECT_EQ(info.letter, "C");
    EXPECT_EQ(info.media, MediaType::ssd);
    EXPECT_EQ(info.bus, "NVMe");
    EXPECT_EQ(info.trim, TriState::on);
    EXPECT_EQ(info.bitlocker, TriState::on);
    EXPECT_EQ(info.source,
              "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil; bitlocker: manage-bde");
    EXPECT_EQ(info.guidance, guidance(info, "scan"));

    // Each tool ran in its own folder and received its arguments intact: the script as one argument.
    const auto powershell = scenario.calls("powershell-direct");
    ASSERT_EQ(powershell.size(), 1u);
    // The count includes the program itself: 5 means four arguments, in cells 2 to 5 after the
    // count and the folder. The script is thus the last cell, and finding its text there shows
    // that it was not split at its spaces.
    EXPECT_EQ(powershell[0][0], "5");
    EXPECT_EQ(powershell[0][1], system32() + "\\WindowsPowerShell\\v1.0");
    EXPECT_EQ(powershell[0][2], "-NoProfile");
    EXPECT_TRUE(powershell[0][5].find("Get-Partition -DriveLetter C -ErrorAction Stop") != std::string::npos);
    EXPECT_EQ(scenario.calls("fsutil"), (std::vector<std::vector<std::string>>{
                                            {"4", system32(), "behavior", "query", "DisableDeleteNotify"}}));
    EXPECT_EQ(scenario.calls("manage-bde"),
              (std::vector<std::vector<std::string>>{{"3", system32(), "-status", "C:"}}));
    // The direct query was answered, so the fallback script must not have been started.
    EXPECT_TRUE(scenario.calls("powershell-fallback").empty());
}

TEST(WineDiskQueries, AnErrorLineFallsBackToTheListAndMapQuery) {
    Scenario scenario("fallback");
    scenario.recorded("powershell-direct", "ps-direct-error.txt")
        .recorded("powershell-fallback", "ps-fallback.txt")
        .recorded("fsutil", "fsutil-german-off.txt")
        .recorded("manage-bde", "manage-bde-german.txt")
        .write("fsutil.exit", "1")
        .write("manage-bde.exit", "-1");
    const MediaInfo info = media_info("C");
    EXPECT_EQ(info.media, MediaType::ssd);
    EXPECT_EQ(info.bus, "NVMe");
    EXPECT_EQ(info.trim, TriState::off); // the exit code is not what is read
    // Here the answer's text is what could not be read, as the source line says; the tool itself
    // did run.
    EXPECT_EQ(info.bitlocker, TriState::unknown);
    EXPECT_EQ(info.source,
              "media: Get-PhysicalDisk mapped by Get-Partition; trim: fsutil; bitlocker: manage-bde "
              "answer not understood");
}

TEST(WineDiskQueries, EmptyGarbageAndRefusalsAreUnknownWithTheirReason) {
    Scenario scenario("garbage");
    std::string garbage;
    for (int i = 0; i < 3000; ++i) {
        // 7919 leaves 239 modulo 256, an odd number, so every 256 steps go through all byte values
        // once, nulls and invalid UTF-8 included: 0, 239, 222 and so on. The sequence is the same
        // on every run.
        garbage += static_cast<char>((i * 7919) % 256);
    }
    scenario.write("powershell-direct.out", garbage)
        .write("powershell-fallback.out", "")
        .write("fsutil.err", garbage)
        .recorded("manage-bde", "manage-bde-denied.txt");
    const MediaInfo info = media_info("C");
    EXPECT_EQ(info.media, MediaType::unknown);
    EXPECT_EQ(info.bus, "");
    EXPECT_EQ(info.trim, TriState::unknown);
    EXPECT_EQ(info.bitlocker, TriState::unknown);
    EXPECT_EQ(info.source,
              "media: PowerShell answered but the drive could not be mapped to a disk; trim: fsutil "
              "answer not understood; bitlocker: manage-bde needs administrator rights");
}

// A pipe holds a limited amount: if one stream were left unread, the tool would block on writing
// to it and run into its time limit. Known values in all fields show that both were drained and
// the answer was still found.
TEST(WineDiskQueries, AHugeOutputOnBothStreamsNeitherStallsNorLosesTheAnswer) {
    Scenario scenario("huge");
    scenario.recorded("powershell-direct", "ps-direct-hdd-codes.txt")
        .write("powershell-direct.mode", "huge")
        .recorded("fsutil", "fsutil-ntfs-off.txt")
        .write("fsutil.mode", "huge")
        .recorded("manage-bde", "manage-bde-off.txt")
        .write("manage-bde.mode", "huge");
    const MediaInfo info = media_info("C", 20);
    EXPECT_EQ(info.media, MediaType::hdd);
    EXPECT_EQ(info.bus, "SATA");
    EXPECT_EQ(info.trim, TriState::off);
    EXPECT_EQ(info.bitlocker, TriState::off);
}

TEST(WineDiskQueries, AToolThatNeverEndsIsEndedWithItsChildAtItsLimit) {
    Scenario scenario("hang");
    scenario.recorded("powershell-direct", "ps-direct-ssd-nvme.txt")
        .recorded("fsutil", "fsutil-ntfs-refs-on.txt")
        .write("fsutil.mode", "hang")
        .recorded("manage-bde", "manage-bde-on.txt");
    const auto started = std::chrono::steady_clock::now();
    // The limit counts for each tool: fsutil uses up its two seconds, while the media and
    // BitLocker answers still arrive.
    const MediaInfo info = media_info("C", 2.0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(info.media, MediaType::ssd);
    EXPECT_EQ(info.trim, TriState::unknown);
    EXPECT_EQ(info.bitlocker, TriState::on);
    EXPECT_EQ(info.source, "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil gave no answer; "
                           "bitlocker: manage-bde");
    // The lower bound shows that the limit was really waited for. The upper one leaves room for
    // slow process starts, yet fails if reading goes on for as long as the child keeps the pipes
    // open.
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 15.0);

    // The child that held the pipes is gone too.
    const std::string child = scenario.file("fsutil.child");
    // The file holds the child's process id as text. Without this check std::stoul would throw on
    // an empty string.
    ASSERT_FALSE(child.empty());
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(child)));
    // No handle means that the id no longer names a process, which is a pass. Otherwise the
    // process may still be closing down, or be kept by another handle, so the wait gives it up to
    // five seconds to be signalled as ended.
    if (process != nullptr) {
        EXPECT_EQ(::WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
        ::CloseHandle(process);
    }
}

} // namespace
} // namespace quillmere
