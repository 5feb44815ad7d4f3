// Entry references: "exfat:{primary offset}:{stream offset}:{first cluster}:{size}", the text by which a
// deleted set is found again after the scan.
#include "quillmere/exfat/internal.hpp"
#include "quillmere/text.hpp"

namespace quillmere::exfat {

namespace {

constexpr std::size_t REF_FIELDS = 5;

} // namespace

std::string make_ref(const EntrySet& set) {
    return std::string(REF_PREFIX) + ":" + std::to_string(set.primary_offset) + ":" +
           std::to_string(set.stream_offset) + ":" + std::to_string(set.first_cluster) + ":" +
           std::to_string(set.size);
}

EntryRef parse_ref(std::string_view ref) {
    const auto refused = [ref] {
        return ExfatError("Not an exFAT entry reference: '" + std::string(ref) + "'");
    };
    const auto fields = split_at(ref, ':');
    if (fields.size() != REF_FIELDS || fields[0] != REF_PREFIX) {
        throw refused();
    }
    std::uint64_t numbers[REF_FIELDS - 1] = {};
    for (std::size_t i = 1; i < REF_FIELDS; ++i) {
        const auto value = parse_decimal(fields[i]);
        if (!value) {
            throw refused();
        }
        numbers[i - 1] = *value;
    }
    return EntryRef{numbers[0], numbers[1], numbers[2], numbers[3]};
}

} // namespace quillmere::exfat
