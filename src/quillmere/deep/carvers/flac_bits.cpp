// A FLAC frame's subframes walked bit by bit without decoding a sample: each subframe's type says how its
// bits are laid out (a constant, verbatim samples, or warm-up samples and Rice-coded residuals), which is
// all it takes to find where the frame's CRC lies.
#include "quillmere/deep/carvers/flac_bits.hpp"

#include <bit>

namespace quillmere::deep::flac {

namespace {

// Finds where a frame's audio ends by reading the few fields that fix each subframe's length and
// skipping the rest. walk_subframes takes the channels in order, walk_subframe picks the layout
// from the type, and walk_residual passes the coded residuals. They share one BitReader whose
// position moves with each read, so fields must be read in stream order, and a false result leaves
// it partway. After a true result it stands on a byte boundary, where byte_offset() gives the
// place of the CRC-16.
constexpr unsigned CACHE_BITS = 64;
constexpr unsigned BYTE_BITS = 8;
constexpr unsigned MAX_READ_BITS = 32;
constexpr std::uint32_t TYPE_CONSTANT = 0;
constexpr std::uint32_t TYPE_VERBATIM = 1;
constexpr std::uint32_t TYPE_FIXED_FIRST = 8;
constexpr std::uint32_t TYPE_FIXED_LAST = 12;
constexpr std::uint32_t TYPE_LPC_FIRST = 32;
constexpr unsigned TYPE_BITS = 6;
constexpr unsigned LPC_PRECISION_BITS = 4;
constexpr unsigned LPC_SHIFT_BITS = 5;
constexpr std::uint32_t LPC_PRECISION_INVALID = 15;
constexpr unsigned RESIDUAL_METHOD_BITS = 2;
constexpr unsigned PARTITION_ORDER_BITS = 4;
constexpr unsigned RICE_PARAMETER_BITS = 4;
constexpr unsigned RICE2_PARAMETER_BITS = 5;
constexpr unsigned ESCAPE_BITS = 5;
constexpr unsigned LEFT_SIDE = 8;
constexpr unsigned RIGHT_SIDE = 9;
constexpr unsigned MID_SIDE = 10;

// A sample of `width` bits (up to 33, a side channel's) passed.
bool skip_samples(BitReader& bits, std::uint64_t count, unsigned width) {
    return bits.skip(count * width);
}

// Each partition has its own Rice parameter. With block size 4096, partition order 3 and predictor
// order 2 there are 8 partitions of 512, and the first holds 510 residuals because the warm-up
// samples take 2 places.
bool walk_residual(BitReader& bits, std::uint32_t block_size, std::uint32_t order) {
    const auto method = bits.bits(RESIDUAL_METHOD_BITS);
    const auto partition_order = bits.bits(PARTITION_ORDER_BITS);
    if (!method || *method > 1 || !partition_order) {
        return false;
    }
    const unsigned parameter_bits = *method == 0 ? RICE_PARAMETER_BITS : RICE2_PARAMETER_BITS;
    // A parameter of all ones (15 in 4 bits, 31 in 5) is an escape: raw residuals of a stated
    // width follow instead of Rice codes.
    const std::uint32_t escape = (1U << parameter_bits) - 1;
    const std::uint32_t partitions = 1U << *partition_order;
    const std::uint32_t per_partition = block_size >> *partition_order;
    // The block must split evenly, and the first partition must have room for the warm-up samples,
    // or the subtraction below would wrap.
    if ((block_size & (partitions - 1)) != 0 || per_partition < order) {
        return false;
    }
    for (std::uint32_t partition = 0; partition < partitions; ++partition) {
        const std::uint32_t samples = partition == 0 ? per_partition - order : per_partition;
        const auto parameter = bits.bits(parameter_bits);
        if (!parameter) {
            return false;
        }
        if (*parameter == escape) {
            const auto width = bits.bits(ESCAPE_BITS);
            if (!width || !skip_samples(bits, samples, *width)) {
                return false;
            }
            continue;
        }
        for (std::uint32_t sample = 0; sample < samples; ++sample) {
            // A Rice code is a unary quotient followed by `parameter` low bits.
            if (!bits.unary() || !bits.skip(*parameter)) {
                return false;
            }
        }
    }
    return true;
}

bool walk_subframe(BitReader& bits, std::uint32_t block_size, unsigned width) {
    const auto padding = bits.bits(1);
    const auto type = bits.bits(TYPE_BITS);
    const auto wasted_flag = bits.bits(1);
    // An absent padding bit also compares unequal to 0, so a failed read is refused here too.
    if (padding != 0U || !type || !wasted_flag) {
        return false;
    }
    // The count of wasted bits is stored less one, in unary, and at least one bit must remain: 001
    // in a 16-bit subframe means 3 wasted, leaving 13.
    if (*wasted_flag == 1) {
        const auto wasted = bits.unary();
        if (!wasted || *wasted + 1 >= width) {
            return false;
        }
        width -= static_cast<unsigned>(*wasted) + 1;
    }
    if (*type == TYPE_CONSTANT) {
        return skip_samples(bits, 1, width);
    }
    if (*type == TYPE_VERBATIM) {
        return skip_samples(bits, block_size, width);
    }
    if (*type >= TYPE_FIXED_FIRST && *type <= TYPE_FIXED_LAST) {
        const std::uint32_t order = *type - TYPE_FIXED_FIRST;
        return order <= block_size && skip_samples(bits, order, width) &&
               walk_residual(bits, block_size, order);
    }
    // Types 32 to 63 stand for orders 1 to 32. The coefficients' precision is also stored less
    // one.
    if (*type >= TYPE_LPC_FIRST) {
        const std::uint32_t order = *type - TYPE_LPC_FIRST + 1;
        if (order > block_size || !skip_samples(bits, order, width)) {
            return false;
        }
        const auto precision = bits.bits(LPC_PRECISION_BITS);
        if (!precision || *precision == LPC_PRECISION_INVALID || !bits.skip(LPC_SHIFT_BITS) ||
            !skip_samples(bits, order, *precision + 1)) {
            return false;
        }
        return walk_residual(bits, block_size, order);
    }
    return false; // a reserved type
}

// A side channel holds the difference of two channels, which needs one bit more than either: 17
// for 16-bit audio.
bool is_side(unsigned assignment, unsigned channel) {
    return (assignment == LEFT_SIDE && channel == 1) || (assignment == RIGHT_SIDE && channel == 0) ||
           (assignment == MID_SIDE && channel == 1);
}

} // namespace

BitReader::BitReader(CarveReader& reader, std::uint64_t at, std::uint64_t limit)
    : reader_(reader), next_byte_(at), limit_(limit) {}

bool BitReader::load(unsigned wanted) {
    while (!failed_ && count_ < wanted) {
        const auto value = next_byte_ < limit_ ? reader_.byte(next_byte_) : std::nullopt;
        if (!value) {
            failed_ = true;
            break;
        }
        // Callers want at most 32 bits, so count_ is at most 31 here and the shift stays in range.
        // Bits below the loaded ones stay 0, which unary relies on.
        cache_ |= std::uint64_t{*value} << (CACHE_BITS - BYTE_BITS - count_);
        count_ += BYTE_BITS;
        ++next_byte_;
    }
    return count_ >= wanted;
}

void BitReader::drop(unsigned count) {
    // Shifting a 64-bit value by 64 is undefined, so emptying a full cache is its own case.
    cache_ = count >= CACHE_BITS ? 0 : cache_ << count;
    count_ -= count;
}

std::optional<std::uint32_t> BitReader::bits(unsigned count) {
    if (count == 0) {
        return 0;
    }
    if (count > MAX_READ_BITS || !load(count)) {
        return std::nullopt;
    }
    const auto value = static_cast<std::uint32_t>(cache_ >> (CACHE_BITS - count));
    drop(count);
    return value;
}

bool BitReader::skip(std::uint64_t count) {
    while (count > 0) {
        const auto step = static_cast<unsigned>(std::min<std::uint64_t>(count, MAX_READ_BITS));
        if (!bits(step)) {
            return false;
        }
        count -= step;
    }
    return true;
}

std::optional<std::uint64_t> BitReader::unary() {
    std::uint64_t zeros = 0;
    while (load(1)) {
        // A zero cache means that all loaded bits are 0, so they are counted and more are loaded:
        // bytes 0x00 0x20 give 8 + 2 = 10.
        if (cache_ == 0) {
            zeros += count_;
            drop(count_);
            continue;
        }
        const auto leading = static_cast<unsigned>(std::countl_zero(cache_));
        drop(leading + 1);
        return zeros + leading;
    }
    return std::nullopt;
}

bool BitReader::align_zero() {
    // Whole bytes are loaded, so the remainder is what is left of the current byte; when nothing
    // is left, bits(0) gives 0 and this is true.
    const auto value = bits(count_ % BYTE_BITS);
    return value == 0U;
}

bool walk_subframes(BitReader& bits, const FrameShape& shape) {
    for (unsigned channel = 0; channel < shape.channels; ++channel) {
        const unsigned width = shape.bits_per_sample + (is_side(shape.channel_assignment, channel) ? 1 : 0);
        if (!walk_subframe(bits, shape.block_size, width)) {
            return false;
        }
    }
    return bits.align_zero();
}

} // namespace quillmere::deep::flac
