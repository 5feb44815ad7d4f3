// File types by their first bytes: each listed type is told from other data by its own start, a type the
// table does not know never fits, and the marks further in (a transport stream's second packet) count.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/signatures.hpp"

namespace quillmere {
namespace {

std::vector<std::byte> head_of(const std::string& text, std::size_t size = FILE_TYPE_HEAD_BYTES) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < text.size() && i < size; ++i) {
        bytes[i] = static_cast<std::byte>(text[i]);
    }
    return bytes;
}

std::vector<std::byte> packets(std::size_t first, std::size_t length) {
    auto bytes = head_of("");
    bytes[first] = std::byte{0x47};
    bytes[first + length] = std::byte{0x47};
    return bytes;
}

TEST(FileTypes, TellEachTypeByItsFirstBytes) {
    using namespace std::string_literals;
    struct Case {
        const char* key;
        std::vector<std::byte> head;
        bool fits;
    };
    const Case cases[] = {
        {"JPG", head_of("\xFF\xD8\xFF\xE1"), true},
        {"JPG", head_of("GIF89a"), false},
        {"CR2", head_of("II*\0\x10\0\0\0CR"s), true},
        {"HEI", head_of("\0\0\0\x18"s + "ftypheic"), true},
        {"AVI", head_of("\0\0\0\x1C"s + "ftypavif"), true}, // .avif keeps the same three letters
        {"AVI", head_of("RIFF\0\0\0\0AVI "s), true},
        {"MPG", head_of("\0\0\x01\xBA"s), true},
        {"MPG", head_of("\0\0\x01\xB5"s), false},
        {"TS", packets(0, 188), true},
        {"MTS", packets(4, 192), true},
        {"MTS", packets(4, 188), false}, // one packet start alone is not a stream
        {"MP3", head_of("ID3\x04"), true},
        {"OGG", head_of("OggS"), true},
        {"FLA", head_of("fLaC"), true},
        {"PDF", head_of("%PDF-1.7"), true},
        {"DOC", head_of("PK\x03\x04"), true},
        {"DOC", head_of("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), true},
        {"7Z", head_of("7z\xBC\xAF\x27\x1C"), true},
        {"RAR", head_of("Rar!\x1A\x07\x01"s), true},
        {"TXT", head_of("plain text"), false},
        {"", head_of(""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(begins_as_file_type(c.key, c.head), c.fits) << c.key;
    }
    EXPECT_TRUE(knows_file_type("MTS"));
    EXPECT_FALSE(knows_file_type("TXT"));
    // Fewer bytes than a mark needs: no fit, and no read past them.
    EXPECT_FALSE(begins_as_file_type("TS", head_of("\x47", 100)));
}

} // namespace
} // namespace quillmere
