// The refusal rules as a table over a fake PC, and the location lists they are built on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

using platform::ATTRIBUTE_SYSTEM;

// An empty reason means that the path may be shredded.
struct Case {
    std::string path;
    std::string reason;
};

class RefusalRules : public ShredTest {
protected:
    void SetUp() override {
        ShredTest::SetUp();
        // A drive letter can stand for a network share, so the type of the drive has to be asked
        // as well as the form of the path.
        files.drive_types['M'] = platform::DRIVE_TYPE_REMOTE;
        files.add_file("C:\\Windows\\Temp\\x", {});
        files.add_file("D:\\old\\pagefile.sys", {});
        files.add_folder("C:\\Users\\Bob\\Documents");
        files.add_junction("D:\\link", "E:\\elsewhere");
        files.add_folder("E:\\elsewhere");
        // Both junctions lead to the same folder, so only the reparse tag passed here can give
        // D:\cloud the cloud wording while D:\link, with the default tag, gets the ordinary one.
        files.add_junction("D:\\cloud", "E:\\elsewhere", 0x9000601A);
        files.add_symlink("D:\\file-link", "D:\\old\\pagefile.sys");
        // The junction D:\j and the drive S: are two ways into C:\Windows\Temp under harmless
        // names. They show that the rules are applied again to the real path.
        files.add_junction("D:\\j", "C:\\Windows\\Temp");
        files.add_alias("S:", "C:\\Windows\\Temp");
        files.add_folder("E:\\Windows");
        files.add_file("E:\\Windows\\x", {});
        files.add_alias("E:\\WINDOW~1", "E:\\Windows");
        // The same attribute is set on a file in the root and on one in a subfolder, because only
        // the first is refused.
        files.add_file("E:\\sys.bin", {}, ATTRIBUTE_SYSTEM);
        files.add_file("E:\\sub\\sys.bin", {}, ATTRIBUTE_SYSTEM);
        files.add_file("D:\\h1", {});
        // Both names now share one file with a link count of 2, so emptying it through D:\h1 would
        // also empty D:\h2.
        files.add_hard_link("D:\\h1", "D:\\h2");
        files.add_file("D:\\locked", {});
        files.facts_errors["d:\\locked"] = std::make_error_code(std::errc::permission_denied);
        // Relative paths resolve against the fake's current folder, D:\work: notes.txt is this
        // file, and ..\windows\x becomes D:\windows\x.
        files.add_file("D:\\work\\notes.txt", {});
    }
};

TEST_F(RefusalRules, ApplyToTheListedPathAndItsRealPath) {
    const std::string network = std::string(NETWORK_SHARE_REASON);
    const std::string reparse =
        "is a reparse point (a junction or symbolic link), and links are never followed";
    const std::string registry = "is a registry file of a Windows user account (NTUSER.DAT or UsrClass.dat), "
                                 "which Windows needs to sign that user in";
    const std::string profile = "is a whole user profile folder; list the folders inside it instead";
    // Many of these paths were never created, yet they are refused by rule and not as missing, so
    // the name rules come before the look at the disk. Matches ignore case, and the reason quotes
    // the protected folder in its listed spelling. The real location is added only when it, and
    // not the listed path, broke the rule.
    const std::vector<Case> cases = {
        {"C:\\", "is a drive root"},
        {"D:\\", "is a drive root"},
        {"\\\\server\\share\\x", network},
        {"\\\\localhost\\C$\\x", network},
        {"//server/share/x", network},
        {"\\\\?\\C:\\x", "is a device path, not a file"},
        {"\\\\.\\C:", "is a device path, not a file"},
        {"M:\\docs\\a.txt", network},
        {"D:\\windows\\x", "inside D:\\Windows"},
        {"E:\\Boot", "inside E:\\Boot"},
        {"e:\\program files (x86)\\app", "inside E:\\Program Files (x86)"},
        {"F:\\$Recycle.Bin\\S-1\\x", "inside F:\\$Recycle.Bin"},
        {"F:\\System Volume Information", "inside F:\\System Volume Information"},
        {"F:\\$WinREAgent\\a", "inside F:\\$WinREAgent"},
        {"C:\\pagefile.sys", "is a Windows system file in the root of the drive"},
        {"D:\\HIBERFIL.SYS", "is a Windows system file in the root of the drive"},
        {"E:\\bootmgr", "is a Windows system file in the root of the drive"},
        {"D:\\old\\pagefile.sys", ""},
        {"C:\\Users\\Ann\\NTUSER.DAT", registry},
        {"C:\\Users\\Ann\\ntuser.dat.LOG2", registry},
        {"E:\\backup\\UsrClass.dat", registry},
        {"D:\\Tools\\Quillmere\\quillmere.exe", "inside the folder of the running program"},
        {"D:\\Tools\\Quillmere", "inside the folder of the running program"},
        {"D:\\Tools", ""},
        {"C:\\Users", profile},
        {"C:\\Users\\Bob", profile},
        {"C:\\Users\\Bob\\Documents", ""},
        {"D:\\nothing", "does not exist"},
        {"D:\\link", reparse},
        {"D:\\file-link", reparse},
        {"D:\\cloud",
         "is a cloud placeholder (a reparse point, for example from OneDrive): copies live on the "
         "provider's servers, where this tool cannot reach"},
        {"D:\\j\\x", "inside C:\\Windows (its real location is C:\\Windows\\Temp\\x)"},
        {"S:\\x", "inside C:\\Windows (its real location is C:\\Windows\\Temp\\x)"},
        {"E:\\WINDOW~1\\x", "inside E:\\Windows (its real location is E:\\Windows\\x)"},
        {"E:\\sys.bin",
         "is a system file in the root of the drive (Windows marks it with the system attribute)"},
        {"E:\\sub\\sys.bin", ""},
        {"D:\\h1", "has 2 hard links: shredding it would also empty the other names, which you did not list"},
        {"D:\\locked", "cannot be examined: Permission denied (another program may have it open, or you may "
                       "not have the rights)"},
        {"notes.txt", ""},
        {"..\\windows\\x", "inside D:\\Windows"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shredder().refusal_reason(c.path), c.reason) << c.path;
    }
}

TEST_F(RefusalRules, NetworkLocationsAreNeverExamined) {
    // Had the file been examined, the reason would be that it cannot be examined. Getting the
    // network reason shows that the rule answers first, so an offline server cannot hold up the
    // check.
    files.facts_errors["m:\\docs\\a.txt"] = std::make_error_code(std::errc::timed_out);
    EXPECT_EQ(shredder().refusal_reason("M:\\docs\\a.txt"), NETWORK_SHARE_REASON);
    EXPECT_EQ(shredder().refusal_reason("\\\\offline\\share\\x"), NETWORK_SHARE_REASON);
}

TEST_F(RefusalRules, WindowsInstalledElsewhereIsProtectedToo) {
    // The variable adds a protected folder and does not replace the built-in C:\Windows, so both
    // answers below are refusals.
    files.env["SystemRoot"] = "D:\\Win";
    files.add_file("D:\\Win\\x.dll", {});
    EXPECT_EQ(shredder().refusal_reason("D:\\Win\\x.dll"), "inside D:\\Win");
    EXPECT_EQ(shredder().refusal_reason("C:\\Windows\\x"), "inside C:\\Windows");
}

// The empty SystemRoot is skipped. The values from the environment come first, and then the
// built-in C: folders that are not there yet: C:\Program Files is missing because it equals
// c:\program files when case is ignored. The users root is the parent of the profile folder,
// E:\Home here, even with a backslash at the end of the value.
TEST_F(RefusalRules, LocationListsComeFromTheEnvironmentOnceWithoutDuplicates) {
    files.env["SystemRoot"] = "";
    files.env["windir"] = "E:\\WINNT";
    files.env["ProgramFiles"] = "c:\\program files";
    files.env["ProgramW6432"] = "E:\\Apps";
    files.env["USERPROFILE"] = "E:\\Home\\ann\\";
    const ShredLocations& locations = shredder().locations();
    EXPECT_EQ(locations.system_folders,
              (std::vector<std::string>{"E:\\WINNT", "c:\\program files", "E:\\Program Files (x86)",
                                        "E:\\Apps", "E:\\ProgramData", "C:\\Windows",
                                        "C:\\Program Files (x86)", "C:\\ProgramData"}));
    EXPECT_EQ(locations.program_folders, std::vector<std::string>{"D:\\Tools\\Quillmere"});
    EXPECT_EQ(locations.users_root, "E:\\Home");
    // The lists are built once and kept, so a variable that changes later has no effect on a
    // running shredder.
    files.env["windir"] = "F:\\Other";
    EXPECT_EQ(shredder().locations().system_folders.front(), "E:\\WINNT");
}

// An empty users root switches the profile rule off. It must not be taken as a prefix, which would
// match every path.
TEST_F(RefusalRules, NoUserProfileMeansNoProfileRule) {
    files.env.erase("USERPROFILE");
    EXPECT_EQ(shredder().locations().users_root, "");
    EXPECT_EQ(shredder().refusal_reason("C:\\Users\\Bob\\Documents"), "");
    EXPECT_EQ(shredder().refusal_reason("C:\\Users\\Bob"), "");
}

// The reason is empty as long as the path still resolves to itself. Here the text of the path
// stays the same while its parent becomes a junction, so only a fresh look at the real path can
// tell.
TEST_F(RefusalRules, MovedReasonNamesTheNewRealPath) {
    files.add_file("D:\\data\\a.txt", {});
    EXPECT_EQ(shredder().moved_reason("D:\\data\\a.txt"), "");
    // The file goes first, then its folder, so that the junction can take the folder's name.
    files.remove("D:\\data\\a.txt");
    files.remove("D:\\data");
    files.add_junction("D:\\data", "E:\\elsewhere");
    files.add_file("E:\\elsewhere\\a.txt", {});
    EXPECT_EQ(
        shredder().moved_reason("D:\\data\\a.txt"),
        "now leads somewhere else than when it was listed (E:\\elsewhere\\a.txt), so it was left alone");
}

} // namespace
} // namespace quillmere::testing
