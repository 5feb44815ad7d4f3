// Entry references: "mft:{record}:{sequence}". The pair names one deleted file, because NTFS raises a
// record's sequence number each time it frees the record.
#include <charconv>

#include "quillmere/ntfs/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::size_t MIN_PARTS = 2;
constexpr std::size_t MAX_PARTS = 3;

std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const auto colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) {
            return parts;
        }
        text.remove_prefix(colon + 1);
    }
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (!all_digits(text)) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string make_ref(std::uint64_t record_number, std::uint64_t sequence) {
    return std::string(REF_PREFIX) + ":" + std::to_string(record_number) + ":" + std::to_string(sequence);
}

EntryRef split_ref(std::string_view ref) {
    const auto refuse = [ref]() {
        return NtfsError("not an NTFS entry reference: '" + std::string(ref) + "'");
    };
    const auto parts = split_colons(trim(ref));
    if (parts.size() < MIN_PARTS || parts.size() > MAX_PARTS || parts[0] != REF_PREFIX) {
        throw refuse();
    }
    EntryRef parsed;
    const auto record = decimal(parts[1]);
    if (!record) {
        throw refuse();
    }
    parsed.record = *record;
    if (parts.size() == MAX_PARTS) {
        parsed.sequence = decimal(parts[2]);
        if (!parsed.sequence) {
            throw refuse();
        }
    }
    return parsed;
}

} // namespace quillmere::ntfs
