// The carvers' view of the volume: a window of the bytes after a candidate start, refilled as the walk
// moves on, so that a walk reads each byte of its file about once, in order, in large reads.
#include <algorithm>
#include <array>
#include <system_error>

#include "quillmere/deep/carve.hpp"
#include "quillmere/text.hpp"

namespace quillmere::deep {

namespace {

// The window grows from a cluster's worth to its full size: most candidate starts are dropped within
// their first bytes, and reading a large window for each of them would cost more than the pass itself.
constexpr std::size_t FIRST_WINDOW_BYTES = std::size_t{1} << 12;
constexpr std::size_t WINDOW_BYTES = std::size_t{1} << 18;
constexpr std::uint32_t CRC32_POLYNOMIAL = 0xEDB88320U;
constexpr std::size_t BYTE_VALUES = 256;

std::array<std::uint32_t, BYTE_VALUES> make_crc_table() {
    std::array<std::uint32_t, BYTE_VALUES> table{};
    for (std::uint32_t value = 0; value < BYTE_VALUES; ++value) {
        std::uint32_t crc = value;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1U) != 0 ? (crc >> 1U) ^ CRC32_POLYNOMIAL : crc >> 1U;
        }
        table[value] = crc;
    }
    return table;
}

// The file's bytes that the source holds: up to its end for a file in one piece; for one in two, the
// first piece (as far as the source goes) and the second up to the source's end.
std::uint64_t bytes_on(const BlockSource& source, const CarvedPlace& place) {
    const std::uint64_t size = source.size();
    if (place.start >= size) {
        return 0;
    }
    const std::uint64_t from_start = size - place.start;
    if (!place.joined() || place.second_at >= from_start) {
        return from_start;
    }
    const auto second = checked_add(place.start + place.second_at, place.gap);
    return second && *second < size ? place.second_at + (size - *second) : place.second_at;
}

} // namespace

CarveReader::CarveReader(BlockSource& source, std::uint64_t start, std::uint64_t limit)
    : CarveReader(source, CarvedPlace{.start = start, .second_at = 0, .gap = 0}, limit) {}

CarveReader::CarveReader(BlockSource& source, CarvedPlace place, std::uint64_t limit)
    : source_(source), place_(place), limit_(std::min({limit, MAX_CARVED_BYTES, bytes_on(source, place)})) {}

CarveReader CarveReader::joined(std::uint64_t second_at, std::uint64_t gap) const {
    const CarvedPlace place{.start = place_.start, .second_at = second_at, .gap = gap};
    return CarveReader(source_, place, MAX_CARVED_BYTES);
}

bool CarveReader::holds(std::uint64_t at, std::uint64_t length) const {
    return at <= limit_ && length <= limit_ - at;
}

bool CarveReader::fill(std::uint64_t at) {
    const std::size_t wanted = std::clamp(window_.size() * 2, FIRST_WINDOW_BYTES, WINDOW_BYTES);
    std::uint64_t length = std::min<std::uint64_t>(wanted, limit_ - at);
    if (place_.joined() && at < place_.second_at) {
        length = std::min(length, place_.second_at - at); // a window never spans the two pieces
    }
    window_.resize(static_cast<std::size_t>(length));
    try {
        source_.read_into(place_.volume_offset(at), window_);
    } catch (const std::system_error&) {
        window_.clear(); // an unreadable stretch ends the walk like the end of the volume
        limit_ = at;
        return false;
    }
    window_at_ = at;
    return true;
}

bool CarveReader::read(std::uint64_t at, std::span<std::byte> out) {
    if (!holds(at, out.size())) {
        return false;
    }
    std::size_t done = 0;
    while (done < out.size()) {
        const std::uint64_t here = at + done;
        if (here < window_at_ || here >= window_at_ + window_.size()) {
            if (!fill(here)) {
                return false;
            }
        }
        const auto from = static_cast<std::size_t>(here - window_at_);
        const std::size_t count = std::min(out.size() - done, window_.size() - from);
        std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(from), count,
                    out.begin() + static_cast<std::ptrdiff_t>(done));
        done += count;
    }
    return true;
}

std::optional<std::uint8_t> CarveReader::byte(std::uint64_t at) {
    if (at >= window_at_ && at < window_at_ + window_.size()) {
        return std::to_integer<std::uint8_t>(window_[static_cast<std::size_t>(at - window_at_)]);
    }
    std::array<std::byte, 1> one{};
    if (!read(at, one)) {
        return std::nullopt;
    }
    return std::to_integer<std::uint8_t>(one[0]);
}

ByteView CarveReader::view(std::uint64_t at) {
    const bool held = at >= window_at_ && at < window_at_ + window_.size();
    if (!held && (at >= limit_ || !fill(at))) {
        return {};
    }
    return ByteView(window_).subspan(static_cast<std::size_t>(at - window_at_));
}

std::optional<std::uint16_t> CarveReader::be16(std::uint64_t at) {
    std::array<std::byte, 2> raw{};
    if (!read(at, raw)) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>((std::to_integer<unsigned>(raw[0]) << 8U) |
                                      std::to_integer<unsigned>(raw[1]));
}

std::optional<std::uint32_t> CarveReader::be32(std::uint64_t at) {
    const auto high = be16(at);
    const auto low = be16(at + 2);
    if (!high || !low) {
        return std::nullopt;
    }
    return (std::uint32_t{*high} << 16U) | *low;
}

std::optional<std::uint16_t> CarveReader::le16(std::uint64_t at) {
    std::array<std::byte, 2> raw{};
    if (!read(at, raw)) {
        return std::nullopt;
    }
    return u16(raw, 0);
}

std::optional<std::uint32_t> CarveReader::le32(std::uint64_t at) {
    std::array<std::byte, 4> raw{};
    if (!read(at, raw)) {
        return std::nullopt;
    }
    return u32(raw, 0);
}

std::vector<std::byte> CarveReader::bytes(std::uint64_t at, std::size_t length) {
    if (at >= limit_) {
        return {};
    }
    std::vector<std::byte> out(static_cast<std::size_t>(std::min<std::uint64_t>(length, limit_ - at)));
    if (!read(at, out)) {
        return {};
    }
    return out;
}

Carved carved_whole(std::uint64_t length) {
    return Carved{.length = length,
                  .status = EntryStatus::intact,
                  .note = {},
                  .title = {},
                  .modified = {},
                  .kind = {},
                  .extension = {}};
}

Carved carved_broken(std::uint64_t at, std::string_view why) {
    return Carved{.length = at,
                  .status = EntryStatus::partly_overwritten,
                  .note = "its structure breaks at byte " + group_digits(at) + ": " + std::string(why),
                  .title = {},
                  .modified = {},
                  .kind = {},
                  .extension = {}};
}

Carved carved_unchecked(std::uint64_t length, std::string_view why) {
    return Carved{.length = length,
                  .status = EntryStatus::unknown,
                  .note = std::string(why),
                  .title = {},
                  .modified = {},
                  .kind = {},
                  .extension = {}};
}

std::uint32_t crc32_update(std::uint32_t state, ByteView data) {
    static const std::array<std::uint32_t, BYTE_VALUES> TABLE = make_crc_table();
    for (const std::byte value : data) {
        state = TABLE[(state ^ std::to_integer<std::uint32_t>(value)) & 0xFFU] ^ (state >> 8U);
    }
    return state;
}

} // namespace quillmere::deep
