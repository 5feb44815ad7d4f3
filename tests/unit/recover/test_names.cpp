// Safe names for recovered files.
#include <gtest/gtest.h>

#include <string>

#include "quillmere/recover.hpp"

namespace quillmere {
namespace {

std::size_t code_points(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80; }));
}

std::size_t utf16_units(const std::string& text) {
    std::size_t units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        units += (byte & 0xC0U) == 0x80 ? 0 : byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

TEST(SanitizeName, MakesDamagedNamesSafe) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "recovered.bin"},
        {std::string("\\/\x01\x7f. . ..", 10), "recovered.bin"},
        {"a/b\\c", "abc"},
        {"x<y>.txt", "x_y_.txt"},
        {"a:b\"c|d?e*f", "a_b_c_d_e_f"},
        {"report . . .  ", "report"},
        {"  padded.txt  ", "padded.txt"},
        {"nul.txt", "recovered_nul.txt"},
        {"com1 .log", "recovered_com1 .log"},
        {"LPT9", "recovered_LPT9"},
        {"aux.tar.gz", "recovered_aux.tar.gz"},
        {"COM10.txt", "COM10.txt"},
        {"com\xC2\xB9.txt", "recovered_com\xC2\xB9.txt"}, // COM with a superscript one
        {"LPT\xC2\xB3", "recovered_LPT\xC2\xB3"},
        {"COM\xC2\xB2 .log", "recovered_COM\xC2\xB2 .log"},
        {"LPT\xC2\xB4", "LPT\xC2\xB4"}, // a superscript four is no device
        {"CONSOLE", "CONSOLE"},
        {".bashrc", ".bashrc"},
        {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt"},
        // Bytes that are not UTF-8 become the replacement character rather than a name that cannot be made.
        {"bad\xFF\xC0.txt", "bad\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(sanitize_name(name), expected) << name;
    }
}

TEST(SanitizeName, CutsLongNamesKeepingAShortExtension) {
    const std::string stem(270, 's');
    const std::string extension = "." + std::string(29, 'e');
    const std::string cut = sanitize_name(stem + extension);
    EXPECT_EQ(cut, std::string(180, 's') + "." + std::string(19, 'e'));

    EXPECT_EQ(sanitize_name(std::string(300, 'n')), std::string(200, 'n'));
    // Leading dots do not start an extension.
    EXPECT_EQ(sanitize_name("..." + std::string(300, 'n')), "..." + std::string(197, 'n'));
}

TEST(SanitizeName, CutsInUtf16UnitsAndStripsWhatWindowsWouldDrop) {
    std::string emoji;
    for (int i = 0; i < 127; ++i) {
        emoji += "\xF0\x9F\x93\xB7";
    }
    const std::string cut = sanitize_name(emoji);
    EXPECT_LE(utf16_units(cut) + NAME_SUFFIX_ROOM, 255u);
    EXPECT_EQ(utf16_units(cut), MAX_NAME_UNITS);
    EXPECT_EQ(cut, emoji.substr(0, cut.size())) << "a character was split";

    // A cut that ends in blanks and dots loses them, as Windows would.
    EXPECT_EQ(sanitize_name(std::string(198, 'a') + "  " + std::string(100, 'b')), std::string(198, 'a'));
    EXPECT_EQ(sanitize_name(std::string(250, 'n') + ".e" + std::string(18, ' ') + "zz"),
              std::string(180, 'n') + ".e");
    EXPECT_EQ(sanitize_name(std::string(199, 'a') + " " + std::string(100, 'b')), std::string(199, 'a'));

    // File systems that count bytes get a name that fits in bytes.
    const std::string in_bytes = sanitize_name(emoji + ".jpg", 255);
    EXPECT_LE(in_bytes.size() + NAME_SUFFIX_ROOM, 255u);
    EXPECT_TRUE(in_bytes.ends_with(".jpg"));
    EXPECT_LE(code_points(in_bytes), MAX_NAME_CHARS);
}

} // namespace
} // namespace quillmere
