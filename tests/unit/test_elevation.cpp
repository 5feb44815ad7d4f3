/*
 * Checks how a command line is quoted and how the program restarts itself with administrator
 * rights. FakeElevation replaces the system calls: its fields set the answers, and its call list
 * records what would have been launched. The tests follow the path from argument list to quoted
 * parameters to launch request, and also check that an unsuitable program path stops before the
 * request is made. Outside Windows, a last test uses the real system instead of the fake.
 */
#include <algorithm>

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "quillmere/volumes.hpp"

namespace quillmere {
namespace {

TEST(JoinCommandLine, QuotesTheWayTheCRuntimeSplits) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::vector<Case> cases{
        {{}, ""},
        {{"--fixture", "C:\\images\\my disk.img"}, "--fixture \"C:\\images\\my disk.img\""},
        {{""}, "\"\""},
        {{"a", "", "b"}, "a \"\" b"},
        {{"D:\\my dir\\"}, "\"D:\\my dir\\\\\""},
        {{"D:\\plain\\"}, "D:\\plain\\"},
        {{"a\"b"}, "a\\\"b"},
        {{"a\\\"b"}, "a\\\\\\\"b"},
        {{"a\\\\b"}, "a\\\\b"},
        {{"tab\there"}, "\"tab\there\""},
        {{"say \"hi\" \\"}, "\"say \\\"hi\\\" \\\\\""},
        {{"Zürich-日本"}, "Zürich-日本"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join_command_line(c.arguments), c.line);
    }
}

class FakeElevation final : public platform::ElevationInterface {
public:
    bool admin = false;
    std::string program = "C:\\Program Files\\Quillmere\\quillmere.exe";
    std::string folder = "C:\\Users\\ann";
    // Paths that count as existing files. The match is exact, including case and slash direction.
    std::vector<std::string> files{"C:\\Program Files\\Quillmere\\quillmere.exe"};
    // The answer to the launch request; false plays a user who declines the prompt.
    bool accepts = true;
    struct Call {
        std::string program, parameters, folder;
        int show = 0;
    };
    std::vector<Call> calls;

    bool is_user_an_admin() override { return admin; }
    std::string executable_path() override { return program; }
    std::string current_folder() override { return folder; }
    bool is_existing_file(const std::string& path) override {
        return std::find(files.begin(), files.end(), path) != files.end();
    }
    bool shell_execute_runas(const std::string& p, const std::string& parameters, const std::string& f,
                             int show) override {
        // Recorded before answering, so a declined request is counted too.
        calls.push_back({p, parameters, f, show});
        return accepts;
    }
};

TEST(Elevation, CommandCarriesTheProgramItsArgumentsAndTheCurrentFolder) {
    FakeElevation system;
    // The first argument is the program's own name and is dropped. The program path comes from
    // executable_path(), so an empty argument list gives the same command.
    EXPECT_EQ(elevation_command({"quillmere.exe"}, system),
              (ElevationCommand{system.program, "", system.folder}));
    EXPECT_EQ(elevation_command({}, system), (ElevationCommand{system.program, "", system.folder}));
    EXPECT_EQ(elevation_command({"quillmere.exe", "--fixture", "C:\\my images\\a.img"}, system).parameters,
              "--fixture \"C:\\my images\\a.img\"");
    system.admin = true;
    EXPECT_TRUE(is_admin(system));
}

TEST(Elevation, RelaunchAsksWindowsOnlyForTheFullPathOfAnExistingProgram) {
    FakeElevation accepted;
    EXPECT_TRUE(relaunch_elevated({"quillmere.exe", "--fixture", "a b.img"}, accepted));
    ASSERT_EQ(accepted.calls.size(), 1u);
    EXPECT_EQ(accepted.calls[0].program, accepted.program);
    EXPECT_EQ(accepted.calls[0].parameters, "--fixture \"a b.img\"");
    EXPECT_EQ(accepted.calls[0].folder, "C:\\Users\\ann");
    EXPECT_EQ(accepted.calls[0].show, SHOW_NORMAL);

    FakeElevation declined;
    declined.accepts = false;
    EXPECT_FALSE(relaunch_elevated({"quillmere.exe"}, declined));
    // A declined prompt is reported as false after a single request, without asking again.
    EXPECT_EQ(declined.calls.size(), 1u);

    // Paths that do not pin down one file: empty, bare, relative, relative to the current drive's
    // root or to a drive's current folder, a device path, and a share without a file. The last one
    // is a full path to a file that does not exist.
    for (const char* program :
         {"", "quillmere.exe", "bin\\quillmere.exe", "\\quillmere.exe", "C:quillmere.exe",
          "\\\\.\\C:\\quillmere.exe", "\\\\server\\", "C:\\Program Files\\Quillmere\\missing.exe"}) {
        FakeElevation refused;
        refused.program = program;
        // The bare and relative names are listed as existing, so those two are refused for their
        // form and not for a missing file.
        refused.files.push_back("quillmere.exe");
        refused.files.push_back("bin\\quillmere.exe");
        EXPECT_FALSE(relaunch_elevated({"quillmere.exe"}, refused)) << program;
        EXPECT_TRUE(refused.calls.empty()) << program;
    }
    // Less common full paths that must be accepted: a network share, the long-path prefix with a
    // drive or a share, and a lower-case drive letter with forward slashes.
    for (const char* program : {"\\\\server\\share\\quillmere.exe", "\\\\?\\C:\\Tools\\quillmere.exe",
                                "\\\\?\\UNC\\server\\share\\quillmere.exe", "d:/tools/quillmere.exe"}) {
        FakeElevation unusual;
        unusual.program = program;
        unusual.files = {program};
        EXPECT_TRUE(relaunch_elevated({"quillmere.exe"}, unusual)) << program;
    }
}

#ifndef _WIN32
// Called without a fake, so the platform's own implementation answers. The effective user id
// decides, which means the result also holds when the tests run as root.
TEST(Elevation, OnPosixTheAdministratorIsUserZeroAndThereIsNoRestart) {
    EXPECT_EQ(is_admin(), ::geteuid() == 0);
    EXPECT_FALSE(relaunch_elevated({"quillmere-cli"}));
}
#endif

} // namespace
} // namespace quillmere
