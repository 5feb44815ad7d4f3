/*
 * Checks which fixed advice sentences guidance() picks for a drive, and in what order. The
 * expected texts are spelled out here as constants, so a change of wording in the library fails
 * these tests until both agree. drive() builds the input from media type, TRIM state, BitLocker
 * state and bus, and a table pairs such inputs with an action and the full expected list. A second
 * test runs through combinations of the inputs to check sentence length.
 */
#include <gtest/gtest.h>

#include "quillmere/diskinfo.hpp"

namespace quillmere {
namespace {

// Short names for the fixed sentences, so that each case reads as the list a user sees.
const std::string SSD_SCAN_1 =
    "This drive is an SSD: deleted file names usually stay listed, but TRIM lets the drive "
    "erase their bytes fast.";
// Follows SSD_SCAN_1 in the expected list; an SSD scan needs both.
const std::string SSD_SCAN_2 =
    "Entries whose bytes already read as zeros are shown as overwritten, with the note "
    "erased by the drive (TRIM).";
const std::string HDD_SCAN =
    "This drive is a hard disk: deleted files keep their bytes until new data lands on the "
    "same clusters.";
// Used when the media type is unknown, so it warns of the SSD outcome without claiming that the
// drive is one.
const std::string UNKNOWN_SCAN =
    "Windows could not say whether this drive is an SSD or a hard disk. On an SSD, "
    "listed files are often erased.";
const std::string SSD_SHRED_1 =
    "This drive is an SSD: overwriting reaches the file's visible clusters only, and "
    "spare cells may keep copies.";
const std::string SSD_SHRED_2 =
    "Deleted data on an SSD is usually trimmed already, so the drive may have emptied it "
    "before you shred.";
const std::string SSD_SHRED_3 =
    "For the whole drive, use the drive maker's secure erase tool, or Windows Reset this "
    "PC with clean the drive.";
const std::string SSD_SHRED_4 =
    "BitLocker with the key discarded is a cryptographic erase (NIST SP 800-88 purge) and "
    "covers spare cells too.";
const std::string HDD_SHRED_1 =
    "This drive is a hard disk: one overwrite pass is the NIST SP 800-88 clear method for "
    "magnetic disks.";
const std::string HDD_SHRED_2 =
    "Three passes add time, not safety. Choose one pass unless a policy you must follow "
    "asks for three.";
// Opens the advice for shredding a drive of unknown type. The next two sentences then give the SSD
// and the hard disk caution, since either may apply.
const std::string UNKNOWN_SHRED_1 =
    "Windows could not say whether this drive is an SSD or a hard disk, so both "
    "cautions apply.";
const std::string UNKNOWN_SHRED_2 =
    "If it is an SSD, overwriting reaches visible clusters only; the drive maker's "
    "secure erase covers all of it.";
const std::string UNKNOWN_SHRED_3 =
    "If it is a hard disk, one overwrite pass is the NIST SP 800-88 clear method.";
// The TRIM sentences depend on the setting alone: the same text serves scan and shred, and hard
// disks get one as well.
const std::string TRIM_ON =
    "TRIM is on: Windows tells the drive which clusters are free, and an SSD may empty them "
    "at any time.";
const std::string TRIM_OFF =
    "TRIM is off: deleted clusters keep their bytes until something new is written over "
    "them.";
const std::string TRIM_UNKNOWN =
    "The TRIM setting could not be read, so this tool cannot say whether deleted "
    "clusters get emptied.";
// Only the "on" state has separate texts for shred and scan. The "off" and "unknown" texts are
// shared by both actions.
const std::string BITLOCKER_ON_SHRED =
    "BitLocker is on: discarding every key protector is a cryptographic erase for "
    "the whole drive.";
const std::string BITLOCKER_ON_SCAN =
    "BitLocker is on: while the drive is unlocked, the scan reads it like any "
    "other drive.";
const std::string BITLOCKER_OFF = "BitLocker is off: the bytes on this drive are stored without encryption.";
const std::string BITLOCKER_UNKNOWN =
    "The BitLocker state could not be read. Windows only answers that question "
    "for an administrator.";
// Comes last in the list, after the BitLocker sentence.
const std::string USB =
    "This drive is connected over USB. Many USB adapters hide TRIM and secure erase from Windows.";
// For a network drive these sentences replace the media, TRIM and BitLocker advice instead of
// adding to it.
const std::string NET_SHRED_1 =
    "This is a network drive: the device that holds the disks decides where the bytes "
    "land.";
const std::string NET_SHRED_2 =
    "An overwrite sent from this PC may be stored somewhere new, leaving the old copy "
    "where it was.";
const std::string NET_SHRED_3 =
    "To clear files there, use the erase tools of the device that holds the disks.";
const std::string NET_SCAN_1 =
    "This is a network drive. It cannot be scanned from here: only the device that holds "
    "the disks can read them.";
const std::string NET_SCAN_2 =
    "To look for deleted files on it, run a scan on that device, or connect its disk to "
    "this PC directly.";

// Builds a drive from the properties that the tests vary. The bus defaults to empty, which adds no
// sentence.
MediaInfo drive(MediaType media, TriState trim, TriState bitlocker, std::string bus = "") {
    MediaInfo info;
    info.letter = "C";
    info.media = media;
    info.trim = trim;
    info.bitlocker = bitlocker;
    info.bus = std::move(bus);
    return info;
}

// The order is media, TRIM, BitLocker, then USB. An SSD over USB with both settings on therefore
// gets 4 + 1 + 1 + 1 = 7 sentences for shred.
TEST(Guidance, ChoosesAndOrdersTheFixedSentences) {
    using M = MediaType;
    using T = TriState;
    struct Case {
        const char* what;
        MediaInfo info;
        std::string action;
        std::vector<std::string> sentences;
    };
    // Kept apart from the table because the check of the default action at the end uses it again.
    const MediaInfo unknown = drive(M::unknown, T::unknown, T::unknown);
    // Letter case matters for the action but not for the bus: "Shred" falls back to scan, while
    // "usb" and "network" work like their capitalised forms. SATA adds nothing, so the hard disk
    // scan lists are the same with it and with an empty bus.
    const std::vector<Case> cases{
        {"unknown drive, scan", unknown, "scan", {UNKNOWN_SCAN, TRIM_UNKNOWN, BITLOCKER_UNKNOWN}},
        {"unknown drive, shred",
         unknown,
         "shred",
         {UNKNOWN_SHRED_1, UNKNOWN_SHRED_2, UNKNOWN_SHRED_3, TRIM_UNKNOWN, BITLOCKER_UNKNOWN}},
        {"SSD over USB, everything on, shred",
         drive(M::ssd, T::on, T::on, "USB"),
         "shred",
         {SSD_SHRED_1, SSD_SHRED_2, SSD_SHRED_3, SSD_SHRED_4, TRIM_ON, BITLOCKER_ON_SHRED, USB}},
        {"SSD over usb in lower case, scan",
         drive(M::ssd, T::on, T::on, "usb"),
         "scan",
         {SSD_SCAN_1, SSD_SCAN_2, TRIM_ON, BITLOCKER_ON_SCAN, USB}},
        {"network in lower case outweighs the media",
         drive(M::ssd, T::on, T::on, "network"),
         "scan",
         {NET_SCAN_1, NET_SCAN_2}},
        {"network, shred",
         drive(M::hdd, T::off, T::off, "Network"),
         "shred",
         {NET_SHRED_1, NET_SHRED_2, NET_SHRED_3}},
        {"an empty action word is scan",
         drive(M::hdd, T::off, T::off),
         "",
         {HDD_SCAN, TRIM_OFF, BITLOCKER_OFF}},
        {"any other word is scan",
         drive(M::hdd, T::off, T::off, "SATA"),
         "Shred",
         {HDD_SCAN, TRIM_OFF, BITLOCKER_OFF}},
        {"hard disk, shred",
         drive(M::hdd, T::off, T::unknown, "SATA"),
         "shred",
         {HDD_SHRED_1, HDD_SHRED_2, TRIM_OFF, BITLOCKER_UNKNOWN}},
    };
    for (const Case& c : cases) {
        // Compares whole lists, so an extra, missing or misplaced sentence fails the case.
        EXPECT_EQ(guidance(c.info, c.action), c.sentences) << c.what;
    }
    // Leaving out the action must mean scan.
    EXPECT_EQ(guidance(unknown), guidance(unknown, "scan"));
}

TEST(Guidance, EverySentenceStaysShorterThanTheLimit) {
    for (const auto media : {MediaType::ssd, MediaType::hdd, MediaType::unknown}) {
        // One state is used for both TRIM and BitLocker, which keeps the run to 3 x 3 x 3 x 2 = 54
        // calls while still covering the three states of both settings.
        for (const auto state : {TriState::on, TriState::off, TriState::unknown}) {
            for (const char* bus : {"", "USB", "Network"}) {
                for (const char* action : {"scan", "shred"}) {
                    for (const std::string& sentence : guidance(drive(media, state, state, bus), action)) {
                        // The limit itself is already too long. size() counts bytes, so a
                        // non-ASCII character would count more than once in UTF-8.
                        EXPECT_LT(sentence.size(), MAX_SENTENCE) << sentence;
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace quillmere
