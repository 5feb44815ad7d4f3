// Reading the fields of /proc/self/mountinfo.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::platform {

// A field of the mount table as the kernel means it: the kernel writes a blank, a tab, a line break and a
// backslash inside a field as the octal escapes "\040", "\011", "\012" and "\134". Any other backslash is
// kept as it stands.
std::string unescape_mount_field(std::string_view field);

} // namespace quillmere::platform
