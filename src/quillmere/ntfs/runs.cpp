// Data runs: the compact list that maps a stream's clusters onto the volume. Each run is a header byte
// whose low nibble sizes the length field and whose high nibble sizes the offset field; the offset is
// signed and relative to the start of the previous run that has clusters.
#include <array>

#include "quillmere/ntfs/internal.hpp"

namespace quillmere::ntfs {

namespace {

constexpr std::uint8_t NIBBLE = 0x0F;
constexpr unsigned NIBBLE_BITS = 4;
constexpr std::size_t LIMBS = 3;
constexpr std::size_t LIMB_BYTES = 8;
constexpr unsigned LIMB_SIGN_BIT = 63;

// A two's-complement integer of 192 bits: wide enough for any sum of the at most 120-bit offsets that a
// run list can hold, so the running cluster number is exact however the offsets swing.
struct Wide {
    std::array<std::uint64_t, LIMBS> limb{};

    // The little-endian field of `width` bytes (up to 15), sign-extended when `is_signed`.
    static Wide from_field(ByteView field, bool is_signed) {
        const bool negative =
            is_signed && !field.empty() && (std::to_integer<unsigned>(field.back()) & 0x80U) != 0;
        Wide value;
        if (negative) {
            value.limb.fill(~std::uint64_t{0});
        }
        for (std::size_t i = 0; i < field.size(); ++i) {
            const std::size_t index = i / LIMB_BYTES;
            const unsigned shift = static_cast<unsigned>(i % LIMB_BYTES) * 8;
            value.limb[index] &= ~(std::uint64_t{0xFF} << shift);
            value.limb[index] |= std::to_integer<std::uint64_t>(field[i]) << shift;
        }
        return value;
    }

    void add(const Wide& other) {
        std::uint64_t carry = 0;
        for (std::size_t i = 0; i < LIMBS; ++i) {
            const std::uint64_t sum = limb[i] + other.limb[i];
            const std::uint64_t carried = sum + carry;
            carry = (sum < limb[i] ? 1 : 0) + (carried < sum ? 1 : 0);
            limb[i] = carried;
        }
    }

    [[nodiscard]] bool negative() const { return (limb[LIMBS - 1] >> LIMB_SIGN_BIT) != 0; }
    [[nodiscard]] bool is_zero() const { return limb[0] == 0 && limb[1] == 0 && limb[2] == 0; }
    // Only for values that are not negative.
    [[nodiscard]] bool fits_64() const { return limb[1] == 0 && limb[2] == 0; }
    [[nodiscard]] std::uint64_t low() const { return limb[0]; }
};

[[noreturn]] void malformed() {
    throw NtfsError("malformed data run list");
}

} // namespace

std::vector<DataRun> parse_data_runs(ByteView raw) {
    std::vector<DataRun> runs;
    Wide running;
    std::size_t position = 0;
    while (position < raw.size()) {
        const std::uint8_t header = u8(raw, position);
        if (header == 0) {
            break;
        }
        const std::size_t length_size = header & NIBBLE;
        const std::size_t offset_size = header >> NIBBLE_BITS;
        if (length_size == 0 || !fits(raw, position + 1, length_size + offset_size)) {
            malformed();
        }
        const Wide length = Wide::from_field(raw.subspan(position + 1, length_size), false);
        if (length.is_zero()) {
            throw NtfsError("malformed data run list (zero length run)");
        }
        const std::uint64_t length_64 = length.fits_64() ? length.low() : SATURATED;
        if (offset_size == 0) {
            runs.push_back(DataRun{std::nullopt, length_64});
        } else {
            running.add(Wide::from_field(raw.subspan(position + 1 + length_size, offset_size), true));
            if (running.negative()) {
                throw NtfsError("data run points before the start of the volume");
            }
            const std::uint64_t lcn = running.fits_64() ? running.low() : SATURATED;
            if (length.fits_64()) {
                runs.push_back(DataRun{lcn, length_64});
            } else {
                // 2^64 clusters or more: the part past the first 2^64 - 1 starts beyond any volume.
                runs.push_back(DataRun{lcn, SATURATED});
                runs.push_back(DataRun{SATURATED, SATURATED});
            }
        }
        position += 1 + length_size + offset_size;
    }
    return runs;
}

} // namespace quillmere::ntfs
