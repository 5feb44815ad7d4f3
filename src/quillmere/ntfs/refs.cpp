// Entry references: "mft:{record}:{sequence}", and "mft:{record}:{sequence}:{stream}" for a named stream.
// The pair names one deleted file, because NTFS raises a record's sequence number each time it frees the
// record; NTFS stream names cannot hold a colon.
#include <algorithm>
#include <array>
#include <charconv>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t MIN_PARTS = 2;
constexpr std::size_t SEQUENCE_PARTS = 3;
constexpr std::size_t MAX_PARTS = 4;
constexpr std::size_t DIGITS_64 = 20; // the most decimal digits of a 64-bit number

} // namespace

std::string make_ref(std::uint64_t record_number, std::uint64_t sequence) {
    // Made once per listed entry: written straight into one buffer. Each number has room for its
    // largest value, so every to_chars succeeds.
    std::array<char, REF_PREFIX.size() + 2 * (DIGITS_64 + 1)> text{};
    char* end = std::copy(REF_PREFIX.begin(), REF_PREFIX.end(), text.data());
    *end++ = ':';
    end = std::to_chars(end, end + DIGITS_64, record_number).ptr;
    *end++ = ':';
    end = std::to_chars(end, end + DIGITS_64, sequence).ptr;
    return {text.data(), end};
}

EntryRef split_ref(std::string_view ref) {
    const auto refuse = [ref]() {
        return NtfsError("not an NTFS entry reference: '" + std::string(ref) + "'");
    };
    const auto parts = split_at(trim(ref), ':');
    if (parts.size() < MIN_PARTS || parts.size() > MAX_PARTS || parts[0] != REF_PREFIX) {
        throw refuse();
    }
    EntryRef parsed;
    const auto record = parse_decimal(parts[1]);
    if (!record) {
        throw refuse();
    }
    parsed.record = *record;
    if (parts.size() >= SEQUENCE_PARTS) {
        parsed.sequence = parse_decimal(parts[2]);
        if (!parsed.sequence) {
            throw refuse();
        }
    }
    if (parts.size() == MAX_PARTS) {
        if (parts[3].empty()) {
            throw refuse();
        }
        parsed.stream = std::string(parts[3]);
    }
    return parsed;
}

} // namespace quillmere::ntfs
