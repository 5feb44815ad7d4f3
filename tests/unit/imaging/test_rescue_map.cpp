/*
 * Checks the rescue map as a data structure and as text. The first tests mark ranges and look at
 * how blocks split, merge and are found from a position in either direction. The next ones write a
 * map to text, read it back, and read fixture maps made by ddrescue and ddrescuelog. The last, a
 * table of small texts parsed against a source of 0x1000 bytes, pins down which maps are accepted
 * and the exact sentence that refuses each of the others.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "quillmere/imaging.hpp"

namespace quillmere {
namespace {

using enum BlockStatus;

// Binary mode keeps the line endings as stored, which the comparison with written text relies on.
// A file that cannot be opened gives an empty string here and no error, so a missing fixture shows
// up only in the caller's checks.
std::string fixture_text(const std::string& name) {
    std::ifstream file(std::string(QUILLMERE_FIXTURES) + "/maps/" + name, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(RescueMapMark, SplitsAndMergesSoThatNeighboursDiffer) {
    RescueMap map(100);
    map.mark(10, 20, finished);
    map.mark(50, 10, bad);
    map.mark(30, 20, finished); // joins the first finished block
    map.mark(60, 40, finished);
    EXPECT_EQ(map.blocks(), (std::vector<MapBlock>{
                                {0, 10, non_tried}, {10, 40, finished}, {50, 10, bad}, {60, 40, finished}}));
    map.mark(0, 100, finished);
    EXPECT_EQ(map.blocks(), (std::vector<MapBlock>{{0, 100, finished}}));
    // The range would end at 101, one past the map's 100 bytes, and is refused instead of being
    // cut.
    EXPECT_THROW(map.mark(90, 11, bad), std::invalid_argument);
}

TEST(RescueMapMark, FindsBlocksForwardAndBackwardCutToTheAskedEdge) {
    RescueMap map(100);
    map.mark(0, 20, finished);
    map.mark(40, 10, bad);
    map.mark(70, 10, bad);
    EXPECT_EQ(map.next_with(bad, 0), (MapBlock{40, 10, bad}));
    EXPECT_EQ(map.next_with(bad, 45), (MapBlock{45, 5, bad}));
    EXPECT_EQ(map.next_with(non_tried, 80), (MapBlock{80, 20, non_tried}));
    EXPECT_EQ(map.previous_with(bad, 100), (MapBlock{70, 10, bad}));
    EXPECT_EQ(map.previous_with(bad, 75), (MapBlock{70, 5, bad}));
    // The edge itself is excluded when searching backward: from 70 the block that starts at 70
    // does not count, so the one at 40 is found. From 75 the same block counts, cut to its 5 bytes
    // before the edge.
    EXPECT_EQ(map.previous_with(bad, 70), (MapBlock{40, 10, bad}));
    EXPECT_FALSE(map.previous_with(bad, 40));
    EXPECT_FALSE(map.next_with(non_scraped, 0));
    EXPECT_EQ(map.bad_bytes(), 20U);
    EXPECT_EQ(map.bad_areas(), 2U);
    // This fills the non_tried gap from 50 to 70, so the failed blocks now touch from 40 to 80 and
    // count as one area, although their statuses differ.
    map.mark(50, 20, non_scraped); // one failed area of three statuses
    EXPECT_EQ(map.bad_areas(), 1U);
}

TEST(RescueMapText, WritesTheFormatAndReadsItBack) {
    RescueMap map(0x10000);
    map.mark(0, 0x6000, finished);
    map.mark(0x6000, 0x200, bad);
    map.mark(0x6200, 0x1000, non_scraped);
    map.current_pos = 0x7200;
    map.phase = CopyPhase::scraping;
    map.pass = 2;
    const std::string text = map.to_text("# made by a test\n");
    // The heading goes in front as given, and parsing skips it. The last line is the part never
    // marked: it starts at 0x6200 + 0x1000 = 0x7200 and has the remaining 0x8E00 bytes. The slash
    // stands for the scraping phase in the status line and for non_scraped in a block line.
    EXPECT_EQ(text, "# made by a test\n"
                    "# current_pos  current_status  current_pass\n"
                    "0x00007200     /               2\n"
                    "#      pos        size  status\n"
                    "0x00000000  0x00006000  +\n"
                    "0x00006000  0x00000200  -\n"
                    "0x00006200  0x00001000  /\n"
                    "0x00007200  0x00008E00  ?\n");
    EXPECT_EQ(RescueMap::parse(text, 0x10000), map);
}

TEST(RescueMapText, ReadsMapsWrittenByTheCommonRescueTool) {
    // Written by ddrescue 1.27 after copying the first 24 KiB of a 64 KiB file.
    const RescueMap partial = RescueMap::parse(fixture_text("ddrescue-partial.map"), 0x10000);
    EXPECT_EQ(partial.blocks(), (std::vector<MapBlock>{{0, 0x6000, finished}, {0x6000, 0xA000, non_tried}}));
    // The phase comes from the status line and not from the blocks: it reads as finished while 40
    // KiB are still non_tried.
    EXPECT_EQ(partial.phase, CopyPhase::finished);
    // Written by ddrescuelog from a list of bad 512-byte sectors (3 to 5, 40 and 41).
    const RescueMap bad_sectors = RescueMap::parse(fixture_text("ddrescuelog-bad.map"), 0x10000);
    // Sector 3 starts at 3 * 512 = 0x600 and three sectors are 0x600 bytes long; sectors 40 and 41
    // give 0x400 bytes at 0x5000. Together that is the 0xA00 bad bytes checked below.
    EXPECT_EQ(bad_sectors.blocks(), (std::vector<MapBlock>{{0, 0x600, finished},
                                                           {0x600, 0x600, bad},
                                                           {0xC00, 0x4400, finished},
                                                           {0x5000, 0x400, bad},
                                                           {0x5400, 0xAC00, finished}}));
    EXPECT_EQ(bad_sectors.bad_bytes(), 0xA00U);
}

TEST(RescueMapText, ReadsARealRescueOfBadSectorsAndWritesItLineForLineAsThatTool) {
    // ddrescue 1.27 (-b 512 -r1) over a file whose listed sectors fail with EIO (tests/fuse).
    const std::string text = fixture_text("ddrescue-bad-sectors.map");
    constexpr std::uint64_t SIZE = std::uint64_t{8} << 20;
    const RescueMap map = RescueMap::parse(text, SIZE);
    RescueMap expected(SIZE);
    expected.mark(0, SIZE, finished);
    for (const auto& [first, count] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
             {0, 3}, {700, 40}, {2046, 4}, {5000, 1}, {9001, 1}, {9003, 1}, {16383, 1}}) {
        expected.mark(first * 512, count * 512, bad);
    }
    // The start of sector 16383, the last of the 16384 sectors in 8 MiB.
    expected.current_pos = 0x7FFE00;
    expected.phase = CopyPhase::finished;
    EXPECT_EQ(map, expected);
    // Without a heading argument the written text begins at this line, so the tool's own heading
    // is cut off before comparing.
    EXPECT_EQ(map.to_text(), text.substr(text.find("# current_pos")));
}

struct MapCase {
    const char* what;
    std::string text;
    std::string refusal; // empty: the map is good
};

class MapValidation : public ::testing::TestWithParam<MapCase> {};

TEST_P(MapValidation, RefusesWithASentenceOrAccepts) {
    const MapCase& c = GetParam();
    if (c.refusal.empty()) {
        EXPECT_NO_THROW((void)RescueMap::parse(c.text, 0x1000)) << c.what;
        return;
    }
    try {
        (void)RescueMap::parse(c.text, 0x1000);
        // Reached only when parse returns. An exception of another type is not caught below and
        // fails the test as well.
        ADD_FAILURE() << c.what << ": accepted";
    } catch (const MapError& error) {
        EXPECT_EQ(std::string(error.what()), c.refusal) << c.what;
    }
}

// The ending shared by refusals of malformed maps. The two maps of the wrong length are well
// formed, so their sentence ends differently.
const std::string TRUST = ": it is not a rescue map this program can trust.";

// In the first case 04000 is octal for 2048, so its blocks meet and fill all 4096 bytes. The
// overlap and gap cases both end at exactly 0x1000, so the total length alone would not give them
// away. In the wrap case 0x800 plus the size comes to 0x7FF in 64 bits, so a plain comparison of
// the sum would miss it.
INSTANTIATE_TEST_SUITE_P(
    Maps, MapValidation,
    ::testing::Values(
        MapCase{"decimal, octal, no pass, comments after fields, CR LF",
                "# heading\r\n0 ?\r\n0 2048 + # first half\r\n04000 0x800 -\r\n", ""},
        MapCase{"neighbours of one status", "0 + 1\n0 0x800 +\n0x800 0x800 +\n", ""},
        MapCase{"empty", "# only a heading\n\n", "the map is empty" + TRUST},
        MapCase{"not a map", "hello world\n",
                "line 1 of the map has a position that is not a number" + TRUST},
        MapCase{"block line where the status line belongs", "0 0x1000 +\n",
                "line 1 of the map has the status '0x1000', which is not one of ?*/-FG+" + TRUST},
        MapCase{"a pass of 0", "0 ? 0\n0 0x1000 ?\n",
                "line 1 of the map has a pass that is not a positive decimal number" + TRUST},
        MapCase{"unknown block status", "0 ?\n0 0x1000 x\n",
                "line 2 of the map has the status 'x', which is not one of ?*/-+" + TRUST},
        MapCase{"status F for a block", "0 F\n0 0x1000 F\n",
                "line 2 of the map has the status 'F', which is not one of ?*/-+" + TRUST},
        MapCase{"missing field", "0 ?\n0 0x1000\n",
                "line 2 of the map should be a block (position, size and status)" + TRUST},
        MapCase{"overlap", "0 ?\n0 0x800 +\n0x700 0x900 -\n",
                "line 3 of the map has a block that overlaps the one before it" + TRUST},
        MapCase{"gap", "0 ?\n0 0x800 +\n0x900 0x700 -\n",
                "line 3 of the map has a block that leaves a gap after the one before it" + TRUST},
        MapCase{"first block not at 0", "0 ?\n0x10 0xFF0 +\n",
                "line 2 of the map has a block that leaves a gap after the one before it" + TRUST},
        MapCase{"size 0", "0 ?\n0 0 +\n0 0x1000 +\n", "line 2 of the map has a block of size 0" + TRUST},
        MapCase{"size wraps around", "0 ?\n0 0x800 +\n0x800 0xFFFFFFFFFFFFFFFF -\n",
                "line 3 of the map has a block that ends past the largest possible position" + TRUST},
        MapCase{"number too large", "0 ?\n0 0x10000000000000000 +\n",
                "line 2 of the map has a size that is not a number" + TRUST},
        MapCase{"shorter than the source", "0 ?\n0 0x800 +\n",
                "the map covers 2,048 bytes but the source has 4,096 bytes: it belongs to another source. "
                "Give the map of this source, or a new map file name to start over."},
        MapCase{"longer than the source", "0 ?\n0 0x2000 +\n",
                "the map covers 8,192 bytes but the source has 4,096 bytes: it belongs to another source. "
                "Give the map of this source, or a new map file name to start over."}));

} // namespace
} // namespace quillmere
