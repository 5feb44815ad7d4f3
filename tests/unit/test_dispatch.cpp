/*
 * Runs volume scanning and entry reading against a fake reader and in-memory devices, so that no
 * real disk is touched. Harness builds the dependencies passed to scan_volume_with and
 * read_entry_with: a reader lookup and a device opener that records the paths it is asked for. Its
 * log tells whether the opened device was closed again, which the tests check after success,
 * failure and abandonment. Scans report errors at once, while an entry read does nothing until the
 * first next() call, so its errors are expected there. Reference splitting is tested separately
 * through parse_ref.
 */
#include <gtest/gtest.h>

#include "quillmere/scan.hpp"
#include "quillmere/scan/readers.hpp"
#include "support/fake_platform.hpp"

namespace quillmere {
namespace {

// Thrown as a type derived from ReaderError, so the failure test also proves that dispatch handles
// readers' own error types through the base class.
class FakeError : public ReaderError {
public:
    using ReaderError::ReaderError;
};

class FakeGeometry : public ReaderGeometry {};

// A reader that lists what it is told to and hands out two chunks per entry.
class FakeReader final : public FileSystemParser {
public:
    // Hook that scan() runs after its first read. Tests replace it with a throwing function to
    // make a scan fail while the volume is already open.
    std::function<void()> during_scan = [] {};
    std::vector<DeletedEntry> entries;
    // Handles passed to read_data, in call order. Mutable because read_data is const and still has
    // to record them.
    mutable std::vector<EntryHandle> handles;

    FileSystem file_system() const override { return FileSystem::ntfs; }

    std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource& source) const override {
        (void)source.read_at(0, 512);
        return std::make_shared<FakeGeometry>();
    }

    ReaderScan scan(BlockSource& source, const ProgressFn&, const CancelFn&) const override {
        (void)source.read_at(0, 512);
        // Runs after the read above, so an exception from the hook arrives once the source has
        // been used.
        during_scan();
        ReaderScan found{entries, {}};
        found.stats.deleted_found = entries.size();
        return found;
    }

    std::optional<std::vector<std::byte>> peek_data(BlockSource&, const ReaderGeometry&, const EntryHandle&,
                                                    std::size_t) const override {
        return std::nullopt;
    }

    std::unique_ptr<ByteChunks> read_data(BlockSource&, std::shared_ptr<const ReaderGeometry>,
                                          const EntryHandle& entry, ProgressFn, CancelFn) const override {
        // Recorded when the sequence is created, before a chunk is pulled, so a test can inspect
        // the handle after the first next().
        handles.push_back(entry);
        struct Two final : ByteChunks {
            // Counts down to the end of the sequence: two chunks of three bytes make 6 bytes, the
            // size_bytes that entry_with() gives its entries.
            int left = 2;
            std::optional<std::vector<std::byte>> next() override {
                if (left == 0) {
                    // The count stays at zero, so further calls keep reporting the end.
                    return std::nullopt;
                }
                --left;
                return std::vector<std::byte>(3, std::byte{7});
            }
        };
        return std::make_unique<Two>();
    }
};

// Baseline volume for the tests, which copy it when they need another file system. Its 8192 bytes
// match the size of the memory device that Harness opens.
const VolumeInfo DRIVE_C{.letter = "C",
                         .label = "System",
                         .file_system = FileSystem::ntfs,
                         .size_bytes = 8192,
                         .free_bytes = 0,
                         .supported = true,
                         .device_path = "\\\\.\\C:"};

// Dispatch over the fake reader and a recording device opener.
struct Harness {
    // The lambdas made by deps() capture this harness, so it must outlive whatever still uses
    // them, including a chunk sequence that has not opened its volume yet.
    FakeReader reader;
    std::vector<std::string> opened;
    std::shared_ptr<testing::MemoryDevice::Log> log = std::make_shared<testing::MemoryDevice::Log>();
    // When set, the opener throws this code instead of returning a device.
    std::optional<std::error_code> open_fails;

    DispatchDeps deps() {
        DispatchDeps deps;
        deps.reader = [this](FileSystem word) -> const FileSystemParser& {
            // Words other than ntfs go on to parser_for, so the fake never stands in for a file
            // system that it does not report itself.
            if (word != FileSystem::ntfs) {
                return parser_for(word);
            }
            return reader;
        };
        deps.open = [this](const std::string& path) -> std::unique_ptr<platform::RawDevice> {
            // Noted before the failure check, so a refused open still counts as an attempt.
            opened.push_back(path);
            if (open_fails) {
                throw std::system_error(*open_fails, "CreateFileW");
            }
            // The log is shared with the device, so the closed flag can still be read after
            // dispatch has destroyed the device.
            return std::make_unique<testing::MemoryDevice>(testing::counting_bytes(8192), log, 8192);
        };
        return deps;
    }

    ScanResult scan(const VolumeInfo& volume = DRIVE_C) {
        // The null source makes dispatch open the volume itself through deps.open.
        return scan_volume_with(deps(), volume, no_progress, never_cancel, nullptr, false);
    }
};

// Turns the outcome of an action into text for comparison. Without a throw it returns a marker
// that matches none of the expected sentences, so a missing error fails the test; exceptions of
// other types pass through.
std::string scan_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ScanError& error) {
        return error.what();
    }
    return "(no ScanError)";
}

TEST(ScanDispatch, UnsupportedWordsAreRefusedBeforeAnythingIsOpened) {
    for (FileSystem word : {FileSystem::refs, FileSystem::fat, FileSystem::unknown}) {
        Harness harness;
        // Only the file system word changes. The supported flag stays true, so the refusal has to
        // come from the word.
        VolumeInfo volume = DRIVE_C;
        volume.file_system = word;
        EXPECT_EQ(scan_error_of([&] { harness.scan(volume); }),
                  std::string(to_text(word)) + ": not supported in this version");
        EXPECT_TRUE(harness.opened.empty());
    }
}

TEST(ScanDispatch, ReturnsTheReadersEntriesAndClosesTheVolumeItOpened) {
    Harness harness;
    harness.reader.entries.push_back(DeletedEntry{.name = "a.txt", .folder = "\\", .ref = "mft:40:3"});
    const ScanResult result = harness.scan();
    EXPECT_EQ(harness.opened, std::vector<std::string>{"\\\\.\\C:"});
    EXPECT_TRUE(harness.log->closed);
    EXPECT_EQ(result.volume.device_path, DRIVE_C.device_path);
    ASSERT_EQ(result.entries.size(), 1u);
    EXPECT_EQ(result.entries[0].ref, "mft:40:3");
}

TEST(ScanDispatch, AGivenSourceIsReadInsteadOfOpeningTheVolume) {
    Harness harness;
    // 1024 bytes cover the 512 that the fake reads at offset 0.
    const auto source = bytes_source(std::vector<std::byte>(1024));
    (void)scan_volume_with(harness.deps(), DRIVE_C, no_progress, never_cancel, source, false);
    EXPECT_TRUE(harness.opened.empty());
}

// Permission errors give the same administrator message whether the open or a later read fails.
// Other system errors get a prefix naming the device path for an open or the drive letter for a
// read, and a reader's own text passes through word for word.
TEST(ScanDispatch, FailuresBecomeTheSentencesTheUserSees) {
    const std::string denied = std::string(ADMIN_MESSAGE);
    // Taken from the error code at run time because the wording differs between platforms.
    const std::string io_text = std::make_error_code(std::errc::io_error).message();
    struct Case {
        const char* what;
        std::function<void(Harness&)> arrange;
        std::string sentence;
    };
    const Case cases[] = {
        {"open denied", [](Harness& h) { h.open_fails = std::make_error_code(std::errc::permission_denied); },
         denied},
        {"open failed", [](Harness& h) { h.open_fails = std::make_error_code(std::errc::io_error); },
         "Could not open \\\\.\\C:: " + io_text},
        {"read denied",
         [](Harness& h) {
             h.reader.during_scan = [] {
                 throw std::system_error(std::make_error_code(std::errc::permission_denied), "ReadFile");
             };
         },
         denied},
        {"read failed",
         [](Harness& h) {
             h.reader.during_scan = [] {
                 // The "ReadFile" label is absent from the expected sentence, so the message must
                 // be built from the error code and not from what().
                 throw std::system_error(std::make_error_code(std::errc::io_error), "ReadFile");
             };
         },
         "Reading C: failed: " + io_text},
        {"reader refused",
         [](Harness& h) {
             h.reader.during_scan = [] {
                 throw FakeError(
                     "this volume is not NTFS (the boot sector does not carry the NTFS signature)");
             };
         },
         "this volume is not NTFS (the boot sector does not carry the NTFS signature)"},
    };
    for (const Case& c : cases) {
        Harness harness;
        c.arrange(harness);
        EXPECT_EQ(scan_error_of([&] { harness.scan(); }), c.sentence) << c.what;
        // When the open itself fails there is no device to close, so the flag must still be false.
        EXPECT_EQ(harness.log->closed, !harness.open_fails) << c.what; // an opened volume is always closed
    }
}

// A logic_error must keep its type and not become a ScanError shown to the user, yet the volume
// still has to be closed while the exception unwinds.
TEST(ScanDispatch, DefectsPassUnchanged) {
    Harness harness;
    harness.reader.during_scan = [] { throw std::logic_error("defect"); };
    EXPECT_THROW(harness.scan(), std::logic_error);
    EXPECT_TRUE(harness.log->closed);
}

// The text before the first colon is the kind and the rest become fields. A trailing colon yields
// an empty last field, so "fat:8:" gives "8" and "". A missing colon or an empty kind is refused.
TEST(ParseRef, SplitsAtEveryColon) {
    const auto mft = parse_ref("mft:1234");
    EXPECT_EQ(mft.kind, "mft");
    EXPECT_EQ(mft.fields, std::vector<std::string>{"1234"});
    EXPECT_EQ(parse_ref("fat:8:3").fields, (std::vector<std::string>{"8", "3"}));
    EXPECT_EQ(parse_ref("fat:8:").fields, (std::vector<std::string>{"8", ""}));
    EXPECT_EQ(scan_error_of([] { parse_ref("mft"); }), "Not a valid entry reference: 'mft'");
    EXPECT_EQ(scan_error_of([] { parse_ref(":12"); }), "Not a valid entry reference: ':12'");
}

DeletedEntry entry_with(const std::string& ref, FileSystem file_system = FileSystem::ntfs) {
    return DeletedEntry{
        .name = "Photo.jpg", .folder = "\\", .size_bytes = 6, .file_system = file_system, .ref = ref};
}

TEST(ReadEntry, RoutesNtfsReferencesWithTheIdentityToCheck) {
    Harness harness;
    // "mft:20:2" must reach the reader as record 20 with expected sequence 2. The expected name
    // comes from the entry itself.
    auto chunks =
        read_entry_with(harness.deps(), DRIVE_C, entry_with("mft:20:2"), no_progress, never_cancel, nullptr);
    EXPECT_TRUE(harness.opened.empty()) << "nothing happens before the first chunk";
    // This first call opens the volume and asks the reader for its data.
    ASSERT_TRUE(chunks->next());
    ASSERT_EQ(harness.reader.handles.size(), 1u);
    EXPECT_EQ(harness.reader.handles[0].record, 20u);
    EXPECT_EQ(harness.reader.handles[0].expected_sequence, 2u);
    EXPECT_EQ(harness.reader.handles[0].expected_name, "Photo.jpg");
    EXPECT_TRUE(chunks->next());
    EXPECT_FALSE(chunks->next());
    // The sequence object is still alive here, so reaching the end must close the volume without
    // waiting for destruction.
    EXPECT_TRUE(harness.log->closed);

    auto short_form =
        read_entry_with(harness.deps(), DRIVE_C, entry_with("mft:20"), no_progress, never_cancel, nullptr);
    ASSERT_TRUE(short_form->next());
    // Index 1, because the same harness already recorded the handle of the first read.
    EXPECT_EQ(harness.reader.handles[1].record, 20u);
    // Without a third part there is no sequence number to compare, and the handle must say so with
    // an empty optional, not with zero.
    EXPECT_FALSE(harness.reader.handles[1].expected_sequence.has_value());
}

TEST(ReadEntry, RefusalsSurfaceOnTheFirstChunk) {
    // Still an ntfs volume, so the FAT refusal in the last case follows from the file system word
    // in the entry.
    VolumeInfo fat_volume = DRIVE_C;
    // The long run of nines is more than 64 bits can hold (about 1.8e19), so an overflowing record
    // number must be refused just like the non-numeric "x".
    const std::pair<DeletedEntry, std::string> cases[] = {
        {entry_with("mft:x:2"), "Not a valid NTFS record reference: 'mft:x:2'"},
        {entry_with("mft:99999999999999999999999"),
         "Not a valid NTFS record reference: 'mft:99999999999999999999999'"},
        {entry_with("zip:1:2"), "Unknown entry reference kind 'zip' in 'zip:1:2'"},
        {entry_with("nocolon"), "Not a valid entry reference: 'nocolon'"},
        {entry_with("fat:2:1", FileSystem::fat), "FAT: not supported in this version"},
    };
    for (const auto& [entry, sentence] : cases) {
        Harness harness;
        auto chunks = read_entry_with(harness.deps(), fat_volume, entry, no_progress, never_cancel, nullptr);
        EXPECT_EQ(scan_error_of([&] { (void)chunks->next(); }), sentence);
        // Holds whether the refusal comes before or after the open: nothing opened means nothing
        // closed, and an opened volume must be closed.
        EXPECT_EQ(harness.log->closed, !harness.opened.empty())
            << "a volume opened for the read is closed again";
        // After a throw the next call reports the end; it must neither retry nor throw again.
        EXPECT_FALSE(chunks->next()) << "a failed sequence stays ended";
    }
}

// The entry carries the ntfs word despite its fat reference, so the lookup returns the fake
// reader, which can then show the reference it received.
TEST(ReadEntry, FatReferencesPassWholeAndAnAbandonedSequenceClosesItsVolume) {
    Harness harness;
    {
        auto chunks = read_entry_with(harness.deps(), DRIVE_C, entry_with("fat:8:3"), no_progress,
                                      never_cancel, nullptr);
        ASSERT_TRUE(chunks->next());
        // One of the two chunks is still unread, so the volume has to stay open until the inner
        // scope destroys the sequence.
        EXPECT_FALSE(harness.log->closed);
    }
    EXPECT_TRUE(harness.log->closed);
    EXPECT_EQ(harness.reader.handles.at(0).ref, "fat:8:3");
}

} // namespace
} // namespace quillmere
