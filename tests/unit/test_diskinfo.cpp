/*
 * Checks how the drive facts (media type, bus, TRIM, BitLocker) are read from the answers of
 * Windows tools, without starting one. The parser tests feed recorded or hand-written answers
 * straight to the parsing functions. The tool tests check where programs are looked up and how
 * their output is decoded. The MediaInfo tests run the whole query against FakeTools, which
 * scripts the answers and logs the calls, so both the result and the order of questions can be
 * compared. An answer that cannot be had must end as unknown with a reason, not as an error.
 */
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quillmere/diskinfo.hpp"
#include "quillmere/diskinfo/tools.hpp"

namespace quillmere {
namespace {

// A recorded answer of a Windows tool (tests/fixtures/tools).
std::string recorded(const std::string& name) {
    // Binary mode keeps the tool's own line ends and bytes. A missing recording throws, since an
    // empty text would pass for a tool that answered nothing.
    std::ifstream in(std::string(QUILLMERE_FIXTURES) + "/tools/" + name, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing recorded answer " + name);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// These full paths serve twice: as the files FakeTools says exist and as the paths the lookup is
// expected to build.
const std::string WINDOWS = "C:\\Windows";
const std::string POWERSHELL = "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe";
const std::string FSUTIL = "C:\\Windows\\System32\\fsutil.exe";
const std::string MANAGE_BDE = "C:\\Windows\\System32\\manage-bde.exe";

// The system as the disk queries see it, with the tools' answers scripted by kind: "direct" and
// "fallback" for the two PowerShell scripts, "fsutil", "manage-bde". A kind without an answer gives none
// (a tool that failed or ran past its limit).
class FakeTools final : public platform::SystemTools {
public:
    std::string windows = WINDOWS;
    // Empty means the variable is not set.
    std::optional<std::string> system_root_variable;
    // Folders and files are matched as exact strings, so a path that is built differently, even in
    // letter case, counts as not there.
    std::set<std::string> folders{WINDOWS};
    std::set<std::string> files{POWERSHELL, FSUTIL, MANAGE_BDE};
    // With 3 the tools are asked; with 4 media_info takes the drive for a network drive and asks
    // nothing.
    unsigned type = 3;
    bool elevated = true;
    // Makes drive_type throw, to see how media_info reports an exception from the system.
    bool throws = false;
    std::map<std::string, std::string> answers;
    struct Call {
        std::string kind, program, command_line, folder;
        double timeout = 0;
    };
    // The calls to run in the order they came, including those that got no answer.
    std::vector<Call> calls;

    std::string windows_directory() override { return windows; }
    std::optional<std::string> environment(const std::string& name) override {
        return name == "SystemRoot" ? system_root_variable : std::nullopt;
    }
    bool is_directory(const std::string& path) override { return folders.contains(path); }
    bool is_file(const std::string& path) override { return files.contains(path); }
    std::string absolute_path(const std::string& path) override { return path; }
    unsigned drive_type(const std::string&) override {
        if (throws) {
            throw std::runtime_error("the drive table is gone");
        }
        return type;
    }
    bool is_elevated() override { return elevated; }
    // Passes the bytes through unchanged, so the parsers see the recorded text as it is.
    std::optional<std::string> decode_oem(std::string_view bytes) override { return std::string(bytes); }
    std::optional<platform::ProcessOutput> run(const std::string& program, const std::string& command_line,
                                               const std::string& folder, double timeout) override {
        // The two PowerShell scripts share one program, so they are told apart by -DriveLetter,
        // which only the direct query is expected to carry. A program that is neither PowerShell
        // nor fsutil counts as manage-bde.
        std::string kind =
            program.ends_with("powershell.exe")
                ? (command_line.find("-DriveLetter") != std::string::npos ? "direct" : "fallback")
            : program.ends_with("fsutil.exe") ? "fsutil"
                                              : "manage-bde";
        // Logged before the answer is looked up, so a silent tool still shows up in kinds().
        calls.push_back({kind, program, command_line, folder, timeout});
        const auto answer = answers.find(kind);
        if (answer == answers.end()) {
            return std::nullopt;
        }
        return platform::ProcessOutput{0, answer->second, ""};
    }

    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const Call& call : calls) {
            out.push_back(call.kind);
        }
        return out;
    }
};

// The starting point of most MediaInfo tests. There is no "fallback" answer, so removing "direct"
// alone leaves both PowerShell queries silent.
FakeTools answering_ssd() {
    FakeTools tools;
    tools.answers = {{"direct", recorded("ps-direct-ssd-nvme.txt")},
                     {"fsutil", recorded("fsutil-ntfs-refs-on.txt")},
                     {"manage-bde", recorded("manage-bde-on.txt")}};
    return tools;
}

TEST(DiskParsers, PhysicalDiskRows) {
    const auto parse = parse_physical_disk_json;
    // An answer with unknown values differs from nullopt, which means that the text held no usable
    // row.
    EXPECT_EQ(parse(recorded("ps-direct-ssd-nvme.txt")), (MediaBus{MediaType::ssd, "NVMe"}));
    EXPECT_EQ(parse(recorded("ps-direct-hdd-codes.txt")), (MediaBus{MediaType::hdd, "SATA"}));
    // The first row that answers counts; Unspecified is an answer of unknown media.
    EXPECT_EQ(parse(recorded("ps-direct-usb-unspecified.txt")), (MediaBus{MediaType::unknown, "USB"}));
    // A banner before the object and stray text after it are skipped. Code 4 means SSD, and the
    // bus name gets its usual spelling whatever case it came in.
    EXPECT_EQ(parse("WARNING: banner\r\n{\"MediaType\":4,\"BusType\":\"nvme\"} trailing {"),
              (MediaBus{MediaType::ssd, "NVMe"}));
    // Numbers may also come as strings, with blanks around them: " 7 " is read as 7, which is USB.
    EXPECT_EQ(parse(R"({"MediaType":"4","BusType":" 7 "})"), (MediaBus{MediaType::ssd, "USB"}));
    // A boolean must not pass for a number, yet the row still counts as an answer because its
    // fields are there.
    EXPECT_EQ(parse(R"({"MediaType":true,"BusType":false})"), (MediaBus{MediaType::unknown, ""}));
    // Codes outside the known ones give unknown media and an empty bus instead of failing.
    EXPECT_EQ(parse(R"({"MediaType":5,"BusType":20})"), (MediaBus{MediaType::unknown, ""}));
    EXPECT_EQ(parse(R"({"MediaType":null,"BusType":"Unknown"})"), (MediaBus{MediaType::unknown, ""}));
    EXPECT_EQ(parse(R"({"BusType":"file backed virtual"})"),
              (MediaBus{MediaType::unknown, "File Backed Virtual"}));
    // None of these holds an object with a media or bus field: an error line, empty text, a
    // foreign field, a plain list, cut-off JSON, and 5,000 open brackets, which deep nesting must
    // not turn into a crash.
    for (const std::string& none :
         {recorded("ps-direct-error.txt"), std::string(), std::string("{\"FriendlyName\":1}"),
          std::string("[1, 2]"), std::string("{\"MediaType\": "), std::string(5000, '[')}) {
        EXPECT_EQ(parse(none), std::nullopt) << none.substr(0, 40);
    }
}

TEST(DiskParsers, ListAndMapAnswer) {
    const FallbackMaps maps = parse_fallback_json(recorded("ps-fallback.txt"));
    EXPECT_EQ(maps.parts, (std::map<std::string, std::string>{{"C", "0"}, {"D", "1"}}));
    // Resolving takes two steps, letter to disk number and disk number to media and bus. The
    // letter is cleaned first, so "c:" finds "C".
    EXPECT_EQ(resolve_letter("c:", maps), (MediaBus{MediaType::ssd, "NVMe"}));
    EXPECT_EQ(resolve_letter("D", maps), (MediaBus{MediaType::hdd, "SATA"}));
    EXPECT_EQ(resolve_letter("E", maps), std::nullopt);

    // Disk ids 0 and " 0 " are one key, and the id true is dropped. The letter "e:" first maps to
    // disk 0, then 101, the character code of "e", maps E to 9 and replaces it. The rows for F,
    // without a disk number, for "GH", which is no single letter, and for 71 ("G") with a null
    // number are left out.
    const FallbackMaps odd = parse_fallback_json(
        R"({"disks":[{"DeviceId":0,"MediaType":"HDD"},{"DeviceId":true},{"DeviceId":" 0 ","MediaType":"SSD"}],)"
        R"("parts":[{"DriveLetter":"e:","DiskNumber":0},{"DriveLetter":101,"DiskNumber":9},{"DriveLetter":"F"},)"
        R"({"DriveLetter":"GH","DiskNumber":0},{"DriveLetter":71,"DiskNumber":null}]})");
    EXPECT_EQ(odd.disks.size(), 1u);
    EXPECT_EQ(odd.disks.at("0"), (MediaBus{MediaType::ssd, ""})); // a later row replaces an earlier one
    EXPECT_EQ(odd.parts, (std::map<std::string, std::string>{{"E", "9"}}));
    EXPECT_EQ(resolve_letter("E", odd), std::nullopt); // disk 9 is not listed

    // JSON of the wrong shape gives empty maps, the same as text that is no JSON at all.
    for (const std::string& bad : {std::string("[]"), std::string("nothing"), std::string("{\"disks\":5}")}) {
        const FallbackMaps empty = parse_fallback_json(bad);
        EXPECT_TRUE(empty.disks.empty() && empty.parts.empty()) << bad;
    }
}

TEST(DiskParsers, FsutilTrimState) {
    struct Case {
        std::string text;
        TriState state;
    };
    // The setting is a negative: 0 means deletes are notified, so TRIM is on, and any other number
    // means off. In the text with three lines, the NTFS line beats the plain one before it and the
    // first NTFS line beats the second, so the state is on. The number too long for 64 bits still
    // counts as not zero, so off.
    const std::vector<Case> cases{
        {recorded("fsutil-ntfs-refs-on.txt"), TriState::on},
        {recorded("fsutil-ntfs-off.txt"), TriState::off}, // the NTFS line wins over ReFS
        {recorded("fsutil-legacy-on.txt"), TriState::on},
        {recorded("fsutil-refs-only.txt"), TriState::unknown},
        {recorded("fsutil-not-set.txt"), TriState::on},
        {recorded("fsutil-german-off.txt"), TriState::off},
        {recorded("fsutil-garbage.txt"), TriState::unknown},
        {"", TriState::unknown},
        {"disabledeletenotify=00\n", TriState::on},
        {"DisableDeleteNotify = 1\nNTFS DisableDeleteNotify = 0\nNTFS DisableDeleteNotify = 1\n",
         TriState::on},
        {"NTFS DisableDeleteNotify = 99999999999999999999999\n", TriState::off},
        {"NTFS DisableDeleteNotify: something else\n", TriState::unknown},
        {std::string(100000, ' ') + "NTFS DisableDeleteNotify = 1\n",
         TriState::unknown}, // not an answer line
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_fsutil_trim(c.text), c.state) << c.text.substr(0, 60);
    }
}

TEST(DiskParsers, ManageBdeProtection) {
    EXPECT_EQ(parse_manage_bde(recorded("manage-bde-on.txt")), TriState::on);
    EXPECT_EQ(parse_manage_bde(recorded("manage-bde-off.txt")), TriState::off);
    // An answer in another language is unknown, not off; a guess here could tell the user that an
    // encrypted drive is not encrypted.
    EXPECT_EQ(parse_manage_bde(recorded("manage-bde-german.txt")), TriState::unknown);
    EXPECT_EQ(parse_manage_bde(recorded("manage-bde-denied.txt")), TriState::unknown);
    // Letter case and the amount of white space do not matter.
    EXPECT_EQ(parse_manage_bde("protection   status:protection   OFF\n"), TriState::off);
    // "Online" starts with "On" but is another word, so the state must match as a whole word.
    EXPECT_EQ(parse_manage_bde("Protection Status: Protection Online\n"), TriState::unknown);
}

TEST(DiskParsers, DriveLetters) {
    // Blanks around the letter, a colon and one slash of either kind are allowed, and the result
    // is the bare capital letter.
    for (const char* c : {"c", "C:", "C:\\", " c:/ "}) {
        EXPECT_EQ(clean_drive_letter(c), "C") << c;
    }
    // An empty result means that the text is no drive letter. The last one is a letter, but not
    // one from A to Z.
    for (const char* bad : {"CD", "1", "", "C::", "\\\\.\\C:", "é"}) {
        EXPECT_EQ(clean_drive_letter(bad), "") << bad;
    }
}

TEST(DiskTools, AreFoundOnlyInTheWindowsFolder) {
    FakeTools tools;
    EXPECT_EQ(tool_path(tools, Tool::powershell), POWERSHELL);
    EXPECT_EQ(tool_path(tools, Tool::manage_bde), MANAGE_BDE);

    // The system's answer comes first; the environment only stands in when that answer is unusable.
    tools.windows = "";
    tools.system_root_variable = "D:\\Win";
    tools.folders.insert("D:\\Win");
    tools.files.insert("D:\\Win\\System32\\fsutil.exe");
    // The same lookup now builds its path from the folder named by the variable.
    EXPECT_EQ(tool_path(tools, Tool::fsutil), "D:\\Win\\System32\\fsutil.exe");
    // Only fsutil.exe was added under D:\Win, so PowerShell is not found there, and the copy under
    // C:\Windows is not used in its place.
    EXPECT_EQ(tool_path(tools, Tool::powershell), "");

    tools.windows = "Windows"; // not a full path
    tools.system_root_variable = "\\Windows";
    // Both folders are made to exist, so they can only be refused for their form: "Windows" is
    // relative and "\Windows" names no drive.
    tools.folders.insert("Windows");
    tools.folders.insert("\\Windows");
    EXPECT_EQ(system_root(tools), "");
    EXPECT_EQ(tool_path(tools, Tool::fsutil), "");

    // A program that is not a full path is never started.
    FakeTools runner = answering_ssd();
    // The fake has an fsutil answer ready, so nullopt together with an empty call log shows that
    // the bare name was refused before run was reached.
    EXPECT_EQ(run_tool(runner, {"fsutil.exe", "behavior"}, 8), std::nullopt);
    EXPECT_EQ(run_tool(runner, {}, 8), std::nullopt);
    EXPECT_TRUE(runner.calls.empty());
}

TEST(DiskTools, OutputThatIsNotValidTextIsReplacedNotRefused) {
    // decode_oem gives nothing here, which leaves decode_output to handle the bytes as UTF-8 by
    // itself. The other methods give empty answers, as the test needs nothing from them.
    class NoOemPage final : public platform::SystemTools {
    public:
        std::string windows_directory() override { return ""; }
        std::optional<std::string> environment(const std::string&) override { return std::nullopt; }
        bool is_directory(const std::string&) override { return false; }
        bool is_file(const std::string&) override { return false; }
        std::string absolute_path(const std::string&) override { return ""; }
        unsigned drive_type(const std::string&) override { return 0; }
        bool is_elevated() override { return false; }
        std::optional<std::string> decode_oem(std::string_view) override { return std::nullopt; }
        std::optional<platform::ProcessOutput> run(const std::string&, const std::string&, const std::string&,
                                                   double) override {
            return std::nullopt;
        }
    } system;
    EXPECT_EQ(decode_output(system, ""), "");
    // The valid two-byte character stays. FF can start no character, and the C3 after it is
    // followed by a blank, so each becomes one replacement character (EF BF BD). The last two
    // bytes are a three-byte character cut short, and each of them is replaced separately.
    EXPECT_EQ(decode_output(system, "ok \xC3\xA9 \xFF\xC3 \xE2\x82"),
              "ok \xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(MediaInfo, AsksEachToolFromItsPlaceAndNamesTheSources) {
    FakeTools tools = answering_ssd();
    // The letter is cleaned, and 3.5 must reach the tool as its time limit.
    const MediaInfo info = media_info("c:\\", 3.5, tools);
    EXPECT_EQ(info.letter, "C");
    EXPECT_EQ(info.media, MediaType::ssd);
    EXPECT_EQ(info.bus, "NVMe");
    EXPECT_EQ(info.trim, TriState::on);
    EXPECT_EQ(info.bitlocker, TriState::on);
    EXPECT_EQ(info.source,
              "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil; bitlocker: manage-bde");
    EXPECT_EQ(info.guidance, guidance(info, "scan"));
    // ASSERT and not EXPECT, because the lines below index into the calls and need all three to be
    // there.
    ASSERT_EQ(tools.kinds(), (std::vector<std::string>{"direct", "fsutil", "manage-bde"}));
    const auto& direct = tools.calls[0];
    EXPECT_EQ(direct.program, POWERSHELL);
    // Each program is started in the folder it lies in, not in the caller's current folder.
    EXPECT_EQ(direct.folder, "C:\\Windows\\System32\\WindowsPowerShell\\v1.0");
    EXPECT_EQ(direct.timeout, 3.5);
    // Only the start of the script is compared. The two preferences keep PowerShell from asking
    // for confirmation and from writing progress, as nobody could reply and the output is to be
    // parsed.
    EXPECT_TRUE(direct.command_line.starts_with(
        POWERSHELL +
        " -NoProfile -NonInteractive -Command \"$ConfirmPreference = 'None'; "
        "$ProgressPreference = 'SilentlyContinue'; try { Get-Partition -DriveLetter C -ErrorAction"))
        << direct.command_line;
    EXPECT_EQ(tools.calls[1].command_line, FSUTIL + " behavior query DisableDeleteNotify");
    EXPECT_EQ(tools.calls[1].folder, "C:\\Windows\\System32");
    EXPECT_EQ(tools.calls[2].command_line, MANAGE_BDE + " -status C:");
}

TEST(MediaInfo, EveryFailureIsUnknownWithItsReason) {
    struct Case {
        const char* what;
        // Applied to a fresh answering_ssd(), so a case states only what differs from a system
        // where every tool answers.
        std::function<void(FakeTools&)> change;
        MediaType media;
        std::string bus;
        TriState trim;
        TriState bitlocker;
        std::string source;
        // The calls expected, in order. A tool that was not found or not allowed is missing from
        // this list, while one that was started and stayed silent is in it.
        std::vector<std::string> kinds;
    };
    const std::vector<Case> cases{
        {"direct error line: the list-and-map query answers",
         [](FakeTools& t) {
             // The direct script ran but reported an error, so the second script is asked and its
             // map leads from C to the same SSD.
             t.answers["direct"] = recorded("ps-direct-error.txt");
             t.answers["fallback"] = recorded("ps-fallback.txt");
         },
         MediaType::ssd,
         "NVMe",
         TriState::on,
         TriState::on,
         "media: Get-PhysicalDisk mapped by Get-Partition; trim: fsutil; bitlocker: manage-bde",
         {"direct", "fallback", "fsutil", "manage-bde"}},
        {"drive not in the map",
         [](FakeTools& t) {
             // The second script answers, but has no entry for C. The reason must say so, apart
             // from the case below where PowerShell says nothing at all.
             t.answers.erase("direct");
             t.answers["fallback"] = recorded("ps-fallback-empty.txt");
         },
         MediaType::unknown,
         "",
         TriState::on,
         TriState::on,
         "media: PowerShell answered but the drive could not be mapped to a disk; trim: fsutil; bitlocker: "
         "manage-bde",
         {"direct", "fallback", "fsutil", "manage-bde"}},
        {"PowerShell silent",
         [](FakeTools& t) { t.answers.erase("direct"); },
         MediaType::unknown,
         "",
         TriState::on,
         TriState::on,
         "media: PowerShell gave no answer; trim: fsutil; bitlocker: manage-bde",
         {"direct", "fallback", "fsutil", "manage-bde"}},
        {"PowerShell missing from its place",
         [](FakeTools& t) { t.files.erase(POWERSHELL); },
         MediaType::unknown,
         "",
         TriState::on,
         TriState::on,
         "media: powershell.exe was not found in the Windows folder (not run); trim: fsutil; bitlocker: "
         "manage-bde",
         {"fsutil", "manage-bde"}},
        {"fsutil silent, manage-bde in German",
         [](FakeTools& t) {
             // Two different reasons are kept apart: no answer at all, and an answer that could
             // not be read.
             t.answers.erase("fsutil");
             t.answers["manage-bde"] = recorded("manage-bde-german.txt");
         },
         MediaType::ssd,
         "NVMe",
         TriState::unknown,
         TriState::unknown,
         "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil gave no answer; bitlocker: "
         "manage-bde "
         "answer not understood",
         {"direct", "fsutil", "manage-bde"}},
        {"fsutil garbage, manage-bde refuses",
         [](FakeTools& t) {
             t.answers["fsutil"] = recorded("fsutil-garbage.txt");
             // Here manage-bde was started and refused, so the reason lacks the "(not run)" that
             // the case without administrator rights gets.
             t.answers["manage-bde"] = recorded("manage-bde-denied.txt");
         },
         MediaType::ssd,
         "NVMe",
         TriState::unknown,
         TriState::unknown,
         "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil answer not understood; bitlocker: "
         "manage-bde needs administrator rights",
         {"direct", "fsutil", "manage-bde"}},
        {"not elevated: manage-bde is not started",
         [](FakeTools& t) { t.elevated = false; },
         MediaType::ssd,
         "NVMe",
         TriState::on,
         TriState::unknown,
         "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil; bitlocker: manage-bde needs "
         "administrator rights (not run)",
         {"direct", "fsutil"}},
        {"manage-bde silent and fsutil missing",
         [](FakeTools& t) {
             // A silent manage-bde stays in the call list, while fsutil, gone from its place, is
             // not started at all.
             t.answers.erase("manage-bde");
             t.files.erase(FSUTIL);
         },
         MediaType::ssd,
         "NVMe",
         TriState::unknown,
         TriState::unknown,
         "media: Get-Partition | Get-Disk | Get-PhysicalDisk; trim: fsutil.exe was not found in the Windows "
         "folder (not run); bitlocker: manage-bde missing or gave no answer",
         {"direct", "manage-bde"}},
        {"no Windows folder at all",
         [](FakeTools& t) { t.windows = ""; },
         MediaType::unknown,
         "",
         TriState::unknown,
         TriState::unknown,
         "media: powershell.exe was not found in the Windows folder (not run); trim: fsutil.exe was not "
         "found in "
         "the Windows folder (not run); bitlocker: manage-bde.exe was not found in the Windows folder (not "
         "run)",
         {}},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so neither a changed answer nor a logged call carries over to
        // the next.
        FakeTools tools = answering_ssd();
        c.change(tools);
        const MediaInfo info = media_info("C", 8, tools);
        EXPECT_EQ(info.media, c.media) << c.what;
        EXPECT_EQ(info.bus, c.bus) << c.what;
        EXPECT_EQ(info.trim, c.trim) << c.what;
        EXPECT_EQ(info.bitlocker, c.bitlocker) << c.what;
        EXPECT_EQ(info.source, c.source) << c.what;
        EXPECT_EQ(tools.kinds(), c.kinds) << c.what;
        // Guidance must follow from the facts finally reported, so it is worked out again from the
        // result and compared.
        EXPECT_EQ(info.guidance, guidance(info, "scan")) << c.what;
    }
}

TEST(MediaInfo, BadLettersNetworkDrivesAndErrorsAskNothing) {
    FakeTools tools = answering_ssd();
    const MediaInfo bad = media_info("CD", 8, tools);
    // Text that is no drive letter comes back as it was given, so the user can recognise it.
    EXPECT_EQ(bad.letter, "CD");
    EXPECT_EQ(bad.source, "not a drive letter");
    EXPECT_EQ(bad.media, MediaType::unknown);
    // The advice equals that for a record with nothing known.
    EXPECT_EQ(bad.guidance, guidance(MediaInfo{}, "scan"));

    tools.type = 4;
    const MediaInfo network = media_info("n:", 8, tools);
    EXPECT_EQ(network.letter, "N");
    EXPECT_EQ(network.bus, "Network");
    EXPECT_EQ(network.source, "network drive: the disks are in another device, so nothing was asked");
    // A network drive gets two sentences of guidance of its own, although its media is as unknown
    // as that of a bad letter.
    EXPECT_EQ(network.guidance.size(), 2u);
    // Checked after both queries, so it covers the bad letter as well as the network drive.
    EXPECT_TRUE(tools.calls.empty());

    tools.throws = true;
    const MediaInfo failed = media_info("E", 8, tools);
    EXPECT_EQ(failed.letter, "E");
    // An exception does not leave media_info. Its type, without the namespace, and its message
    // become the source text, and the facts stay unknown.
    EXPECT_EQ(failed.source, "error: runtime_error: the drive table is gone");
    EXPECT_EQ(failed.trim, TriState::unknown);
}

TEST(MediaInfo, RecentAnswersAreReusedForFiveMinutes) {
    FakeTools tools = answering_ssd();
    // R and S are used by no other test here, so an answer remembered from elsewhere cannot upset
    // the counts below.
    const MediaInfo first = recent_media_info("R", RECENT_SECONDS, tools);
    const MediaInfo again = recent_media_info("r:", RECENT_SECONDS, tools);
    // One full query makes three calls: direct, fsutil and manage-bde. The second question, asked
    // as "r:", finds the answer stored for "R".
    EXPECT_EQ(tools.calls.size(), 3u); // the tools ran once
    EXPECT_EQ(again.source, first.source);
    (void)recent_media_info("R", -1.0, tools); // too old: asked afresh
    // With a greatest age of -1 even an answer stored a moment ago is too old, so three more calls
    // are made.
    EXPECT_EQ(tools.calls.size(), 6u);

    // Network drives are not remembered.
    tools.type = 4;
    (void)media_info("S", 8, tools);
    // Now S looks like a local drive. Had the network answer been kept, the next question would be
    // served from it and the count would stay at 6; reaching 9 shows that the tools were asked.
    tools.type = 3;
    (void)recent_media_info("S", RECENT_SECONDS, tools);
    EXPECT_EQ(tools.calls.size(), 9u);
}

} // namespace
} // namespace quillmere
