// The preview's choices without a window: which kind the first bytes show, the text page and hex lines,
// and a read that stays within its bounds and stops when asked.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/logic/preview.hpp"

namespace quillmere::app {
namespace {

// A literal passed here ends at its first zero byte, so inputs containing zeros are built as
// std::string with an explicit length.
std::vector<std::byte> bytes_of(std::string_view text) {
    std::vector<std::byte> out;
    for (char c : text) {
        out.push_back(static_cast<std::byte>(c));
    }
    return out;
}

// Hands out `chunk` forever (or `count` times), counting the bytes taken; fails after `fail_after` chunks.
class EndlessChunks final : public ByteChunks {
public:
    explicit EndlessChunks(std::vector<std::byte> chunk) : chunk_(std::move(chunk)) {}
    std::optional<std::vector<std::byte>> next() override {
        // The check runs before the counters move, so a failing call counts nothing. Without
        // fail_after this source has no end, and the reader has to stop by itself.
        if (fail_after && taken_chunks == *fail_after) {
            throw std::runtime_error("sector 9 could not be read");
        }
        ++taken_chunks;
        taken += chunk_.size();
        return chunk_;
    }
    std::uint64_t taken = 0;
    std::size_t taken_chunks = 0;
    std::optional<std::size_t> fail_after;

private:
    std::vector<std::byte> chunk_;
};

std::vector<std::byte> padded(std::vector<std::byte> head, std::size_t size, char fill) {
    head.resize(size, static_cast<std::byte>(fill));
    return head;
}

TEST(Preview, TheFirstBytesDecideTheKind) {
    // The bytes 28 00 00 00 start at offset 14, right after a bitmap's 14-byte file header. "BMW
    // 320d" below shares the first two letters but is text, so "BM" alone must not decide.
    const std::string bmp_header = std::string("BM") + std::string(12, '\0') + std::string("\x28\0\0\0", 4);
    // The German sample is split after \x9F because a hex escape takes in each hex digit that
    // follows, and the "e" of "e aus" is one.
    const struct {
        std::vector<std::byte> head;
        PreviewKind kind;
    } cases[] = {
        {bytes_of("\xFF\xD8\xFF\xE0 JFIF"), PreviewKind::image},
        {bytes_of("\x89PNG\r\n\x1A\n...."), PreviewKind::image},
        {bytes_of("GIF89a...."), PreviewKind::image},
        {bytes_of(bmp_header), PreviewKind::image},
        {bytes_of("BMW 320d service history\n"), PreviewKind::text},
        {bytes_of("Gr\xC3\xBC\xC3\x9F"
                  "e aus M\xC3\xBCnchen\r\n\tund mehr"),
         PreviewKind::text},
        {bytes_of(std::string("\xFF\xFEh\0i\0", 6)), PreviewKind::text},
        {bytes_of(std::string("MZ\x90\0\x03\0\0\0", 8)), PreviewKind::hex},
        {bytes_of("\x01\x02\x03\x04\x05 mostly control bytes"), PreviewKind::hex},
        {{}, PreviewKind::text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preview_kind(c.head), c.kind)
            << std::string(reinterpret_cast<const char*>(c.head.data()), c.head.size());
    }
}

TEST(Preview, TheTextPageIsTheFirstLinesCutToWidth) {
    std::string long_text = "a\tb\r\n" + std::string(PREVIEW_LINE_CHARS + 5, 'x') + "\n\x07" + "bell\n";
    for (int i = 0; i < 100; ++i) {
        long_text += "line " + std::to_string(i) + "\n";
    }
    const std::string page = text_page(bytes_of(long_text));
    // The tab after one character becomes three spaces, so "b" starts at column 4. CR LF becomes
    // one newline, the five surplus x become one ellipsis (E2 80 A6), and the control byte becomes
    // the replacement character (EF BF BD).
    EXPECT_TRUE(page.starts_with("a   b\n" + std::string(PREVIEW_LINE_CHARS, 'x') + "\xE2\x80\xA6\n" +
                                 "\xEF\xBF\xBD" + "bell\nline 0\n"))
        << page;
    EXPECT_EQ(std::count(page.begin(), page.end(), '\n'), static_cast<long>(PREVIEW_PAGE_LINES));
    // FF FE marks little-endian UTF-16; FC 00 is a u with umlaut, C3 BC in UTF-8. The page gets a
    // closing newline although the input has none.
    EXPECT_EQ(text_page(bytes_of(std::string("\xFF\xFEh\0\xFC\0", 6))), "h\xC3\xBC\n");
    // A character cut by the end of what was read is left out rather than shown as damage.
    EXPECT_EQ(text_page(bytes_of("ab\xC3")), "ab\n");
}

TEST(Preview, HexLinesShowOffsetsBytesAndPrintableCharacters) {
    // A short line is padded as if it held 16 bytes, which keeps the character column aligned.
    // 0x90 is not printable and shows as a dot.
    EXPECT_EQ(hex_lines(bytes_of("MZ\x90")),
              "00000000  4d 5a 90                                         |MZ.|\n");
    // Twice the limit goes in, and a line covers 16 bytes, so this count shows that the second
    // half was left out.
    const std::string many = hex_lines(std::vector<std::byte>(PREVIEW_HEX_BYTES * 2));
    EXPECT_EQ(std::count(many.begin(), many.end(), '\n'), static_cast<long>(PREVIEW_HEX_BYTES / 16));
}

TEST(Preview, AReadStaysWithinItsBoundsAndSaysWhatItCouldNotShow) {
    const std::uint64_t huge = std::uint64_t{1} << 30U;
    {
        EndlessChunks chunks(bytes_of(std::string(4096, 'a')));
        const auto preview =
            make_preview(DeletedEntry{.name = "log.txt", .size_bytes = huge}, chunks, never_cancel);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->kind, PreviewKind::text);
        EXPECT_LE(chunks.taken, PREVIEW_TEXT_BYTES);
    }
    {
        // An image too large to decode here: its first bytes as hex, without reading the rest.
        EndlessChunks chunks(padded(bytes_of("\xFF\xD8\xFF\xE0"), 4096, 'j'));
        const auto preview =
            make_preview(DeletedEntry{.name = "big.jpg", .size_bytes = huge}, chunks, never_cancel);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->kind, PreviewKind::hex);
        EXPECT_EQ(preview->note, "The image is larger than 16 MB, so only its first bytes are shown.");
        EXPECT_LE(chunks.taken, PREVIEW_TEXT_BYTES);
    }
    {
        // Chunks of 1000 do not divide 2500: a third one is needed, and its last 500 bytes must be
        // cut to match the entry's size.
        EndlessChunks chunks(padded(bytes_of("\x89PNG\r\n\x1A\n"), 1000, 'p'));
        const auto preview =
            make_preview(DeletedEntry{.name = "a.png", .size_bytes = 2500}, chunks, never_cancel);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->kind, PreviewKind::image);
        EXPECT_EQ(preview->image.size(), 2500u);
    }
    {
        EndlessChunks chunks(bytes_of(std::string(600, 't')));
        // Two chunks of 600 bytes arrive before the third call throws: 1200 / 1024 = 1.17, shown
        // as 1.2 KB. The error ends up in the note, and a preview still comes back.
        chunks.fail_after = 2;
        const auto preview =
            make_preview(DeletedEntry{.name = "t.txt", .size_bytes = 5000}, chunks, never_cancel);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->note, "Only the first 1.2 KB could be read: sector 9 could not be read");
    }
    {
        EndlessChunks chunks(std::vector<std::byte>(512));
        const auto preview =
            make_preview(DeletedEntry{.name = "z.bin", .size_bytes = 2048}, chunks, never_cancel);
        ASSERT_TRUE(preview);
        EXPECT_EQ(preview->note, "Every byte read is zero: the drive or a wipe may have erased this file.");
    }
    {
        EndlessChunks chunks(bytes_of(std::string(4096, 'a')));
        int asked = 0;
        // The answer is no three times and yes the fourth. Exactly three chunks were taken by
        // then, so the reader asks before each chunk; a cancelled read gives no preview instead of
        // a partial one.
        const auto preview = make_preview(DeletedEntry{.name = "log.txt", .size_bytes = huge}, chunks,
                                          [&asked] { return ++asked > 3; });
        EXPECT_FALSE(preview);
        EXPECT_EQ(chunks.taken_chunks, 3u);
    }
}

} // namespace
} // namespace quillmere::app
