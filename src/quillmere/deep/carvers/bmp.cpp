// BMP: the file header states the file's length and where its pixels begin, the info header their size.
// Those must agree with each other (the pixels of an uncompressed bitmap fill exactly the rows its width,
// height and depth call for), which finds the end; but nothing in the format checks the pixels themselves,
// so a BMP is never more than "unknown": a cut-short one followed by other bytes looks the same.
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view SIGNATURE = "BM";
constexpr std::size_t FILE_SIZE_AT = 2;
constexpr std::size_t RESERVED_AT = 6;
constexpr std::size_t PIXELS_AT = 10;
constexpr std::size_t INFO_AT = 14;
constexpr std::size_t WIDTH_AT = 18;
constexpr std::size_t HEIGHT_AT = 22;
constexpr std::size_t PLANES_AT = 26;
constexpr std::size_t DEPTH_AT = 28;
constexpr std::size_t COMPRESSION_AT = 30;
constexpr std::size_t HEADERS = 54;
constexpr std::array<std::uint32_t, 5> INFO_SIZES{40, 52, 56, 108, 124};
constexpr std::array<std::uint16_t, 6> DEPTHS{1, 4, 8, 16, 24, 32};
constexpr std::uint32_t UNCOMPRESSED = 0;
constexpr std::uint32_t BIT_FIELDS = 3;
constexpr std::uint32_t MAX_COMPRESSION = 6;
constexpr std::uint64_t ROW_ALIGN_BITS = 32;
constexpr std::uint64_t FOUR = 4;

constexpr std::string_view NOTHING_TO_CHECK = "a BMP carries nothing to check its pixels against";

// The bytes an uncompressed bitmap's rows take.
std::optional<std::uint64_t> pixel_bytes(std::int32_t width, std::int32_t height, std::uint16_t depth) {
    if (width <= 0 || height == 0) {
        return std::nullopt;
    }
    const std::uint64_t rows = height < 0
                                   ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{height})
                                   : static_cast<std::uint64_t>(height);
    const auto bits = checked_mul(static_cast<std::uint64_t>(width), depth);
    if (!bits) {
        return std::nullopt;
    }
    const std::uint64_t stride = (*bits + ROW_ALIGN_BITS - 1) / ROW_ALIGN_BITS * FOUR;
    return checked_mul(stride, rows);
}

class BmpCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "bmp"; }
    [[nodiscard]] std::string_view extension() const override { return "bmp"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        if (!bytes_equal(head, 0, SIGNATURE) || !fits(head, PLANES_AT, 2)) {
            return false;
        }
        return u32(head, RESERVED_AT) == 0 &&
               std::ranges::find(INFO_SIZES, u32(head, INFO_AT)) != INFO_SIZES.end() &&
               u16(head, PLANES_AT) == 1;
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const std::vector<std::byte> header = reader.bytes(0, HEADERS);
        if (header.size() < HEADERS || !recognises(header)) {
            return std::nullopt;
        }
        const std::uint32_t length = u32(header, FILE_SIZE_AT);
        const std::uint32_t pixels_at = u32(header, PIXELS_AT);
        const std::uint16_t depth = u16(header, DEPTH_AT);
        const std::uint32_t compression = u32(header, COMPRESSION_AT);
        const auto width = static_cast<std::int32_t>(u32(header, WIDTH_AT));
        const auto height = static_cast<std::int32_t>(u32(header, HEIGHT_AT));
        if (std::ranges::find(DEPTHS, depth) == DEPTHS.end() || compression > MAX_COMPRESSION ||
            pixels_at < INFO_AT + u32(header, INFO_AT) || pixels_at > length) {
            return std::nullopt;
        }
        if (compression == UNCOMPRESSED || compression == BIT_FIELDS) {
            const auto rows = pixel_bytes(width, height, depth);
            if (!rows || pixels_at + *rows > length) {
                return std::nullopt; // the stated length cannot hold the rows it states
            }
        }
        if (!reader.holds(0, length)) {
            return carved_broken(reader.limit(), "the file runs past the end of the volume");
        }
        return carved_unchecked(length, NOTHING_TO_CHECK);
    }
};

} // namespace

const Carver& bmp_carver() {
    static const BmpCarver carver;
    return carver;
}

} // namespace quillmere::deep
