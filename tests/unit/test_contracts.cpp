/*
 * Pins down the small shared pieces other code leans on: the words shown for each enum value, the
 * default values of the records, the status counters, the do-nothing callbacks, the padding rule
 * of block sources and the text made from an exception. The tests are independent of each other
 * and build their values in place, with no files or devices. A changed word or default fails here
 * first, before it reaches output that users read.
 */
#include <gtest/gtest.h>

#include <system_error>

#include "quillmere/contracts.hpp"
#include "quillmere/volumes.hpp"

namespace quillmere {
namespace {

TEST(Words, EveryClosedSetGivesTheUserVisibleWord) {
    EXPECT_EQ(to_text(FileSystem::ntfs), "NTFS");
    EXPECT_EQ(to_text(FileSystem::fat32), "FAT32");
    EXPECT_EQ(to_text(FileSystem::exfat), "exFAT");
    EXPECT_EQ(to_text(FileSystem::refs), "ReFS");
    EXPECT_EQ(to_text(FileSystem::fat), "FAT");
    EXPECT_EQ(to_text(FileSystem::unknown), "unknown");
    EXPECT_EQ(to_text(RecoverOutcome::best_effort), "best effort");
    EXPECT_EQ(to_text(ShredOutcome::cancelled), "cancelled");
    EXPECT_EQ(to_text(WipeOutcome::done), "done");
    EXPECT_EQ(to_text(MediaType::ssd), "SSD");
    EXPECT_EQ(to_text(MediaType::hdd), "HDD");
    EXPECT_EQ(to_text(TriState::off), "off");

    // Both the words and their order in STATUS_WORDS are fixed here, from intact down to unknown.
    std::vector<std::string_view> order;
    for (EntryStatus status : STATUS_WORDS) {
        order.push_back(to_text(status));
    }
    EXPECT_EQ(order,
              (std::vector<std::string_view>{"intact", "partly overwritten", "overwritten", "unknown"}));
}

TEST(Records, DefaultsAreTheDocumentedOnes) {
    // removable is left out of the initializer on purpose, so the check below sees its default;
    // is_dir and notes are left out of the entry for the same reason.
    const VolumeInfo volume{.letter = "C",
                            .label = "",
                            .file_system = FileSystem::ntfs,
                            .size_bytes = 1,
                            .free_bytes = 0,
                            .supported = true,
                            .device_path = "\\\\.\\C:"};
    EXPECT_FALSE(volume.removable);
    const DeletedEntry entry{.name = "a",
                             .folder = "\\",
                             .size_bytes = 1,
                             .modified = std::nullopt,
                             .status = EntryStatus::intact,
                             .file_system = FileSystem::ntfs,
                             .ref = "mft:1:1"};
    EXPECT_FALSE(entry.is_dir);
    EXPECT_EQ(entry.notes, "");

    ScanStats first;
    ScanStats second;
    // The counters are unsigned and summed, so one check covers all six: a single non-zero default
    // would make the sum differ from 0.
    EXPECT_EQ(first.records_seen + first.deleted_found + first.intact + first.partly + first.overwritten +
                  first.unknown,
              0u);
    EXPECT_EQ(first.seconds, 0.0);
    EXPECT_FALSE(first.cancelled);
    // Changing one object must leave the other alone, so the warnings list belongs to each
    // ScanStats and is not shared.
    first.warnings.push_back("only mine");
    EXPECT_TRUE(second.warnings.empty());

    MediaInfo media{.letter = "C"};
    EXPECT_TRUE(media.bus.empty() && media.guidance.empty() && media.source.empty());
}

TEST(Records, CountStatusFeedsTheMatchingCounter) {
    ScanStats stats;
    // Intact comes twice and the others once, so a status fed to the wrong counter shows up in the
    // figures below.
    for (EntryStatus status : {EntryStatus::intact, EntryStatus::intact, EntryStatus::partly_overwritten,
                               EntryStatus::overwritten, EntryStatus::unknown}) {
        stats.count_status(status);
    }
    EXPECT_EQ(stats.intact, 2u);
    EXPECT_EQ(stats.partly, 1u);
    EXPECT_EQ(stats.overwritten, 1u);
    EXPECT_EQ(stats.unknown, 1u);
}

TEST(Callbacks, DefaultsDoNothing) {
    no_progress(0, 0, "");
    no_progress(5, 10, "scanning $MFT");
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(never_cancel());
    }
}

TEST(BlockSourceRule, ReadsPastTheEndAreZeroPadded) {
    BytesSource source({std::byte{1}, std::byte{2}, std::byte{3}});
    // The source holds 3 bytes. A read that starts at 10 is all zeros, and one of 3 bytes at
    // offset 2 gives the last real byte followed by two zeros. The result has the requested size
    // in both cases.
    EXPECT_EQ(source.read_at(10, 4), std::vector<std::byte>(4));
    EXPECT_EQ(source.read_at(2, 3), (std::vector<std::byte>{std::byte{3}, std::byte{0}, std::byte{0}}));
    EXPECT_TRUE(source.read_at(1, 0).empty());
    // The inner catch checks the message and throws again, because EXPECT_THROW itself only looks
    // at the type. The offset is -1 turned into the largest 64-bit value, which the source must
    // refuse as negative instead of padding.
    EXPECT_THROW(
        {
            try {
                (void)source.read_at(static_cast<std::uint64_t>(-1), 1);
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), "offset and size must not be negative");
                throw;
            }
        },
        std::invalid_argument);
}

TEST(Errors, DescribeErrorPrefersTheSystemsDescription) {
    const std::system_error denied(std::make_error_code(std::errc::permission_denied), "open");
    // The text is that of the error code alone; the "open" given to the exception does not appear
    // in it.
    EXPECT_EQ(describe_error(denied), std::make_error_code(std::errc::permission_denied).message());
    EXPECT_EQ(describe_error(std::runtime_error("plain words")), "plain words");
    // With an empty message the type name stands in. It is searched for and not compared whole,
    // since the spelling of type names differs between compilers.
    EXPECT_NE(describe_error(std::runtime_error("")).find("runtime_error"), std::string::npos);
    // SystemErrorText carries a code as well, yet its own sentence wins over the system's
    // description.
    const SystemErrorText own(std::make_error_code(std::errc::io_error),
                              "cannot determine the size of volume D:");
    EXPECT_EQ(describe_error(own), "cannot determine the size of volume D:");
}

} // namespace
} // namespace quillmere
