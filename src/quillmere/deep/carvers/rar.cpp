// RAR (RAR5, and RAR 1.5 to 4.x): a marker, then blocks, each a header with its own CRC and an optional
// data area whose size the header gives, up to the end-of-archive block. Every header's CRC is checked
// (RAR5: a CRC-32 of the header; older: the low half of a CRC-32), every data area must lie inside the
// volume, and a stored file's data is checked against its CRC-32. A file packed by another method carries
// a CRC only of its unpacked data, so an archive holding one is "unknown".
#include "quillmere/deep/carvers/rar.hpp"

namespace quillmere::deep {

namespace {

class RarCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "rar"; }
    [[nodiscard]] std::string_view extension() const override { return "rar"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, rar::MARKER_5) || bytes_equal(head, 0, rar::MARKER_4);
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> head = reader.bytes(0, rar::MARKER_5.size());
        const bool rar5 = bytes_equal(head, 0, rar::MARKER_5);
        if (!rar5 && !bytes_equal(head, 0, rar::MARKER_4)) {
            return std::nullopt;
        }
        const rar::Walk walk = rar5 ? rar::walk_rar5(reader) : rar::walk_rar4(reader);
        const std::uint64_t marker = rar5 ? rar::MARKER_5.size() : rar::MARKER_4.size();
        if (walk.at <= marker) {
            return std::nullopt; // not one block after the marker checks
        }
        if (!walk.ended) {
            return carved_broken(walk.at, walk.why);
        }
        return walk.all_checked ? carved_whole(walk.at) : carved_unchecked(walk.at, rar::NOT_CHECKED);
    }
};

} // namespace

const Carver& rar_carver() {
    static const RarCarver carver;
    return carver;
}

} // namespace quillmere::deep
