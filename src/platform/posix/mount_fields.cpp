/*
 * Undoes the octal escapes of a mount table field in one pass from left to right.
 */
#include "platform/posix/mount_fields.hpp"

namespace quillmere::platform {

namespace {

bool is_octal_digit(char c) {
    return c >= '0' && c <= '7';
}

} // namespace

std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        if (c == '\\' && i + 3 < field.size() && is_octal_digit(field[i + 1]) &&
            is_octal_digit(field[i + 2]) && is_octal_digit(field[i + 3])) {
            // Three digits of three bits each: "\134" gives 64 + 24 + 4 = 92, a backslash.
            const int value =
                ((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0');
            // Three octal digits reach 511; a value such as "\777" fits no byte and stays as
            // written.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

} // namespace quillmere::platform
