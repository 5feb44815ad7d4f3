// GIF: the header and screen descriptor, then blocks up to the trailer: extensions (sub-blocks) and images
// (descriptor, colour table, LZW data in sub-blocks). Each image's LZW data is decoded, which checks it:
// every code must be one the table holds, and the data must give exactly the image's pixel count before its
// end code. A GIF carries no name-worthy metadata.
#include <array>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep {

namespace {

constexpr std::string_view SIGNATURE_87 = "GIF87a";
constexpr std::string_view SIGNATURE_89 = "GIF89a";
constexpr std::uint64_t SCREEN_FLAGS_AT = 10;
constexpr std::uint64_t BLOCKS_AT = 13;
constexpr std::uint8_t IMAGE = 0x2C;
constexpr std::uint8_t EXTENSION = 0x21;
constexpr std::uint8_t TRAILER = 0x3B;
constexpr std::uint8_t TABLE_PRESENT = 0x80;
constexpr std::uint8_t TABLE_SIZE_MASK = 0x07;
constexpr std::uint64_t COLOUR_BYTES = 3;
constexpr std::uint64_t IMAGE_DESCRIPTOR = 9;
constexpr std::uint64_t IMAGE_FLAGS_AT = 8;
constexpr std::uint8_t MIN_CODE_SIZE_MAX = 11;
constexpr std::uint32_t MAX_CODES = 4096;
constexpr std::uint8_t MAX_CODE_BITS = 12;

// The LZW decoder's state, fed one sub-block byte at a time: it tracks only the length of each table entry,
// which is all that counting pixels needs.
class LzwCounter {
public:
    LzwCounter(std::uint8_t min_size, std::uint64_t pixels)
        : clear_(1U << min_size), end_(clear_ + 1), min_bits_(static_cast<std::uint8_t>(min_size + 1)),
          pixels_(pixels) {
        reset();
    }

    // False as soon as the data is not valid.
    bool feed(std::uint8_t byte) {
        buffer_ |= std::uint32_t{byte} << held_;
        held_ += 8;
        while (!ended_ && held_ >= bits_) {
            const std::uint32_t code = buffer_ & ((1U << bits_) - 1);
            buffer_ >>= bits_;
            held_ -= bits_;
            if (!take(code)) {
                return false;
            }
        }
        return true;
    }

    // The data ended with exactly the image's pixels (the end code may be left out, as some encoders do).
    [[nodiscard]] bool complete() const { return decoded_ == pixels_; }

private:
    void reset() {
        next_ = end_ + 1;
        bits_ = min_bits_;
        previous_ = std::nullopt;
    }

    bool take(std::uint32_t code) {
        if (code == clear_) {
            reset();
            return true;
        }
        if (code == end_) {
            ended_ = true;
            return decoded_ == pixels_;
        }
        std::uint32_t length = 0;
        if (code < clear_) {
            length = 1;
        } else if (code < next_ && previous_) {
            length = lengths_[code];
        } else if (code == next_ && previous_) {
            length = lengths_[*previous_] + 1; // the code being defined
        } else {
            return false;
        }
        decoded_ += length;
        if (decoded_ > pixels_) {
            return false;
        }
        if (previous_ && next_ < MAX_CODES) {
            lengths_[next_] = lengths_[*previous_] + 1;
            ++next_;
            if (next_ == (1U << bits_) && bits_ < MAX_CODE_BITS) {
                ++bits_;
            }
        }
        if (code < clear_) {
            lengths_[code] = 1;
        }
        previous_ = code;
        return true;
    }

    std::uint32_t clear_;
    std::uint32_t end_;
    std::uint8_t min_bits_;
    std::uint64_t pixels_;
    std::array<std::uint32_t, MAX_CODES> lengths_{};
    std::uint32_t next_ = 0;
    std::uint8_t bits_ = 0;
    std::optional<std::uint32_t> previous_;
    std::uint32_t buffer_ = 0;
    std::uint8_t held_ = 0;
    std::uint64_t decoded_ = 0;
    bool ended_ = false;
};

// Sub-blocks from `at` to their zero terminator, each byte handed to `feed`: the offset after them, or
// absent with `broke_at` set to the byte where they stopped checking.
template <typename Feed>
std::optional<std::uint64_t> sub_blocks(CarveReader& reader, std::uint64_t at, std::uint64_t& broke_at,
                                        Feed feed) {
    while (true) {
        broke_at = at;
        const auto length = reader.byte(at);
        if (!length) {
            return std::nullopt;
        }
        ++at;
        if (*length == 0) {
            return at;
        }
        for (std::uint8_t i = 0; i < *length; ++i) {
            broke_at = at + i;
            const auto value = reader.byte(at + i);
            if (!value || !feed(*value)) {
                return std::nullopt;
            }
        }
        at += *length;
    }
}

std::uint64_t colour_table(std::uint8_t flags) {
    return (flags & TABLE_PRESENT) != 0 ? COLOUR_BYTES << ((flags & TABLE_SIZE_MASK) + 1U) : 0;
}

// Where a block ended, or where it broke and whether its header checked before that.
struct BlockEnd {
    std::optional<std::uint64_t> end;
    std::uint64_t broke_at = 0;
    bool header_checked = false;
};

// The image whose descriptor is at `at`, its data decoded.
BlockEnd image(CarveReader& reader, std::uint64_t at) {
    BlockEnd result{.end = std::nullopt, .broke_at = at, .header_checked = false};
    const auto width = reader.le16(at + 5);
    const auto height = reader.le16(at + 7);
    const auto flags = reader.byte(at + IMAGE_FLAGS_AT + 1);
    if (!width || !height || !flags || *width == 0 || *height == 0) {
        return result;
    }
    const std::uint64_t data = at + 1 + IMAGE_DESCRIPTOR + colour_table(*flags);
    const auto min_size = reader.byte(data);
    if (!min_size || *min_size < 2 || *min_size > MIN_CODE_SIZE_MAX) {
        return result;
    }
    result.header_checked = true;
    LzwCounter counter(*min_size, std::uint64_t{*width} * *height);
    result.end = sub_blocks(reader, data + 1, result.broke_at,
                            [&counter](std::uint8_t value) { return counter.feed(value); });
    if (result.end && !counter.complete()) {
        result.broke_at = *result.end;
        result.end = std::nullopt;
    }
    return result;
}

class GifCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "gif"; }
    [[nodiscard]] std::string_view extension() const override { return "gif"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        return bytes_equal(head, 0, SIGNATURE_89) || bytes_equal(head, 0, SIGNATURE_87);
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        const auto flags = reader.byte(SCREEN_FLAGS_AT);
        if (!flags) {
            return std::nullopt;
        }
        std::uint64_t at = BLOCKS_AT + colour_table(*flags);
        bool pictured = false;
        while (true) {
            const auto block = reader.byte(at);
            if (block == TRAILER && pictured) {
                return carved_whole(at + 1);
            }
            BlockEnd next{.end = std::nullopt, .broke_at = at, .header_checked = false};
            if (block == IMAGE) {
                next = image(reader, at);
                pictured = pictured || next.header_checked;
            } else if (block == EXTENSION) {
                next.end = sub_blocks(reader, at + 2, next.broke_at, [](std::uint8_t) { return true; });
            }
            if (next.end) {
                at = *next.end;
                continue;
            }
            if (!pictured) {
                return std::nullopt; // no image header checked: nothing says it is a GIF
            }
            return carved_broken(next.broke_at, next.header_checked ? "an image's data does not decode"
                                                                    : "a block does not check");
        }
    }
};

} // namespace

const Carver& gif_carver() {
    static const GifCarver carver;
    return carver;
}

} // namespace quillmere::deep
