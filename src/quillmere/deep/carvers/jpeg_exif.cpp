// The name-worthy fields of a photo's EXIF block: the time it was taken and the camera's model. The block
// is a small TIFF structure of its own, in either byte order; every offset in it is checked against it.
#include "quillmere/deep/carvers/jpeg.hpp"

namespace quillmere::deep::jpeg {

namespace {

constexpr std::string_view LITTLE_ENDIAN_MARK = "II";
constexpr std::string_view BIG_ENDIAN_MARK = "MM";
constexpr std::uint32_t TIFF_MAGIC = 42;
constexpr std::size_t MAGIC_AT = 2;
constexpr std::size_t FIRST_IFD_AT = 4;
constexpr std::size_t ENTRY_BYTES = 12;
constexpr std::size_t COUNT_BYTES = 2;
constexpr std::size_t MAX_ENTRIES = 512;
constexpr std::size_t INLINE_BYTES = 4;
constexpr std::uint16_t TYPE_ASCII = 2;
constexpr std::uint16_t TAG_MODEL = 0x0110;
constexpr std::uint16_t TAG_DATE_TIME = 0x0132;
constexpr std::uint16_t TAG_EXIF_IFD = 0x8769;
constexpr std::uint16_t TAG_TAKEN = 0x9003;

class Tiff {
public:
    explicit Tiff(ByteView bytes) : bytes_(bytes), big_(bytes_equal(bytes, 0, BIG_ENDIAN_MARK)) {}

    [[nodiscard]] bool valid() const {
        return (big_ || bytes_equal(bytes_, 0, LITTLE_ENDIAN_MARK)) && number(MAGIC_AT, 2) == TIFF_MAGIC;
    }
    // The unsigned value of `width` bytes at `at` in the block's byte order; 0 outside it.
    [[nodiscard]] std::uint32_t number(std::size_t at, std::size_t width) const {
        if (!fits(bytes_, at, width)) {
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t index = big_ ? i : width - 1 - i;
            value = (value << 8U) | std::to_integer<std::uint32_t>(bytes_[at + index]);
        }
        return value;
    }
    // The text of an ASCII entry at `entry`, up to its first NUL.
    [[nodiscard]] std::string text(std::size_t entry) const {
        if (number(entry + 2, 2) != TYPE_ASCII) {
            return {};
        }
        const std::uint32_t count = number(entry + 4, 4);
        const std::size_t at = count <= INLINE_BYTES ? entry + 8 : number(entry + 8, 4);
        if (!fits(bytes_, at, count)) {
            return {};
        }
        std::string out;
        for (std::size_t i = 0; i < count && bytes_[at + i] != std::byte{0}; ++i) {
            out.push_back(static_cast<char>(bytes_[at + i]));
        }
        return out;
    }
    // Calls `visit(tag, entry offset)` for each entry of the directory at `at`.
    template <typename Visit> void each_entry(std::size_t at, Visit visit) const {
        const std::size_t count = std::min<std::size_t>(number(at, COUNT_BYTES), MAX_ENTRIES);
        for (std::size_t index = 0; index < count; ++index) {
            const std::size_t entry = at + COUNT_BYTES + index * ENTRY_BYTES;
            if (!fits(bytes_, entry, ENTRY_BYTES)) {
                return;
            }
            visit(static_cast<std::uint16_t>(number(entry, 2)), entry);
        }
    }

private:
    ByteView bytes_;
    bool big_;
};

} // namespace

ExifNames read_exif(ByteView tiff_bytes) {
    const Tiff tiff(tiff_bytes);
    if (!tiff.valid()) {
        return {};
    }
    std::string model;
    std::string stamp;
    std::string taken;
    std::uint32_t exif_at = 0;
    tiff.each_entry(tiff.number(FIRST_IFD_AT, 4), [&](std::uint16_t tag, std::size_t entry) {
        if (tag == TAG_MODEL) {
            model = name_worthy(tiff.text(entry));
        } else if (tag == TAG_DATE_TIME) {
            stamp = tiff.text(entry);
        } else if (tag == TAG_EXIF_IFD) {
            exif_at = tiff.number(entry + 8, 4);
        }
    });
    if (exif_at != 0) {
        tiff.each_entry(exif_at, [&](std::uint16_t tag, std::size_t entry) {
            if (tag == TAG_TAKEN) {
                taken = tiff.text(entry);
            }
        });
    }
    ExifNames names;
    const std::optional<Stamp> when = read_stamp(taken.empty() ? stamp : taken);
    if (when) {
        names.taken = when->when;
        names.title = when->text;
    }
    if (!model.empty()) {
        names.title += (names.title.empty() ? "" : " ") + model;
    }
    return names;
}

} // namespace quillmere::deep::jpeg
