// Same-length random names and the rename that uses them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "shred_test_support.hpp"

namespace quillmere::testing {
namespace {

// An empty text passes, because all_of is true for an empty range, so the tests below also check
// lengths.
bool all_in(const std::string& text, std::string_view set) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return set.find(c) != std::string_view::npos; });
}

// A character's index here doubles as the random byte that draws it: 0 gives "a", 16 gives "q" and
// 26 gives "0".
constexpr std::string_view LOWER = "abcdefghijklmnopqrstuvwxyz0123456789";

TEST(ShortNames, FitOnlyWhenFatKeepsThemInTheShortEntryAlone) {
    for (const char* name : {"report.txt", "README", "A.B", "12345678.123", "$%'-_@~`.!()", "MIX.txt"}) {
        EXPECT_TRUE(fits_short_name(name)) << name;
    }
    // Each name breaks one condition: a part in mixed case, a four-letter extension, a second dot,
    // a space, a non-ASCII letter, nine characters before the dot, an empty part beside the dot,
    // or a "+".
    for (const char* name : {"Readme.txt", "report.text", "a.b.c", "long name.txt",
                             "R\xC3\xA9sum\xC3\xA9.pdf", "123456789", ".txt", "a.", "+", "a.TxT"}) {
        EXPECT_FALSE(fits_short_name(name)) << name;
    }
}

TEST(RandomNames, TakeAsManyEntriesAsTheOldName) {
    ScriptedRandom random;
    struct Case {
        std::string old;
        std::size_t base;
        std::size_t extension; // 0: no dot
        bool long_form;
    };
    // Lengths count UTF-16 units, not UTF-8 bytes: the last name is 2 letters, one 4-byte
    // character that takes 2 units, and 2 letters, so 6. A long old name gets no dot, its
    // extension being counted in the base. "+" needs a long entry too, but one character cannot
    // hold the capital and small letter pair.
    const std::vector<Case> cases = {
        {"report.txt", 6, 3, false},
        {"README", 6, 0, false},
        {"A.B", 1, 1, false},
        {"Readme.txt", 10, 0, true},
        {"report.text", 11, 0, true},
        {"a.b.c", 5, 0, true},
        {"long name.txt", 13, 0, true},
        {"R\xC3\xA9sum\xC3\xA9.pdf", 10, 0, true},
        {"+", 1, 0, false},
        {"ab\xF0\x9F\x98\x80"
         "cd",
         6, 0, true},
    };
    for (const Case& c : cases) {
        const std::string name = random_name_like(c.old, random.fn());
        SCOPED_TRACE(c.old + " -> " + name);
        const std::size_t dot = name.find('.');
        if (c.extension == 0) {
            EXPECT_EQ(dot, std::string::npos);
            EXPECT_EQ(name.size(), c.base);
        } else {
            ASSERT_NE(dot, std::string::npos);
            EXPECT_EQ(dot, c.base);
            EXPECT_EQ(name.size() - dot - 1, c.extension);
        }
        // A capital followed by a small letter is mixed case, which keeps the new name out of the
        // short form, so it needs a long entry just as the old one did.
        if (c.long_form) {
            EXPECT_TRUE(name[0] >= 'A' && name[0] <= 'Z');
            EXPECT_TRUE(name[1] >= 'a' && name[1] <= 'z');
            EXPECT_TRUE(all_in(name.substr(2), LOWER));
            EXPECT_FALSE(fits_short_name(name));
        } else {
            std::string without_dot = name;
            std::erase(without_dot, '.');
            EXPECT_TRUE(all_in(without_dot, LOWER));
        }
    }
}

TEST(RandomNames, UseEveryCharacterOfTheSet) {
    std::string seen;
    ScriptedRandom random;
    // The counter is static, so it runs on from call to call, and the cast to a byte wraps it
    // after 255. The 50 names hold 400 characters, far more than the 36 in the set.
    RandomFn source = [](std::span<std::byte> out) {
        static unsigned value = 0;
        for (std::byte& b : out) {
            b = static_cast<std::byte>(value++);
        }
        return out.size();
    };
    for (int i = 0; i < 50; ++i) {
        seen += random_name_like("abcdefgh", source);
    }
    for (char c : LOWER) {
        EXPECT_NE(seen.find(c), std::string::npos) << c;
    }
}

class Rename : public ShredTest {};

TEST_F(Rename, SkipsDeviceNamesAndNamesThatExist) {
    files.add_file("D:\\f\\abc.txt", {});
    // The first draw spells "con.txt"-like "con" + ".xyz"; the second an existing name; the third is used.
    auto bytes = [](std::string_view text) {
        std::deque<std::byte> out;
        for (char c : text) {
            out.push_back(static_cast<std::byte>(LOWER.find(c)));
        }
        return out;
    };
    files.add_file("D:\\f\\zzz.zzz", {});
    // Each draw takes six bytes, three for the base and three for the extension, as the dot is not
    // drawn. So "conaaa" becomes con.aaa and "zzzzzz" becomes zzz.zzz, both passed over, and
    // "qrsxyz" becomes qrs.xyz.
    for (const std::string_view draw : {"conaaa", "zzzzzz", "qrsxyz"}) {
        const auto more = bytes(draw);
        random.script.insert(random.script.end(), more.begin(), more.end());
    }
    EXPECT_EQ(shredder().rename_random("D:\\f\\abc.txt"), "D:\\f\\qrs.xyz");
    EXPECT_TRUE(files.exists("D:\\f\\qrs.xyz"));
    EXPECT_FALSE(files.exists("D:\\f\\abc.txt"));
}

TEST_F(Rename, FailsWhenNoCandidateIsFree) {
    files.add_file("D:\\f\\x", {});
    // Every draw gives "a" for the one-letter name and "000000000000" for the twelve hex digits.
    files.add_file("D:\\f\\a", {});
    files.add_file("D:\\f\\000000000000", {});
    // The source reports a full block, so the failure comes from the taken names and not from a
    // short read.
    Shredder zeros(files, [](std::span<std::byte> out) {
        std::fill(out.begin(), out.end(), std::byte{0});
        return out.size();
    });
    try {
        (void)zeros.rename_random("D:\\f\\x");
        FAIL() << "expected an error";
    } catch (const std::system_error& error) {
        EXPECT_EQ(plain_error(error), "no free random name found");
    }
    EXPECT_TRUE(files.exists("D:\\f\\x"));
}

TEST_F(Rename, OtherErrorsFailAtOnce) {
    files.add_file("D:\\f\\x", {});
    // The fake looks up its error tables by lower-case path. Only a taken name leads to another
    // draw; a refusal like this one would meet every candidate alike.
    files.rename_errors["d:\\f\\x"] = std::make_error_code(std::errc::permission_denied);
    EXPECT_THROW((void)shredder().rename_random("D:\\f\\x"), std::system_error);
}

} // namespace
} // namespace quillmere::testing
