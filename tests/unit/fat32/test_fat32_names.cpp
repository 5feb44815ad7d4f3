// Names and times of directory entries: 8.3 names with their case flags, long names of live and deleted
// entries, and the DOS date and time.
#include <gtest/gtest.h>

#include "quillmere/fat32/internal.hpp"
#include "support/fat32_builder.hpp"

namespace quillmere::fat32 {
namespace {

using namespace testkit;

std::vector<ByteView> views(const std::vector<Bytes>& entries) {
    return {entries.begin(), entries.end()};
}

std::vector<Bytes> deleted(std::vector<Bytes> entries) {
    for (auto& entry : entries) {
        entry[0] = std::byte{DELETED_MARK};
    }
    return entries;
}

// The names the directory rules give the short entries of a run of raw entries.
std::vector<std::pair<std::string, std::string>> named(const std::vector<Bytes>& entries) {
    SlotNamer namer;
    std::vector<std::pair<std::string, std::string>> names;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (auto slot = namer.take(i, entries[i])) {
            names.emplace_back(slot->name, slot->note);
        }
    }
    return names;
}

TEST(Fat32Names, ShortNamesWithCaseFlagsAndTheDeletedMark) {
    EXPECT_EQ(short_name(short_bytes("HOLIDAY JPG")), "HOLIDAY.JPG");
    EXPECT_EQ(short_name(short_bytes("\xE5OLIDAY JPG"), true), "_OLIDAY.JPG");
    EXPECT_EQ(short_name(short_bytes("HOLIDAY JPG"), false, 0x18), "holiday.jpg");
    EXPECT_EQ(short_name(short_bytes("NOTES   TXT"), false, 0x08), "notes.TXT");
    EXPECT_EQ(short_name(short_bytes("README")), "README");
    EXPECT_EQ(short_name(short_bytes("\x05"
                                     "BC     TXT")),
              "\xC3\xA5"
              "BC.TXT");
    EXPECT_EQ(short_name(short_bytes("\xC9T\xC9     TXT"), false, 0x08), "\xC3\xA9t\xC3\xA9.TXT");
}

TEST(Fat32Names, LongNamesOfLiveEntriesNeedEveryPartAndTheChecksum) {
    const auto name83 = short_bytes("PHOTOS~1JPG");
    const auto parts = long_name_entries(u"Photos from the summer.jpg", name83);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(live_long_name(views(parts), name83), "Photos from the summer.jpg");
    EXPECT_FALSE(live_long_name({parts[1]}, name83)); // the part carrying 0x40 is missing
    EXPECT_FALSE(live_long_name(views(parts), short_bytes("OTHER   JPG")));

    auto entries = parts;
    entries.push_back(short_entry("PHOTOS~1JPG", 0x20, 5, 10));
    EXPECT_EQ(named(entries),
              (std::vector<std::pair<std::string, std::string>>{{"Photos from the summer.jpg", ""}}));
    entries.erase(entries.begin());
    entries.back()[12] = std::byte{0x18};
    EXPECT_EQ(named(entries)[0].first, "photos~1.jpg");
}

TEST(Fat32Names, LongNamesWithSurrogatePairsAndNonLatinLetters) {
    const auto name83 = short_bytes("SNAPSH~1JPG");
    const auto parts = long_name_entries(u"\U0001F4F7 \u65E5\u672C snapshot.jpg", name83);
    EXPECT_EQ(live_long_name(views(parts), name83), "\xF0\x9F\x93\xB7 \xE6\x97\xA5\xE6\x9C\xAC snapshot.jpg");
}

TEST(Fat32Names, DeletedLongNamesAndTheirNotes) {
    using Named = std::vector<std::pair<std::string, std::string>>;
    const auto deleted_short = [](const char* name83) { return short_entry(name83, 0x20, 5, 10); };

    // Whole: the name survives without a note.
    auto whole = deleted(long_name_entries(u"Quarterly report.pdf", short_bytes("QUARTE~1PDF")));
    whole.push_back(deleted_short("\xE5UARTE~1PDF"));
    EXPECT_EQ(named(whole), (Named{{"Quarterly report.pdf", ""}}));

    // A name that fills its last part exactly has no end mark: the extension vouches for it.
    auto twenty_six = deleted(long_name_entries(u"Annual plan 2024 final.pdf", short_bytes("ANNUAL~1PDF")));
    ASSERT_EQ(twenty_six.size(), 2u);
    twenty_six.push_back(deleted_short("\xE5NNUAL~1PDF"));
    EXPECT_EQ(named(twenty_six), (Named{{"Annual plan 2024 final.pdf", ""}}));

    // The part with the end was reused: 13 characters without an end mark or a matching extension.
    auto cut = deleted(long_name_entries(u"Twenty chars long.pdf", short_bytes("TWENTY~1PDF")));
    cut.erase(cut.begin());
    cut.push_back(deleted_short("\xE5WENTY~1PDF"));
    EXPECT_EQ(named(cut), (Named{{"Twenty chars ", std::string(NOTE_LONG_NAME_CUT)}}));

    // Parts of two different files: back to the 8.3 name.
    auto mixed = deleted(long_name_entries(u"Quarterly report.pdf", short_bytes("QUARTE~1PDF")));
    mixed[0][13] = std::byte{0x11};
    mixed.push_back(deleted_short("\xE5UARTE~1PDF"));
    EXPECT_EQ(named(mixed), (Named{{"_UARTE~1.PDF", std::string(NOTE_FIRST_LETTER)}}));

    // A live part between the deleted run and its short entry: the deleted run is discarded.
    auto reused = deleted(long_name_entries(u"Quarterly report.pdf", short_bytes("QUARTE~1PDF")));
    reused.push_back(long_name_entries(u"x", short_bytes("X"))[0]);
    reused.push_back(deleted_short("\xE5UARTE~1PDF"));
    EXPECT_EQ(named(reused), (Named{{"_UARTE~1.PDF", std::string(NOTE_FIRST_LETTER)}}));
}

// A deleted long name belongs to the short entry beside it only when its checksum fits that 8.3 name with
// a first byte the long name could have given it: a program that knows only 8.3 names may have written
// another file's short entry into the slot.
TEST(Fat32Names, DeletedLongNamesWhoseChecksumDoesNotFitTheShortEntryAreLeftOut) {
    using Named = std::vector<std::pair<std::string, std::string>>;
    const auto named_beside = [](const std::u16string& long_name, const char* checksummed,
                                 const char* stored) {
        auto entries = deleted(long_name_entries(long_name, short_bytes(checksummed)));
        entries.push_back(short_entry(stored, 0x20, 5, 10));
        return named(entries);
    };
    const Named invoice{{"_NVOICE.PDF", std::string(NOTE_FIRST_LETTER)}};
    // The same 8.3 name apart from the lost first byte: kept, whichever letter the long name starts with.
    EXPECT_EQ(named_beside(u"quarterly.pdf", "QUARTE~1PDF", "\xE5UARTE~1PDF"),
              (Named{{"quarterly.pdf", ""}}));
    EXPECT_EQ(named_beside(u"..hidden.pdf", "HIDDEN~1PDF", "\xE5IDDEN~1PDF"), (Named{{"..hidden.pdf", ""}}));
    EXPECT_EQ(named_beside(u"+plus.pdf", "_PLUS~1 PDF", "\xE5PLUS~1 PDF"), (Named{{"+plus.pdf", ""}}));
    // Another short entry: the checksum would need another first letter than the long name's.
    EXPECT_EQ(named_beside(u"Quarterly report.pdf", "QUARTE~1PDF", "\xE5NVOICE PDF"), invoice);
    EXPECT_EQ(named_beside(u"Invoice March.pdf", "JNVOIC~1PDF", "\xE5NVOIC~1PDF"),
              (Named{{"_NVOIC~1.PDF", std::string(NOTE_FIRST_LETTER)}}));
    // A first character outside ASCII: any byte an 8.3 name may start with, but not a lower-case letter.
    EXPECT_EQ(named_beside(u"\u65E5\u672C.pdf", "\x93\xFA~1   PDF", "\xE5\xFA~1   PDF"),
              (Named{{"\xE6\x97\xA5\xE6\x9C\xAC.pdf", ""}}));
    EXPECT_EQ(named_beside(u"\u65E5\u672C.pdf", "aNVOICE PDF", "\xE5NVOICE PDF"), invoice);
}

TEST(Fat32Times, DosDatesAndTimesThatAreRealMomentsOnly) {
    EXPECT_EQ(dos_datetime((44U << 9) | (5U << 5) | 1U, (12U << 11) | (30U << 5) | 10U),
              (WallTime{2024, 5, 1, 12, 30, 20}));
    EXPECT_FALSE(dos_datetime(0, 0));
    EXPECT_FALSE(dos_datetime((44U << 9) | (2U << 5) | 30U, 0));  // 30 February
    EXPECT_FALSE(dos_datetime((44U << 9) | (5U << 5) | 1U, 30U)); // 60 seconds
    EXPECT_FALSE(dos_datetime((44U << 9) | (5U << 5) | 1U, 24U << 11));
    const auto utc = local_to_utc(WallTime{2024, 5, 1, 12, 0, 0}, std::chrono::minutes(120));
    ASSERT_TRUE(utc);
    EXPECT_EQ(*utc,
              DateTime(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1) + std::chrono::hours(10)));
    EXPECT_FALSE(local_to_utc(std::nullopt));
}

} // namespace
} // namespace quillmere::fat32
