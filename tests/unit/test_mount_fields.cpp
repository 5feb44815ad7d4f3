// The mount table's escapes, as the kernel writes them into /proc/self/mountinfo.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/mount_fields.hpp"

namespace quillmere::platform {
namespace {

TEST(MountFields, UnescapesTheKernelsOctalEscapes) {
    struct Case {
        std::string field;
        std::string meant;
    };
    const Case cases[] = {
        {"/dev/sda1", "/dev/sda1"},
        {"/media/My\\040Disk", "/media/My Disk"},
        {"a\\011b\\012c", "a\tb\nc"},
        {"back\\134slash", "back\\slash"},
        {"\\040lead\\040and\\040trail\\040", " lead and trail "},
        // A backslash that starts no full escape is the kernel's own text and stays.
        {"end\\04", "end\\04"},
        {"not\\089octal", "not\\089octal"},
        {"\\", "\\"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(unescape_mount_field(c.field), c.meant) << c.field;
    }
}

} // namespace
} // namespace quillmere::platform
