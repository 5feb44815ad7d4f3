// The fixed sentences that tell the user what the drive's media, TRIM and BitLocker state mean. The
// wording follows NIST SP 800-88: clear is an overwrite, purge a secure or cryptographic erase.
#include <initializer_list>

#include "quillmere/diskinfo.hpp"
#include "quillmere/text.hpp"

namespace quillmere {

namespace {

// Trims the bus and upper-cases both sides, then compares whole words, so " usb " matches "USB"
// but "USB 3" does not. An empty bus matches neither word asked for here.
bool bus_is(const MediaInfo& info, std::string_view word) {
    return to_upper_ascii(trim(info.bus)) == to_upper_ascii(word);
}

// Appends in the order given and copies each text into a string of its own. New sentences must
// stay shorter than MAX_SENTENCE.
void add(std::vector<std::string>& out, std::initializer_list<std::string_view> sentences) {
    for (const std::string_view sentence : sentences) {
        out.emplace_back(sentence);
    }
}

// Takes no media, TRIM or BitLocker state, because the disks sit in another device and whatever
// this PC could report would not describe them.
void add_network(std::vector<std::string>& out, bool shred) {
    if (shred) {
        add(out,
            {"This is a network drive: the device that holds the disks decides where the bytes land.",
             "An overwrite sent from this PC may be stored somewhere new, leaving the old copy where it was.",
             "To clear files there, use the erase tools of the device that holds the disks."});
    } else {
        add(out,
            {"This is a network drive. It cannot be scanned from here: only the device that holds the "
             "disks can read them.",
             "To look for deleted files on it, run a scan on that device, or connect its disk to this PC "
             "directly."});
    }
}

// Each known kind returns from inside its switch. Unknown breaks out and lands on the text below
// the switch, so the tail of each half belongs to a drive whose kind could not be learnt.
void add_media(std::vector<std::string>& out, MediaType media, bool shred) {
    if (shred) {
        switch (media) {
        case MediaType::ssd:
            add(out,
                {"This drive is an SSD: overwriting reaches the file's visible clusters only, and spare "
                 "cells may keep copies.",
                 "Deleted data on an SSD is usually trimmed already, so the drive may have emptied it "
                 "before you shred.",
                 "For the whole drive, use the drive maker's secure erase tool, or Windows Reset this PC "
                 "with clean the drive.",
                 "BitLocker with the key discarded is a cryptographic erase (NIST SP 800-88 purge) and "
                 "covers spare cells too."});
            return;
        case MediaType::hdd:
            add(out,
                {"This drive is a hard disk: one overwrite pass is the NIST SP 800-88 clear method for "
                 "magnetic disks.",
                 "Three passes add time, not safety. Choose one pass unless a policy you must follow asks "
                 "for three."});
            return;
        case MediaType::unknown:
            break;
        }
        add(out,
            {"Windows could not say whether this drive is an SSD or a hard disk, so both cautions apply.",
             "If it is an SSD, overwriting reaches visible clusters only; the drive maker's secure erase "
             "covers all of it.",
             "If it is a hard disk, one overwrite pass is the NIST SP 800-88 clear method."});
        return;
    }
    // Only a scan gets here, because every path of the shred half has returned. Without its
    // closing return, an unknown drive would get the shred texts followed by the scan texts.
    switch (media) {
    case MediaType::ssd:
        add(out,
            {"This drive is an SSD: deleted file names usually stay listed, but TRIM lets the drive erase "
             "their bytes fast.",
             "Entries whose bytes already read as zeros are shown as overwritten, with the note erased by "
             "the drive (TRIM)."});
        return;
    case MediaType::hdd:
        add(out,
            {"This drive is a hard disk: deleted files keep their bytes until new data lands on the same "
             "clusters."});
        return;
    case MediaType::unknown:
        break;
    }
    add(out,
        {"Windows could not say whether this drive is an SSD or a hard disk. On an SSD, listed files are "
         "often erased."});
}

// Takes no action word: the same sentence serves the scan and the shred. The view points at a
// string literal, which lives as long as the program, so it stays valid after the return.
std::string_view trim_sentence(TriState trim) {
    switch (trim) {
    case TriState::on:
        return "TRIM is on: Windows tells the drive which clusters are free, and an SSD may empty them at "
               "any "
               "time.";
    case TriState::off:
        return "TRIM is off: deleted clusters keep their bytes until something new is written over them.";
    case TriState::unknown:
        break;
    }
    return "The TRIM setting could not be read, so this tool cannot say whether deleted clusters get "
           "emptied.";
}

// Only the answer "on" depends on the action: a shred is told about discarding the keys, a scan
// that an unlocked drive reads normally.
std::string_view bitlocker_sentence(TriState bitlocker, bool shred) {
    switch (bitlocker) {
    case TriState::on:
        return shred
                   ? "BitLocker is on: discarding every key protector is a cryptographic erase for the whole "
                     "drive."
                   : "BitLocker is on: while the drive is unlocked, the scan reads it like any other drive.";
    case TriState::off:
        return "BitLocker is off: the bytes on this drive are stored without encryption.";
    case TriState::unknown:
        break;
    }
    return "The BitLocker state could not be read. Windows only answers that question for an administrator.";
}

} // namespace

// The order is fixed: media, TRIM, BitLocker, then the USB note. An SSD on USB asked about for a
// shred gets 4 + 1 + 1 + 1 = 7 sentences; a hard disk on SATA asked about for a scan gets 1 + 1 +
// 1 = 3.
std::vector<std::string> guidance(const MediaInfo& info, std::string_view action) {
    const bool shred = action == "shred";
    std::vector<std::string> sentences;
    // This test comes first and returns, because the sentences further down speak of a disk that
    // this PC can reach directly.
    if (bus_is(info, NETWORK_BUS)) {
        add_network(sentences, shred);
        return sentences;
    }
    add_media(sentences, info.media, shred);
    sentences.emplace_back(trim_sentence(info.trim));
    sentences.emplace_back(bitlocker_sentence(info.bitlocker, shred));
    if (bus_is(info, "USB")) {
        sentences.emplace_back(
            "This drive is connected over USB. Many USB adapters hide TRIM and secure erase "
            "from Windows.");
    }
    return sentences;
}

} // namespace quillmere
