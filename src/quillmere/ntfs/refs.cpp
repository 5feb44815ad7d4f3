// Entry references: "mft:{record}:{sequence}", and "mft:{record}:{sequence}:{stream}" for a named stream.
// The pair names one deleted file, because NTFS raises a record's sequence number each time it frees the
// record. The stream is all the rest, as it stands: Windows allows no colon or line break in a stream
// name, but a damaged volume can hold them, and its entry must still read back.
#include <algorithm>
#include <array>
#include <charconv>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t MIN_PARTS = 2;
constexpr std::size_t SEQUENCE_PARTS = 3;
constexpr std::size_t DIGITS_64 = 20; // the most decimal digits of a 64-bit number

// Where the `n`th colon of `text` is, or npos when it has fewer.
std::size_t nth_colon(std::string_view text, std::size_t n) {
    std::size_t from = 0;
    for (std::size_t seen = 1;; ++seen) {
        const std::size_t at = text.find(':', from);
        if (at == std::string_view::npos || seen == n) {
            return at;
        }
        from = at + 1;
    }
}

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
    // A stream name is taken as it stands, blanks included: it is the key the scan made.
    const std::size_t stream_colon = nth_colon(ref, SEQUENCE_PARTS);
    const auto parts = split_at(trim(ref.substr(0, stream_colon)), ':');
    if (parts.size() < MIN_PARTS || parts[0] != REF_PREFIX) {
        throw refuse();
    }
    EntryRef parsed;
    const auto record = parse_decimal(parts[1]);
    if (!record) {
        throw refuse();
    }
    parsed.record = *record;
    if (parts.size() == SEQUENCE_PARTS) {
        parsed.sequence = parse_decimal(parts[2]);
        if (!parsed.sequence) {
            throw refuse();
        }
    }
    if (stream_colon != std::string_view::npos) {
        const std::string_view stream = ref.substr(stream_colon + 1);
        if (stream.empty()) {
            throw refuse();
        }
        parsed.stream = std::string(stream);
    }
    return parsed;
}

} // namespace quillmere::ntfs
