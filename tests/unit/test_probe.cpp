/*
 * Checks the step that takes entries graded intact, peeks at their first bytes and regrades those
 * that read as zeros. Probe calls mark_erased_entries_with directly, while Dispatch goes through
 * scan_volume_with to see whether the step runs and when the drive is asked about trimming. Both
 * answer peeks from a PeekingReader, whose table of heads decides the verdicts and whose log of
 * handles shows how far the step got. Time comes from SlowSource, so the limit on seconds is
 * tested without waiting. Entries, heads, refusals and limits have to be set before the run.
 */
#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "quillmere/scan.hpp"
#include "quillmere/scan/readers.hpp"
#include "quillmere/text.hpp"
#include "support/fake_platform.hpp"

namespace quillmere {
namespace {

using Bytes = std::vector<std::byte>;

// A byte source whose every read costs `seconds_per_read` on the test's own clock.
class SlowSource final : public BlockSource {
public:
    // Moved only by reads, so the time a run takes depends on how many peeks it makes and not on
    // the speed of the machine.
    double now = 1000.0;
    double seconds_per_read = 0.0;
    void read_into(std::uint64_t, std::span<std::byte> out) override {
        now += seconds_per_read;
        // Non-zero on purpose: a verdict of zeros can then come only from the reader's table, not
        // from the source.
        std::fill(out.begin(), out.end(), std::byte{1});
    }
    std::uint64_t size() const override { return 1U << 20; }
};

// Empty because the fake peeks ignore the geometry; it only gives the calls a non-null object to
// pass along.
class FakeGeometry final : public ReaderGeometry {};

// A reader whose peeks answer from a table by reference: bytes, absent (no entry in the table), or a
// refusal ("refuse" in `refused`). Every peek reads one sector, so that a slow source makes it slow.
class PeekingReader final : public FileSystemParser {
public:
    // Keyed by the entry's full reference text. A missing key and a key with empty bytes are
    // different answers: the first gives nullopt, the second an empty head.
    std::map<std::string, Bytes> heads;
    std::vector<std::string> refused;
    // Mutable, like the two below, because the reader's interface is const and the fake still has
    // to count its calls.
    mutable int boots = 0;
    mutable int prepared = 0;
    mutable std::vector<EntryHandle> handles;

    FileSystem file_system() const override { return FileSystem::fat32; }
    std::shared_ptr<const ReaderGeometry> parse_boot(BlockSource&) const override {
        ++boots;
        return std::make_shared<FakeGeometry>();
    }
    std::shared_ptr<const ReaderGeometry>
    prepare_peeks(BlockSource&, std::shared_ptr<const ReaderGeometry> geometry) const override {
        // Counted apart from the boot parse, so that a test can tell that the preparation is done
        // once per run and not once per peek.
        ++prepared;
        return geometry;
    }
    // What scan() hands back unchanged; Dispatch fills it to stand for the listing that the probe
    // then works on.
    ReaderScan listed;
    ReaderScan scan(BlockSource&, const ProgressFn&, const CancelFn&) const override { return listed; }
    std::optional<Bytes> peek_data(BlockSource& source, const ReaderGeometry&, const EntryHandle& entry,
                                   std::size_t size) const override {
        // Logged before the read and before the refusal, so a refused peek still counts as a look.
        handles.push_back(entry);
        (void)source.read_at(0, 512);
        // Asked before the table, so a reference that has zeros in `heads` can still be refused;
        // the "reused" entry below relies on this.
        if (std::find(refused.begin(), refused.end(), entry.ref) != refused.end()) {
            throw ReaderError("the entry's clusters belong to another file now");
        }
        const auto found = heads.find(entry.ref);
        if (found == heads.end()) {
            return std::nullopt;
        }
        // The smaller of the two sizes keeps the copy inside the stored head: a head of 10 bytes
        // comes back as 10 bytes however many more were asked for.
        return Bytes(found->second.begin(), found->second.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                        size, found->second.size())));
    }
    std::unique_ptr<ByteChunks> read_data(BlockSource&, std::shared_ptr<const ReaderGeometry>,
                                          const EntryHandle&, ProgressFn, CancelFn) const override {
        return nullptr;
    }
};

Bytes zeros(std::size_t n) {
    return Bytes(n, std::byte{0});
}

// One direct run of the probe. The entries and the counters are filled together through add(),
// run() changes both in place, and the tests then compare them with the reader's log and the
// collected reports.
struct Probe {
    PeekingReader reader;
    SlowSource source;
    std::vector<DeletedEntry> entries;
    ScanStats stats;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    // Receives the position last reported, not the number of peeks, so a run can be cancelled only
    // at a position that was reported, or at 0 before the first report.
    std::function<bool(std::uint64_t)> cancel_at = [](std::uint64_t) { return false; };

    // `count` intact files "fat:N:0"; those whose number is in `zeroed` start with 4096 zero bytes, the
    // others with text.
    void add_files(std::size_t count, const std::vector<std::size_t>& zeroed = {}) {
        // The number in the reference starts at 0 on each call, so it equals the index in
        // `entries` only when this is called once, on an empty Probe. A second call would repeat
        // references and overwrite their heads.
        for (std::size_t i = 0; i < count; ++i) {
            DeletedEntry entry{.name = "f" + std::to_string(i),
                               .size_bytes = 5000,
                               .status = EntryStatus::intact,
                               .file_system = FileSystem::fat32,
                               .ref = "fat:" + std::to_string(i) + ":0"};
            const bool zero = std::find(zeroed.begin(), zeroed.end(), i) != zeroed.end();
            reader.heads[entry.ref] = zero ? zeros(4096) : Bytes(4096, std::byte{'x'});
            add(entry);
        }
    }
    // Keeps the total and the count per status in step with the list; counters_add_up() holds
    // before a run only because of this.
    void add(const DeletedEntry& entry) {
        entries.push_back(entry);
        ++stats.deleted_found;
        stats.count_status(entry.status);
    }

    std::uint64_t run(bool trims) {
        std::uint64_t last_report = 0;
        // The clock is passed as a function reading the source's `now`, so each peek's cost is
        // seen at the next look at the time. The result is the number of entries whose status
        // changed.
        return mark_erased_entries_with([this] { return source.now; }, reader, source, entries, stats, trims,
                                        [&](std::uint64_t done, std::uint64_t total, std::string_view text) {
                                            EXPECT_EQ(text, PROBE_PROGRESS_TEXT);
                                            reports.emplace_back(done, total);
                                            last_report = done;
                                        },
                                        [&] { return cancel_at(last_report); });
    }

    std::size_t looked() const { return reader.handles.size(); }
    // Regrading has to take an entry out of one count and put it into another. Raising
    // `overwritten` without lowering `intact` would make the sum exceed the total.
    bool counters_add_up() const {
        return stats.intact + stats.partly + stats.overwritten + stats.unknown == stats.deleted_found;
    }
};

// Each entry drops out for a different reason: a folder, a file without bytes, and a file that is
// not graded intact. With none left, not even the boot sector is parsed.
TEST(ErasedEntryProbe, WithoutCandidatesNothingIsReadOrReported) {
    Probe probe;
    probe.add({.name = "dir", .status = EntryStatus::intact, .ref = "fat:1:0", .is_dir = true});
    probe.add({.name = "empty", .size_bytes = 0, .status = EntryStatus::intact, .ref = "fat:2:0"});
    probe.add({.name = "gone", .size_bytes = 9, .status = EntryStatus::overwritten, .ref = "fat:3:0"});
    EXPECT_EQ(probe.run(true), 0u);
    EXPECT_EQ(probe.reader.boots, 0);
    EXPECT_TRUE(probe.reports.empty());
    EXPECT_TRUE(probe.stats.warnings.empty());
}

TEST(ErasedEntryProbe, OnATrimmingDriveZeroFilesAreOverwritten) {
    Probe probe;
    probe.add_files(10, {2, 5, 7});
    EXPECT_EQ(probe.run(true), 3u);
    // Ten peeks share one parsed and prepared geometry.
    EXPECT_EQ(probe.reader.boots, 1);
    EXPECT_EQ(probe.reader.prepared, 1);
    EXPECT_EQ(probe.stats.intact, 7u);
    EXPECT_EQ(probe.stats.overwritten, 3u);
    EXPECT_TRUE(probe.counters_add_up());
    for (std::size_t i : {2, 5, 7}) {
        EXPECT_EQ(probe.entries[i].status, EntryStatus::overwritten);
        EXPECT_EQ(probe.entries[i].notes, TRIM_NOTE);
    }
    EXPECT_EQ(probe.entries[0].status, EntryStatus::intact);
    EXPECT_EQ(
        probe.stats.warnings,
        std::vector<std::string>{"3 files looked intact in the allocation map, but the drive had already "
                                 "erased their bytes (TRIM). They are shown as overwritten."});
    // Every peek asks for the probe's bytes, and only for bytes kept in clusters.
    for (const EntryHandle& handle : probe.reader.handles) {
        EXPECT_TRUE(handle.clusters_only);
        EXPECT_FALSE(handle.expected_sequence || handle.expected_name);
    }
}

TEST(ErasedEntryProbe, ElsewhereZeroFilesBecomeUnknownAndKeepTheirNotesBehindTheNewOne) {
    Probe probe;
    probe.add_files(4, {1});
    // Set before the run, to show that the new note goes in front and the old one is kept after ";
    // ".
    probe.entries[1].notes = "encrypted (EFS): recovered bytes stay encrypted";
    // What counts as zeros: a short head of zeros does; one non-zero byte, an empty or absent head, and a
    // refused peek do not.
    probe.add({.name = "ten", .size_bytes = 10, .status = EntryStatus::intact, .ref = "fat:ten:0"});
    probe.reader.heads["fat:ten:0"] = zeros(10);
    Bytes one = zeros(4096);
    // The very last byte of the head, so a check that stops early would wrongly take this file for
    // zeros.
    one[4095] = std::byte{1};
    probe.add({.name = "one", .size_bytes = 9000, .status = EntryStatus::intact, .ref = "fat:one:0"});
    probe.reader.heads["fat:one:0"] = one;
    probe.add({.name = "nothing", .size_bytes = 9, .status = EntryStatus::intact, .ref = "fat:nothing:0"});
    // An empty head has no non-zero byte either, so a plain "all bytes are zero" test would accept
    // it; it must not count as zeros.
    probe.reader.heads["fat:nothing:0"] = {};
    probe.add({.name = "absent", .size_bytes = 9, .status = EntryStatus::intact, .ref = "fat:absent:0"});
    probe.add({.name = "reused", .size_bytes = 9, .status = EntryStatus::intact, .ref = "fat:reused:0"});
    probe.reader.heads["fat:reused:0"] = zeros(9);
    probe.reader.refused = {"fat:reused:0"};
    probe.add({.name = "bad ref", .size_bytes = 9, .status = EntryStatus::intact, .ref = "noref"});

    // The two are number 1 from add_files and "ten", which lands at index 4. The entries from
    // index 5 on are the ones that must stay intact.
    EXPECT_EQ(probe.run(false), 2u);
    EXPECT_EQ(probe.entries[1].status, EntryStatus::unknown);
    EXPECT_EQ(probe.entries[1].notes,
              std::string(ZERO_NOTE) + "; encrypted (EFS): recovered bytes stay encrypted");
    EXPECT_EQ(probe.entries[4].status, EntryStatus::unknown);
    EXPECT_EQ(probe.entries[4].notes, ZERO_NOTE);
    for (std::size_t i = 5; i < probe.entries.size(); ++i) {
        EXPECT_EQ(probe.entries[i].status, EntryStatus::intact) << probe.entries[i].name;
    }
    EXPECT_EQ(probe.stats.unknown, 2u);
    EXPECT_TRUE(probe.counters_add_up());
    EXPECT_EQ(
        probe.stats.warnings,
        std::vector<std::string>{"2 files looked intact in the allocation map, but their first bytes read as "
                                 "zeros. They are shown as unknown."});
}

TEST(ErasedEntryProbe, ReportsEveryTwoHundredAndStopsWhenCancelled) {
    Probe probe;
    probe.add_files(450);
    probe.run(false);
    // One report before the first look and one per 200 files after it; the end of the run, 450,
    // gets no report of its own.
    EXPECT_EQ(probe.reports, (decltype(probe.reports){{0, 450}, {200, 450}, {400, 450}}));

    Probe cancelled;
    cancelled.add_files(1000, {10, 500});
    // The report of 400 comes before the file at index 400 is looked at, so the cancel leaves
    // exactly the files 0 to 399 checked. Zeroed file 10 is among them and zeroed file 500 is not,
    // hence one change.
    cancelled.cancel_at = [](std::uint64_t position) { return position == 400; };
    EXPECT_EQ(cancelled.run(true), 1u);
    EXPECT_EQ(cancelled.looked(), 400u);
    EXPECT_TRUE(cancelled.stats.cancelled);
    EXPECT_EQ(cancelled.stats.warnings.size(), 1u); // the changed one, no word about the rest
    EXPECT_EQ(cancelled.entries[500].status, EntryStatus::intact);
    EXPECT_EQ(cancelled.entries[500].notes, PROBE_STOPPED_NOTE); // the rest say they were not checked
    EXPECT_EQ(cancelled.entries[399].notes, "");
}

TEST(ErasedEntryProbe, IsBoundedOnlyOnDrivesThatDoNotTrim) {
    Probe fast;
    fast.add_files(5000);
    // Reads cost no time here, so only the limit on the number of files can end the run: 5,000
    // less 4,000 leaves 1,000 unchecked.
    EXPECT_EQ(fast.run(false), 0u);
    EXPECT_EQ(fast.looked(), 4000u);
    EXPECT_EQ(fast.stats.warnings,
              std::vector<std::string>{
                  "1,000 intact files were not checked for erased bytes: on a drive that does not "
                  "trim the check stops after 4,000 files. Recover says so when a recovered file "
                  "turns out to be all zeros."});
    EXPECT_EQ(fast.entries[3999].notes, "");
    EXPECT_EQ(fast.entries[4000].notes, PROBE_LIMIT_NOTE);
    EXPECT_EQ(fast.entries[4000].status, EntryStatus::intact);

    Probe trimming;
    trimming.add_files(5000);
    // 5,000 reads of one second go far beyond both limits, and still each file is looked at,
    // because the run is told that the drive trims.
    trimming.source.seconds_per_read = 1.0;
    trimming.run(true);
    EXPECT_EQ(trimming.looked(), 5000u);
    EXPECT_TRUE(trimming.stats.warnings.empty());
    EXPECT_EQ(trimming.entries[4999].notes, "");

    // Half a second a look: past twenty seconds after the 41st.
    Probe slow;
    // The zeroed file is the last one, behind the point where time runs out, so it has to stay
    // intact and carry the note that it was not checked.
    slow.add_files(100, {99});
    slow.source.seconds_per_read = 0.5;
    EXPECT_EQ(slow.run(false), 0u);
    // After 40 looks exactly 20.0 seconds have gone, which is not yet past the limit; the 41st
    // makes it 20.5 and ends the run, leaving 100 - 41 = 59. Half a second is exact in binary, so
    // rounding cannot shift this border.
    EXPECT_EQ(slow.looked(), 41u);
    EXPECT_EQ(slow.entries[99].status, EntryStatus::intact);
    EXPECT_EQ(slow.entries[99].notes, PROBE_LIMIT_NOTE);
    EXPECT_NE(slow.stats.warnings.back().find("59 intact files were not checked for erased bytes: on a drive "
                                              "that does not trim the check stops after 20 seconds."),
              std::string::npos)
        << slow.stats.warnings.back();
}

TEST(ErasedEntryProbe, NtfsReferencesPassTheRecordNumberOnly) {
    Probe probe;
    // The 7 is the part that must not be handed on: the handle carries record 42 and leaves the
    // expected sequence unset.
    probe.add({.name = "n", .size_bytes = 9, .status = EntryStatus::intact, .ref = "mft:42:7"});
    probe.add({.name = "bad", .size_bytes = 9, .status = EntryStatus::intact, .ref = "mft:x:7"});
    probe.run(true);
    ASSERT_EQ(probe.looked(), 1u); // the malformed reference fails before any peek and is left alone
    EXPECT_EQ(probe.reader.handles[0].record, 42u);
    EXPECT_FALSE(probe.reader.handles[0].expected_sequence.has_value());
    EXPECT_EQ(probe.entries[1].status, EntryStatus::intact);
}

// The probe inside scan dispatch: whether it runs, and how the drive's trim answer is asked.
struct Dispatch {
    PeekingReader reader;
    std::vector<std::string> events; // "trims C", "open \\.\C:"
    bool drive_trims = true;

    Dispatch() {
        DeletedEntry zero{.name = "z",
                          .size_bytes = 100,
                          .status = EntryStatus::intact,
                          .file_system = FileSystem::fat32,
                          .ref = "fat:1:0"};
        reader.heads[zero.ref] = zeros(100);
        reader.listed.entries = {zero};
        // Set by hand to match the one entry, since the probe moves counts from one status to
        // another and starts from these.
        reader.listed.stats.deleted_found = 1;
        reader.listed.stats.intact = 1;
    }

    // `trim_check` decides three ways: without a value the drive is asked, true probes as on a
    // trimming drive without asking, and false skips the probe.
    ScanResult scan(const VolumeInfo& volume, std::optional<bool> trim_check,
                    std::shared_ptr<BlockSource> source = nullptr) {
        DispatchDeps deps;
        // The spelled-out return type matters: without it the lambda would return a copy, and the
        // peeks would not be logged in the reader that the test inspects.
        deps.reader = [this](FileSystem) -> const FileSystemParser& { return reader; };
        deps.open = [this](const std::string& path) -> std::unique_ptr<platform::RawDevice> {
            events.push_back("open " + path);
            // The device's content has no bearing on the verdict, because the fake reader answers
            // from its table; the device only has to be there to be read.
            return std::make_unique<testing::MemoryDevice>(
                testing::counting_bytes(8192), std::make_shared<testing::MemoryDevice::Log>(), 8192);
        };
        deps.trims = [this](const VolumeInfo& v) {
            events.push_back("trims " + v.letter);
            return drive_trims;
        };
        return scan_volume_with(deps, volume, no_progress, never_cancel, source, trim_check);
    }
};

const VolumeInfo DRIVE_D{
    .letter = "D", .file_system = FileSystem::fat32, .supported = true, .device_path = "\\\\.\\D:"};

TEST(ScanWithProbe, AsksTheDriveBeforeOpeningItAndGradesByItsAnswer) {
    Dispatch trimming;
    const ScanResult result = trimming.scan(DRIVE_D, std::nullopt);
    // The order is part of the check: the question about trimming comes before the volume is
    // opened.
    EXPECT_EQ(trimming.events, (std::vector<std::string>{"trims D", "open \\\\.\\D:"}));
    EXPECT_EQ(result.entries[0].status, EntryStatus::overwritten);
    EXPECT_EQ(result.entries[0].notes, TRIM_NOTE);
    EXPECT_EQ(result.stats.overwritten, 1u);

    Dispatch plain;
    plain.drive_trims = false;
    EXPECT_EQ(plain.scan(DRIVE_D, std::nullopt).entries[0].status, EntryStatus::unknown);

    Dispatch told;
    // The drive would say no, but the caller says yes; the grade of overwritten shows that the
    // caller's answer wins.
    told.drive_trims = false;
    EXPECT_EQ(told.scan(DRIVE_D, true).entries[0].status, EntryStatus::overwritten);
    EXPECT_EQ(told.events, std::vector<std::string>{"open \\\\.\\D:"}); // nothing asked
}

TEST(ScanWithProbe, NoProbeWhenNotWantedOrCancelled) {
    Dispatch off;
    const ScanResult untouched = off.scan(DRIVE_D, false);
    EXPECT_EQ(untouched.entries[0].status, EntryStatus::intact);
    EXPECT_TRUE(off.reader.handles.empty());
    EXPECT_EQ(off.events, std::vector<std::string>{"open \\\\.\\D:"});

    Dispatch cancelled;
    // The listing itself was cut short, so the probe is skipped even though `trim_check` asks for
    // it; the empty log shows that no peek was made at all.
    cancelled.reader.listed.stats.cancelled = true;
    EXPECT_EQ(cancelled.scan(DRIVE_D, true).entries[0].status, EntryStatus::intact);
    EXPECT_TRUE(cancelled.reader.handles.empty());
}

} // namespace
} // namespace quillmere
