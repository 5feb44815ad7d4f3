// The document, raw-photo and database carvers on their own: each sample of samples_documents.tsv (made by
// real tools, tests/fixtures/carve/make_document_samples.py) is put at the start of random bytes, whole, cut
// short, spliced into another and changed in the middle, and the traps of each format are made by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"
#include "support/carve_samples.hpp"

namespace quillmere::deep {
namespace {

using Bytes = std::vector<std::byte>;

// Long enough that an end found too late shows up as a length past the sample's own. It also lets
// carve_bytes take HEAD_BYTES from a very short sample, as long as HEAD_BYTES is no more than
// 65,536.
constexpr std::size_t TAIL_BYTES = 1 << 16;

using Sample = testing::CarveSample;

// Copies by length, so zero bytes inside `text` are kept; the binary patterns of the TIFF traps
// rely on this.
Bytes from_text(std::string_view text) {
    Bytes out(text.size());
    std::memcpy(out.data(), text.data(), text.size());
    return out;
}

using testing::random_bytes;

// Loaded on the first call and kept until the program ends, so the tests may hold references to a
// sample's bytes.
const std::map<std::string, Sample>& samples() {
    static const std::map<std::string, Sample> loaded = testing::load_carve_samples("samples_documents.tsv");
    return loaded;
}

// A null `carver` means that nothing recognised the bytes. A set `carver` with an empty `carved`
// means that the start was recognised but the carving gave no file.
struct Found {
    const Carver* carver = nullptr;
    std::optional<Carved> carved;
};

// What the carver that recognises `bytes` finds when they lie before random bytes.
Found carve_bytes(const Bytes& bytes) {
    Bytes volume = bytes;
    const Bytes tail = random_bytes(TAIL_BYTES, 11);
    volume.insert(volume.end(), tail.begin(), tail.end());
    // A view into `volume`, which must not grow from here on.
    const ByteView head = ByteView(volume).first(HEAD_BYTES);
    BytesSource source(volume);
    // The first carver that recognises the head decides the result: later ones are not tried, even
    // when its carve() finds nothing. The order of carvers() therefore matters.
    for (const Carver* carver : carvers()) {
        if (carver->recognises(head)) {
            CarveReader reader(source, 0, volume.size());
            return {carver, carver->carve(reader)};
        }
    }
    return {};
}

// `length` counts bytes and must not be more than bytes.size(), as nothing here checks it.
Bytes cut(const Bytes& bytes, std::size_t length) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)};
}

// Works on its own copy, so the shared sample stays as it was. The range from `at` to `at + count`
// must lie inside the bytes, since std::copy writes without a check.
Bytes changed(Bytes bytes, std::size_t at, std::size_t count) {
    const Bytes noise = random_bytes(count, static_cast<std::uint32_t>(at));
    std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
}

TEST(CarvingDocuments, WholeSamplesAreFoundToTheirEnd) {
    for (const auto& [file, sample] : samples()) {
        SCOPED_TRACE(file);
        const Found found = carve_bytes(sample.bytes);
        // Stops the test here, because `*found.carver` is dereferenced further down.
        ASSERT_NE(found.carver, nullptr) << "not recognised";
        ASSERT_TRUE(found.carved);
        EXPECT_EQ(found.carved->length, sample.bytes.size()) << found.carved->note;
        EXPECT_EQ(to_text(found.carved->status), sample.status) << found.carved->note;
        const DeletedEntry entry = carved_entry(FileSystem::fat32, *found.carver, 0, *found.carved);
        EXPECT_EQ(entry.folder, "\\(carved)\\" + sample.type);
        // A "-" in the sample table means that no exact name is expected, so the name goes
        // unchecked.
        if (sample.name != "-") {
            EXPECT_EQ(entry.name, sample.name);
        }
    }
}

// Damage made at byte fractions of each sample (the volume tests damage at cluster boundaries): a grade
// never says "intact", and a broken file never claims bytes past its own end.
TEST(CarvingDocuments, DamagedSamplesAreNeverIntact) {
    for (const auto& [file, sample] : samples()) {
        const Bytes& bytes = sample.bytes;
        // The partner of a splice must differ from the sample: it is the first one in the map, or
        // the last when the sample is itself the first. The contents are compared, not the file
        // names.
        const Bytes& other = samples().begin()->second.bytes == bytes ? samples().rbegin()->second.bytes
                                                                      : samples().begin()->second.bytes;
        // The first half of the sample followed by the last two thirds of the other. With 9,000
        // and 6,000 bytes, that is bytes 0 to 4,499 and then the other's from 2,000 on, 8,500 in
        // all.
        Bytes spliced = cut(bytes, bytes.size() / 2);
        spliced.insert(spliced.end(), other.begin() + static_cast<std::ptrdiff_t>(other.size() / 3),
                       other.end());
        const std::vector<std::pair<std::string, Bytes>> cases{
            {"cut at a third", cut(bytes, bytes.size() / 3)},
            {"cut at two thirds", cut(bytes, bytes.size() * 2 / 3)},
            {"spliced into another", spliced},
            {"16 bytes changed in the middle", changed(bytes, bytes.size() / 2, 16)},
            {"16 bytes changed at three quarters", changed(bytes, bytes.size() * 3 / 4, 16)},
        };
        for (const auto& [what, damaged] : cases) {
            SCOPED_TRACE(file + ": " + what);
            const Found found = carve_bytes(damaged);
            if (!found.carved) {
                continue; // dropped as junk: never listed
            }
            EXPECT_NE(found.carved->status, EntryStatus::intact) << found.carved->length;
            if (found.carved->status == EntryStatus::partly_overwritten) {
                // The limit is the undamaged sample's size, not that of the damaged bytes: a
                // 9,000-byte file cut to 3,000 may still be given a length of up to 9,000 if its
                // structure states one.
                EXPECT_LE(found.carved->length, bytes.size());
                EXPECT_NE(found.carved->note.find("its structure breaks at byte"), std::string::npos);
            }
        }
    }
}

// `bytes` with the first `from` replaced by `to` (of the same length, so that every offset still holds).
Bytes replaced(const Bytes& bytes, std::string_view from, std::string_view to) {
    std::string text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t at = text.find(from);
    // Without this check, a sample that no longer holds the pattern would be tested unchanged
    // under the trap's name.
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(from.size(), to.size());
    // EXPECT_NE does not stop the function, and std::string::replace throws when the position is
    // npos.
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return from_text(text);
}

// `status` is the exact grade expected, so a trap can also be a file that must still be graded
// intact.
struct Trap {
    std::string what;
    Bytes bytes;
    EntryStatus status;
};

void expect_traps(const std::vector<Trap>& traps) {
    for (const Trap& trap : traps) {
        SCOPED_TRACE(trap.what);
        const Found found = carve_bytes(trap.bytes);
        // Unlike in the damage test, being dropped as junk is a failure here. The ASSERT leaves
        // only this function: the remaining traps are skipped, but the calling test goes on.
        ASSERT_TRUE(found.carved);
        EXPECT_EQ(found.carved->status, trap.status) << found.carved->note;
        EXPECT_LE(found.carved->length, trap.bytes.size());
    }
}

TEST(CarvingDocuments, PdfTraps) {
    const Bytes& report = samples().at("report.pdf").bytes;
    const Bytes& updated = samples().at("updated.pdf").bytes;
    const Bytes& streams = samples().at("streams.pdf").bytes;
    // The offset just past the first end marker, whose five characters and newline make the 6: a
    // marker at byte 700 gives 706.
    const std::size_t first_end =
        std::string_view(reinterpret_cast<const char*>(updated.data()), updated.size()).find("%%EOF\n") + 6;
    // The edits keep every length, so only the values are wrong. The table edit turns the leading
    // 0 of a ten-digit offset into 1, which moves it by 1,000,000,000. Changing the widths 1 2 1
    // to 1 1 2 leaves each row at 4 bytes, so the row size alone cannot show the damage.
    expect_traps({
        {"the object holding a stream's length states another", replaced(report, "5 0 obj\n6", "5 0 obj\n9"),
         EntryStatus::partly_overwritten},
        {"an entry of the table is one byte off", replaced(report, " 00000 n \n00000", " 00000 n \n10000"),
         EntryStatus::partly_overwritten},
        {"an update whose /Prev leads nowhere", replaced(updated, "/Prev 7", "/Prev 9"),
         EntryStatus::partly_overwritten},
        {"an update cut short after its object", cut(updated, first_end + 40),
         EntryStatus::partly_overwritten},
        {"the original of an updated file ends at its own end", cut(updated, first_end), EntryStatus::intact},
        {"a cross-reference stream's dictionary changed", replaced(streams, "/W [ 1 2 1 ]", "/W [ 1 1 2 ]"),
         EntryStatus::partly_overwritten},
    });
    // expect_traps only sets an upper limit on the length; this pins the end to the first marker
    // exactly.
    EXPECT_EQ(carve_bytes(cut(updated, first_end)).carved->length, first_end);
}

// Lowest byte first: 16 is written as 10 00 00 00 in hexadecimal.
Bytes put_le32(Bytes bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
    }
    return bytes;
}

TEST(CarvingDocuments, TiffTraps) {
    using namespace std::string_literals;
    const Bytes& cr2 = samples().at("photo.cr2").bytes;
    const Bytes& dng = samples().at("photo.dng").bytes;
    constexpr std::size_t FIRST_IFD = 16; // after the CR2 header
    // A directory is a 2-byte count, 12 bytes for each entry, then the offset of the next
    // directory. With 10 entries the pointer lies at 16 + 2 + 120 = 138; writing 16 there makes
    // the directory follow itself.
    const std::size_t next_pointer = FIRST_IFD + 2 + 12 * static_cast<std::size_t>(u16(cr2, FIRST_IFD));
    // The `s` suffix keeps all 12 bytes; a plain literal turned into a string_view would end at
    // its first zero byte.
    const std::string strip_sizes = "\xb8\x0b\0\0\xb8\x0b\0\0\xb8\x0b\0\0"s;
    expect_traps({
        {"a directory chain that loops back", put_le32(cr2, next_pointer, FIRST_IFD),
         EntryStatus::partly_overwritten},
        {"a strip that runs past the volume",
         replaced(cr2, strip_sizes, "\xb8\x0b\0\0\xb8\x0b\0\0\xff\xff\xff\x7f"s),
         EntryStatus::partly_overwritten},
        {"a JPEG strip without its end marker", replaced(dng, "\xff\xd9"s, "\xff\x00"s),
         EntryStatus::partly_overwritten},
    });
}

TEST(CarvingDocuments, Ole2Traps) {
    const Bytes& letter = samples().at("letter.doc").bytes;
    constexpr std::size_t SECTOR = 512;
    constexpr std::size_t HEADER_DIFAT = 76;
    constexpr std::size_t DIRECTORY_AT = 48;
    constexpr std::size_t SIZE_IN_ENTRY = 120;
    // The header fills the first 512 bytes, so sector n starts at (n + 1) * 512: sector 3 is at
    // byte 2,048.
    const std::size_t fat = (u32(letter, HEADER_DIFAT) + 1) * SECTOR;
    const std::size_t directory = (u32(letter, DIRECTORY_AT) + 1) * SECTOR;
    // The first stream's chain begins at sector 0: sector 1 leading back to it makes a loop.
    const std::size_t first_stream_size = directory + 128 + SIZE_IN_ENTRY;
    // The table has 4 bytes for each sector, so `fat + 4` is the entry of sector 1. Adding 4,096
    // to the stream's size asks for eight more sectors than before, more than the slack of a last
    // sector can hide.
    expect_traps({
        {"a chain that loops", put_le32(letter, fat + 4, 0), EntryStatus::partly_overwritten},
        {"a stream longer than its chain",
         put_le32(letter, first_stream_size, u32(letter, first_stream_size) + 4096),
         EntryStatus::partly_overwritten},
        {"a sector table that does not mark itself", put_le32(letter, fat + 4 * u32(letter, HEADER_DIFAT), 0),
         EntryStatus::partly_overwritten},
    });
}

// Highest byte first, the order in which SQLite stores its header fields and page pointers.
Bytes put_be32(Bytes bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::byte>((value >> (8 * (3 - i))) & 0xFFU);
    }
    return bytes;
}

// The caller must leave four bytes from `at` on. Each byte is widened to 32 bits before its shift,
// so none is lost.
std::uint32_t be32_at(const Bytes& bytes, std::size_t at) {
    return (std::to_integer<std::uint32_t>(bytes[at]) << 24U) |
           (std::to_integer<std::uint32_t>(bytes[at + 1]) << 16U) |
           (std::to_integer<std::uint32_t>(bytes[at + 2]) << 8U) |
           std::to_integer<std::uint32_t>(bytes[at + 3]);
}

TEST(CarvingDocuments, SqliteTraps) {
    const Bytes& notes = samples().at("notes.sqlite").bytes;
    const Bytes& freed = samples().at("freed.sqlite").bytes;
    constexpr std::size_t CHANGE_COUNTER = 24;
    constexpr std::size_t FREELIST_TRUNK = 32;
    constexpr std::size_t FREELIST_COUNT = 36;
    constexpr std::size_t VALID_FOR = 92;
    constexpr std::size_t PAGE = 1024;
    // Pages are numbered from 1, so page 5 starts at 4 * 1,024 = 4,096. A trunk page begins with
    // the number of the next trunk; writing its own number there closes the loop.
    const std::size_t trunk = (be32_at(freed, FREELIST_TRUNK) - 1) * PAGE;
    expect_traps({
        {"a freelist trunk that leads back to itself", put_be32(freed, trunk, be32_at(freed, FREELIST_TRUNK)),
         EntryStatus::partly_overwritten},
        {"a freelist count the chain does not hold",
         put_be32(freed, FREELIST_COUNT, be32_at(freed, FREELIST_COUNT) + 1),
         EntryStatus::partly_overwritten},
        {"a page count past the volume", put_be32(notes, 28, 1U << 30), EntryStatus::partly_overwritten},
    });
    // An old library's header: its page count no longer goes with the change counter, so the end is found by
    // following the b-tree pages, and said to be a guess.
    const Bytes stale = put_be32(put_be32(notes, VALID_FOR, be32_at(notes, CHANGE_COUNTER) - 1), 28, 3);
    // Carved directly, not through expect_traps, because the note and the exact length matter here
    // too.
    const Found found = carve_bytes(stale);
    ASSERT_TRUE(found.carved);
    EXPECT_EQ(found.carved->status, EntryStatus::unknown);
    EXPECT_NE(found.carved->note.find("stale"), std::string::npos) << found.carved->note;
    // The whole file must be found although the header now says 3 pages.
    EXPECT_EQ(found.carved->length, notes.size());
}

} // namespace
} // namespace quillmere::deep
