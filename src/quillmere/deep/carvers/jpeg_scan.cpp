// The check of a JPEG scan's coded data: every block of every MCU is Huffman-decoded with the tables the
// file declared, restart markers must come in their order after each interval, and the data must end at a
// marker right after the image's last block. Bytes changed, cut off or spliced in nearly always break one
// of these; only bytes that change a coefficient's value bits and no code can pass, as no check the format
// carries could see them.
#include <algorithm>

#include "quillmere/deep/carvers/jpeg.hpp"

namespace quillmere::deep::jpeg {

namespace {

constexpr std::uint8_t MARKER = 0xFF;
constexpr std::uint8_t STUFFED = 0x00;
constexpr std::uint8_t FIRST_RESTART = 0xD0;
constexpr std::uint8_t LAST_RESTART = 0xD7;
constexpr std::uint32_t RESTART_CYCLE = 8;
constexpr std::size_t BLOCK_COEFFICIENTS = 64;
constexpr std::size_t ZERO_RUN_LENGTH = 16;
constexpr std::uint8_t RUN_SHIFT = 4;
constexpr std::uint8_t SIZE_MASK = 0x0F;
constexpr std::uint8_t ZERO_RUN_SYMBOL = 0xF0;
constexpr std::uint8_t BLOCK_SIDE = 8;
constexpr std::size_t COUNTS_BYTES = 16;
constexpr std::size_t TABLE_CLASS_SHIFT = 4;
constexpr std::uint8_t TABLE_ID_MASK = 0x0F;
constexpr std::uint32_t MAX_TABLE_VALUES = 256;
constexpr std::uint8_t EIGHT_BIT = 8;
constexpr std::uint8_t MAX_DC_SIZE_8 = 11;
constexpr std::uint8_t MAX_DC_SIZE_12 = 15;
constexpr std::uint8_t MAX_AC_SIZE_8 = 10;
constexpr std::uint8_t MAX_AC_SIZE_12 = 14;

bool is_restart(std::uint8_t marker) {
    return marker >= FIRST_RESTART && marker <= LAST_RESTART;
}

// The bits of coded data, with stuffed zero bytes taken out, read ahead into a 64-bit buffer; loading stops
// at the first marker, and a read that needs bits beyond it fails.
class CodedBits {
public:
    CodedBits(CarveReader& reader, std::uint64_t at) : reader_(reader), at_(at) {}

    std::optional<std::uint32_t> bits(std::uint8_t count) {
        if (count == 0) {
            return 0;
        }
        if (held_ < count) {
            refill();
            if (held_ < count) {
                return std::nullopt;
            }
        }
        const auto value = static_cast<std::uint32_t>(buffer_ >> (BUFFER_BITS - count));
        take(count);
        return value;
    }

    std::optional<std::uint8_t> decode(const HuffmanTable& table) {
        if (held_ < MAX_CODE_BITS) {
            refill();
        }
        const auto first = static_cast<std::size_t>(buffer_ >> (BUFFER_BITS - FAST_BITS));
        const std::uint8_t fast = table.fast_length[first];
        if (fast != 0) {
            if (fast > held_) {
                return std::nullopt;
            }
            take(fast);
            return table.fast_value[first];
        }
        for (std::size_t length = FAST_BITS + 1; length <= MAX_CODE_BITS && length <= held_; ++length) {
            const auto code = static_cast<std::int32_t>(buffer_ >> (BUFFER_BITS - length));
            if (code <= table.max_code[length]) {
                take(static_cast<std::uint8_t>(length));
                const std::int32_t index = table.first_value[length] + code - table.min_code[length];
                return table.values[static_cast<std::size_t>(index)];
            }
        }
        return std::nullopt;
    }

    // Drops the bits left of the current byte, as an encoder pads it before a marker; true when no whole
    // byte of coded data is left unread.
    bool align() {
        take(static_cast<std::uint8_t>(held_ % EIGHT_BIT));
        return held_ == 0;
    }
    // The next byte not yet taken (with no bits held).
    [[nodiscard]] std::uint64_t at() const { return at_; }
    void skip_to(std::uint64_t at) {
        at_ = at;
        buffer_ = 0;
        held_ = 0;
        stopped_ = false;
        at_marker_ = false;
    }
    [[nodiscard]] bool at_marker() const { return at_marker_; }

private:
    static constexpr std::uint8_t BUFFER_BITS = 64;
    static constexpr std::uint8_t REFILL_ROOM = 56;

    void take(std::uint8_t count) {
        buffer_ = count == BUFFER_BITS ? 0 : buffer_ << count;
        held_ = static_cast<std::uint8_t>(held_ - count);
    }

    void refill() {
        while (held_ <= REFILL_ROOM && !stopped_) {
            const auto value = reader_.byte(at_);
            if (!value) {
                stopped_ = true;
                return;
            }
            if (*value == MARKER) {
                const auto next = reader_.byte(at_ + 1);
                if (!next || *next != STUFFED) {
                    at_marker_ = true;
                    stopped_ = true;
                    return;
                }
                ++at_;
            }
            ++at_;
            buffer_ |= std::uint64_t{*value} << (REFILL_ROOM - held_);
            held_ = static_cast<std::uint8_t>(held_ + EIGHT_BIT);
        }
    }

    CarveReader& reader_;
    std::uint64_t at_;
    std::uint64_t buffer_ = 0;
    std::uint8_t held_ = 0;
    bool stopped_ = false;
    bool at_marker_ = false;
};

// The marker that `at` begins, fill bytes skipped: its offset and code.
std::optional<std::pair<std::uint64_t, std::uint8_t>> marker_at(CarveReader& reader, std::uint64_t at) {
    while (reader.byte(at) == MARKER && reader.byte(at + 1) == MARKER) {
        ++at;
    }
    const auto code = reader.byte(at + 1);
    if (reader.byte(at) != MARKER || !code || *code == STUFFED) {
        return std::nullopt;
    }
    return std::pair{at, *code};
}

// One block's coefficients decoded; false when the data breaks.
bool decode_block(CodedBits& bits, const HuffmanTable& dc, const HuffmanTable& ac, std::uint8_t max_dc,
                  std::uint8_t max_ac) {
    const auto dc_size = bits.decode(dc);
    if (!dc_size || *dc_size > max_dc || !bits.bits(*dc_size)) {
        return false;
    }
    for (std::size_t k = 1; k < BLOCK_COEFFICIENTS;) {
        const auto symbol = bits.decode(ac);
        if (!symbol) {
            return false;
        }
        const std::uint8_t size = *symbol & SIZE_MASK;
        if (size == 0) {
            if (*symbol != ZERO_RUN_SYMBOL) {
                return true; // end of block
            }
            k += ZERO_RUN_LENGTH;
            if (k > BLOCK_COEFFICIENTS) {
                return false;
            }
            continue;
        }
        k += *symbol >> RUN_SHIFT;
        if (k >= BLOCK_COEFFICIENTS || size > max_ac || !bits.bits(size)) {
            return false;
        }
        ++k;
    }
    return true;
}

std::uint64_t ceil_div(std::uint64_t value, std::uint64_t by) {
    return (value + by - 1) / by;
}

// The blocks of each scan component in one MCU, and the number of MCUs.
struct McuShape {
    std::vector<std::uint64_t> blocks;
    std::uint64_t count = 0;
};

McuShape mcu_shape(const Tables& tables, const std::vector<ScanComponent>& scan) {
    std::uint8_t max_h = 1;
    std::uint8_t max_v = 1;
    for (const FrameComponent& component : tables.components) {
        max_h = std::max(max_h, component.horizontal);
        max_v = std::max(max_v, component.vertical);
    }
    McuShape shape;
    if (scan.size() == 1) {
        const FrameComponent& only = tables.components[scan.front().frame_index];
        const std::uint64_t wide =
            ceil_div(ceil_div(std::uint64_t{tables.width} * only.horizontal, max_h), BLOCK_SIDE);
        const std::uint64_t high =
            ceil_div(ceil_div(std::uint64_t{tables.height} * only.vertical, max_v), BLOCK_SIDE);
        shape.blocks = {1};
        shape.count = wide * high;
        return shape;
    }
    for (const ScanComponent& component : scan) {
        const FrameComponent& frame = tables.components[component.frame_index];
        shape.blocks.push_back(std::uint64_t{frame.horizontal} * frame.vertical);
    }
    shape.count = ceil_div(tables.width, std::uint64_t{BLOCK_SIDE} * max_h) *
                  ceil_div(tables.height, std::uint64_t{BLOCK_SIDE} * max_v);
    return shape;
}

ScanEnd broken(std::uint64_t at, std::string why) {
    return ScanEnd{.at = at, .broken = std::move(why)};
}

// The look-up of the codes up to FAST_BITS long by their first bits.
void fill_fast_lookup(HuffmanTable& table) {
    for (std::size_t length = 1; length <= FAST_BITS; ++length) {
        if (table.max_code[length] < 0) {
            continue;
        }
        for (std::int32_t code = table.min_code[length]; code <= table.max_code[length]; ++code) {
            const std::int32_t index = table.first_value[length] + code - table.min_code[length];
            const std::size_t spread = FAST_BITS - length;
            const auto from = static_cast<std::size_t>(code) << spread;
            for (std::size_t low = 0; low < (std::size_t{1} << spread); ++low) {
                table.fast_length[from + low] = static_cast<std::uint8_t>(length);
                table.fast_value[from + low] = table.values[static_cast<std::size_t>(index)];
            }
        }
    }
}

} // namespace

bool read_huffman_tables(ByteView payload, Tables& tables) {
    std::size_t at = 0;
    while (at < payload.size()) {
        if (!fits(payload, at, 1 + COUNTS_BYTES)) {
            return false;
        }
        const std::uint8_t slot = u8(payload, at);
        const std::size_t table_class = slot >> TABLE_CLASS_SHIFT;
        const std::size_t id = slot & TABLE_ID_MASK;
        if (table_class > 1 || id >= TABLE_SLOTS) {
            return false;
        }
        HuffmanTable table;
        std::int32_t code = 0;
        std::uint32_t total = 0;
        for (std::size_t length = 1; length <= MAX_CODE_BITS; ++length) {
            const std::uint8_t count = u8(payload, at + length);
            table.first_value[length] = static_cast<std::int32_t>(total);
            table.min_code[length] = code;
            code += count;
            total += count;
            table.max_code[length] = count == 0 ? -1 : code - 1;
            if (code > (1 << length)) {
                return false; // more codes than the length has room for
            }
            code <<= 1;
        }
        at += 1 + COUNTS_BYTES;
        if (total > MAX_TABLE_VALUES || !fits(payload, at, total)) {
            return false;
        }
        for (std::uint32_t i = 0; i < total; ++i) {
            table.values.push_back(u8(payload, at + i));
        }
        at += total;
        fill_fast_lookup(table);
        table.defined = true;
        (table_class == 0 ? tables.dc : tables.ac)[id] = std::move(table);
    }
    return true;
}

ScanEnd check_scan(CarveReader& reader, std::uint64_t at, const Tables& tables,
                   const std::vector<ScanComponent>& scan) {
    for (const ScanComponent& component : scan) {
        if (!tables.dc[component.dc_table].defined || !tables.ac[component.ac_table].defined) {
            return broken(at, "a scan uses a Huffman table the file does not define");
        }
    }
    const bool eight_bit = tables.precision == EIGHT_BIT;
    const std::uint8_t max_dc = eight_bit ? MAX_DC_SIZE_8 : MAX_DC_SIZE_12;
    const std::uint8_t max_ac = eight_bit ? MAX_AC_SIZE_8 : MAX_AC_SIZE_12;
    const McuShape shape = mcu_shape(tables, scan);
    CodedBits bits(reader, at);
    std::uint32_t next_restart = 0;
    for (std::uint64_t mcu = 0; mcu < shape.count; ++mcu) {
        if (tables.restart_interval != 0 && mcu != 0 && mcu % tables.restart_interval == 0) {
            const bool aligned = bits.align();
            const auto marker = aligned ? marker_at(reader, bits.at()) : std::nullopt;
            if (!marker || marker->second != FIRST_RESTART + next_restart % RESTART_CYCLE) {
                return broken(bits.at(), "a restart marker is missing or out of order");
            }
            ++next_restart;
            bits.skip_to(marker->first + 2);
        }
        for (std::size_t index = 0; index < scan.size(); ++index) {
            const HuffmanTable& dc = tables.dc[scan[index].dc_table];
            const HuffmanTable& ac = tables.ac[scan[index].ac_table];
            for (std::uint64_t block = 0; block < shape.blocks[index]; ++block) {
                if (!decode_block(bits, dc, ac, max_dc, max_ac)) {
                    return broken(bits.at(), bits.at_marker()
                                                 ? "the coded data ends before the image's last block"
                                                 : "the coded data does not decode");
                }
            }
        }
    }
    const bool aligned = bits.align();
    const auto marker = aligned ? marker_at(reader, bits.at()) : std::nullopt;
    if (!marker || is_restart(marker->second)) {
        return broken(bits.at(), "the coded data runs on past the image's last block");
    }
    return ScanEnd{.at = marker->first, .broken = {}};
}

std::optional<std::uint64_t> skip_scan(CarveReader& reader, std::uint64_t at) {
    for (; reader.holds(at, 2); ++at) {
        if (reader.byte(at) != MARKER) {
            continue;
        }
        const auto next = reader.byte(at + 1);
        if (next && *next != STUFFED && *next != MARKER && !is_restart(*next)) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace quillmere::deep::jpeg
