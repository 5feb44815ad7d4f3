// Same-length random names: the directory entry a deleted file or folder leaves behind must not carry its
// old name, and the new name must take exactly as many FAT or exFAT directory entries as the old one, so
// that it overwrites them rather than moving to fresh ones.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillmere/shred.hpp"
#include "quillmere/shred/internal.hpp"

namespace quillmere {

using namespace shred_detail;

namespace {

// Draws random names that fill as many directory entries as the old name, and renames items to
// them. random_name_like has two forms: a short name keeps its dot and the lengths around it, any
// other name keeps only its count of UTF-16 units. Picker turns the bytes of the random source
// into characters for both. rename_random tries such names until one is neither a device name nor
// taken, and its last attempts use hex names instead. A random source that gives too few bytes
// ends the work with an exception.
constexpr std::string_view SHORT_NAME_PUNCTUATION = "$%'-_@~`!(){}^#&";
constexpr std::string_view UPPER = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view RANDOM_LOWER = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::array<std::string_view, 4> RESERVED_PLAIN = {"con", "prn", "aux", "nul"};
constexpr int ATTEMPTS = 40;
// Attempts 1 to 32 copy the old name's shape; 33 to 40 use HEX_NAME_BYTES random bytes, which give
// twelve hex digits whatever the old length. A one-character name has only 36 candidates, so the
// first kind can run out.
constexpr int NAME_LIKE_ATTEMPTS = 32;
constexpr std::size_t HEX_NAME_BYTES = 6;

bool is_short_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           SHORT_NAME_PUNCTUATION.find(c) != std::string_view::npos;
}

// Digits and punctuation have no case, so "README1" passes, "ReadMe" does not and an empty part
// does. Base and extension are asked separately because a short entry can mark each as lower case
// on its own: "README.txt" still fits.
bool one_case(std::string_view part) {
    bool lower = false;
    bool upper = false;
    for (char c : part) {
        lower = lower || (c >= 'a' && c <= 'z');
        upper = upper || (c >= 'A' && c <= 'Z');
    }
    return !(lower && upper);
}

bool is_reserved_device_name(std::string_view name) {
    // Windows reserves these names with an extension as well, so only the part before the first
    // dot counts: "nul.txt" is tested as "nul".
    std::string base = normalised(name.substr(0, name.find('.')));
    for (std::string_view reserved : RESERVED_PLAIN) {
        if (base == reserved) {
            return true;
        }
    }
    return base.size() == 4 && (base.starts_with("com") || base.starts_with("lpt")) && base[3] >= '1' &&
           base[3] <= '9';
}

// UTF-16 code units of a UTF-8 text: one per character, two for a character outside the Basic
// Multilingual Plane (a four-byte sequence).
std::size_t utf16_units(std::string_view utf8) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        // Bytes of the form 10xxxxxx continue a character and are skipped. The bytes C3 A9 count
        // as one unit, F0 9F 98 80 as two.
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

// Draws characters uniformly from `set`: a byte is used only below the largest multiple of the set's
// size, so that no character is more likely than another.
class Picker {
public:
    // Draws bytes from the source `batch` at a time: about as many as the name needs.
    Picker(const RandomFn& random, std::size_t batch)
        : random_(random), pool_(std::max<std::size_t>(1, batch)), used_(pool_.size()) {}

    char pick(std::string_view set) {
        // For the 36 characters of RANDOM_LOWER, 256 % 36 is 4 and the limit 252, so bytes 252 to
        // 255 are drawn again; otherwise the first four characters would each have eight byte
        // values and the others seven. The set must not be empty.
        const unsigned limit = 256 - 256 % static_cast<unsigned>(set.size());
        for (;;) {
            const auto value = static_cast<unsigned>(next_byte());
            if (value < limit) {
                return set[value % set.size()];
            }
        }
    }

    std::string pick_many(std::string_view set, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += pick(set);
        }
        return out;
    }

private:
    std::byte next_byte() {
        // True on the first call as well, since used_ starts at the pool's size; rejected bytes
        // can use up the pool early and bring a refill.
        if (used_ == pool_.size()) {
            const std::size_t got = random_(pool_);
            if (got != pool_.size()) {
                throw std::system_error(std::make_error_code(std::errc::io_error),
                                        "the random source returned too few bytes");
            }
            used_ = 0;
        }
        return pool_[used_++];
    }

    // Held by reference, so the source must outlive the Picker.
    const RandomFn& random_;
    std::vector<std::byte> pool_;
    std::size_t used_;
};

class ShredCategory final : public std::error_category {
public:
    [[nodiscard]] const char* name() const noexcept override { return "shred"; }
    [[nodiscard]] std::string message(int /*code*/) const override { return "no free random name found"; }
};

const std::error_category& shred_category() {
    // Error categories are compared by address, so there must be exactly one object.
    static const ShredCategory category;
    return category;
}

} // namespace

bool fits_short_name(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot != std::string_view::npos && name.find('.', dot + 1) != std::string_view::npos) {
        return false;
    }
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    // A leading dot leaves the base empty, so ".txt" counts as a long name.
    if (base.empty() || base.size() > 8) {
        return false;
    }
    if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3)) {
        return false;
    }
    // Spaces and the bytes of non-ASCII characters fail here and make the name a long one.
    for (char c : name) {
        if (c != '.' && !is_short_name_char(c)) {
            return false;
        }
    }
    return one_case(base) && one_case(extension);
}

std::string random_name_like(std::string_view old, const RandomFn& random) {
    if (fits_short_name(old)) {
        const std::size_t dot = old.find('.');
        // One byte per character to draw, the dot excepted: "data.txt" needs 7 and becomes four
        // characters, a dot and three more.
        Picker picker(random, old.size() - (dot == std::string_view::npos ? 0 : 1));
        std::string name = picker.pick_many(RANDOM_LOWER, old.substr(0, dot).size());
        if (dot != std::string_view::npos) {
            name += '.';
            name += picker.pick_many(RANDOM_LOWER, old.size() - dot - 1);
        }
        return name;
    }
    const std::size_t units = std::max<std::size_t>(1, utf16_units(old));
    Picker picker(random, units);
    if (units == 1) {
        return std::string(1, picker.pick(RANDOM_LOWER));
    }
    // An upper-case letter followed by a lower-case one makes one_case false and so forces a
    // long-name entry. "my file" has 7 units; seven lower-case characters would fit a short entry
    // alone and take fewer entries than the old name did.
    std::string name(1, picker.pick(UPPER));
    name += static_cast<char>(picker.pick(UPPER) - 'A' + 'a');
    // Cannot wrap below zero, as units is at least 2 here.
    name += picker.pick_many(RANDOM_LOWER, units - 2);
    return name;
}

std::string Shredder::rename_random(const std::string& path) const {
    const SplitPath split = split_path(path);
    std::optional<std::system_error> exists_error;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        std::string name;
        if (attempt <= NAME_LIKE_ATTEMPTS) {
            name = random_name_like(split.name, random_);
        } else {
            std::array<std::byte, HEX_NAME_BYTES> bytes{};
            if (random_(bytes) != bytes.size()) {
                throw std::system_error(std::make_error_code(std::errc::io_error),
                                        "the random source returned too few bytes");
            }
            constexpr std::string_view HEX = "0123456789abcdef";
            for (std::byte b : bytes) {
                name += HEX[static_cast<unsigned>(b) >> 4];
                name += HEX[static_cast<unsigned>(b) & 0xF];
            }
        }
        // Names of three or four characters can come out as "con" or "com1"; the draw uses up one
        // attempt.
        if (is_reserved_device_name(name)) {
            continue;
        }
        std::string candidate = join_path(split.folder, name);
        if (!read_facts(files_, candidate).not_found) {
            continue; // it exists, or cannot be shown not to
        }
        try {
            // Another program may create the name after the check above. The rename then fails
            // with file_exists instead of replacing that file, and the next attempt draws a new
            // name; other errors end the loop at once.
            files_.rename_no_replace(path, candidate);
            return candidate;
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists) {
                throw;
            }
            exists_error = error;
        }
    }
    // A real collision reported by the system is preferred; the error below is for when no attempt
    // got as far as a rename.
    if (exists_error) {
        throw *exists_error;
    }
    throw std::system_error(1, shred_category());
}

} // namespace quillmere
