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
// The most bits one code and its value take: a 16-bit code and a 14-bit value (12-bit samples).
constexpr auto LONGEST_CODE_AND_VALUE = static_cast<std::uint8_t>(MAX_CODE_BITS + MAX_DC_SIZE_12);

bool is_restart(std::uint8_t marker) {
    return marker >= FIRST_RESTART && marker <= LAST_RESTART;
}

// The bits of coded data, with stuffed zero bytes taken out, read ahead into a 64-bit buffer straight
// from the reader's window; loading stops at the first marker, and bits beyond it are never held.
class CodedBits {
public:
    CodedBits(CarveReader& reader, std::uint64_t at) : reader_(reader), at_(at) {}

    // Loads bits until at least `count` (at most REFILL_ROOM) are held, or the data ends first.
    void ensure(std::uint8_t count) {
        if (held_ < count) {
            refill();
        }
    }
    [[nodiscard]] std::uint8_t held() const { return held_; }
    // The next `count` bits (1 to 32), zeros past those held, without taking them.
    [[nodiscard]] std::uint32_t peek(std::size_t count) const {
        return static_cast<std::uint32_t>(buffer_ >> (BUFFER_BITS - count));
    }
    void take(std::uint8_t count) {
        buffer_ = count == BUFFER_BITS ? 0 : buffer_ << count;
        held_ = static_cast<std::uint8_t>(held_ - count);
    }

    // Drops the bits left of the current byte, as an encoder pads it before a marker; true when no whole
    // byte of coded data is left unread.
    bool align() {
        take(static_cast<std::uint8_t>(held_ % EIGHT_BIT));
        return held_ == 0;
    }
    // The next byte not yet loaded (with no bits held).
    [[nodiscard]] std::uint64_t at() const { return at_; }
    void skip_to(std::uint64_t at) {
        at_ = at;
        next_ = end_ = nullptr;
        buffer_ = 0;
        held_ = 0;
        stopped_ = false;
        at_marker_ = false;
    }
    [[nodiscard]] bool at_marker() const { return at_marker_; }

    [[nodiscard]] ScanCheckpoint checkpoint(std::uint64_t mcu, std::uint32_t next_restart) const {
        return {.at = at_, .buffer = buffer_, .held = held_, .mcu = mcu, .next_restart = next_restart};
    }
    void restore(const ScanCheckpoint& from) {
        skip_to(from.at);
        buffer_ = from.buffer;
        held_ = from.held;
    }
    // Whether loading has stopped (at a marker, the limit or a failed read): no checkpoint is taken then.
    [[nodiscard]] bool stopped() const { return stopped_; }

    // Bits a refill loads up to: the buffer keeps room for a whole byte more.
    static constexpr std::uint8_t REFILL_ROOM = 56;

private:
    static constexpr std::uint8_t BUFFER_BITS = 64;

    void refill() {
        while (held_ <= REFILL_ROOM && !stopped_) {
            if (next_ == end_ && !load_window()) {
                stopped_ = true;
                return;
            }
            const auto value = std::to_integer<std::uint8_t>(*next_);
            std::uint64_t step = 1;
            if (value == MARKER) {
                if (!stuffed_after_marker()) {
                    at_marker_ = true;
                    stopped_ = true;
                    return;
                }
                step = 2;
            }
            advance(step);
            buffer_ |= std::uint64_t{value} << (REFILL_ROOM - held_);
            held_ = static_cast<std::uint8_t>(held_ + EIGHT_BIT);
        }
    }

    // Whether the 0xFF at `at_` is followed by a stuffed zero (coded data) rather than a marker's code.
    bool stuffed_after_marker() {
        if (end_ - next_ >= 2) {
            return std::to_integer<std::uint8_t>(next_[1]) == STUFFED;
        }
        next_ = end_ = nullptr; // the byte after lies in the next window: the reader refills it
        const auto following = reader_.byte(at_ + 1);
        return following && *following == STUFFED;
    }

    void advance(std::uint64_t step) {
        at_ += step;
        if (next_ != nullptr && static_cast<std::uint64_t>(end_ - next_) >= step) {
            next_ += step;
        } else {
            next_ = end_ = nullptr;
        }
    }

    bool load_window() {
        const ByteView window = reader_.view(at_);
        next_ = window.data();
        end_ = window.data() + window.size();
        return !window.empty();
    }

    CarveReader& reader_;
    std::uint64_t at_;
    const std::byte* next_ = nullptr; // the reader's window from at_ on, until end_
    const std::byte* end_ = nullptr;
    std::uint64_t buffer_ = 0;
    std::uint8_t held_ = 0;
    bool stopped_ = false;
    bool at_marker_ = false;
};

// A Huffman code found at the front of the bits held: its length (0: no code of the table is there) and
// the value it stands for.
struct Code {
    std::uint8_t length = 0;
    std::uint8_t value = 0;
};

// A code longer than FAST_BITS: the canonical search, length by length.
[[gnu::noinline]] Code next_long_code(const CodedBits& bits, const HuffmanTable& table) {
    for (std::size_t length = FAST_BITS + 1; length <= MAX_CODE_BITS; ++length) {
        const auto code = static_cast<std::int32_t>(bits.peek(length));
        if (code <= table.max_code[length]) {
            const std::int32_t index = table.first_value[length] + code - table.min_code[length];
            return {static_cast<std::uint8_t>(length), table.values[static_cast<std::size_t>(index)]};
        }
    }
    return {};
}

inline Code next_code(const CodedBits& bits, const HuffmanTable& table) {
    const std::uint32_t first = bits.peek(FAST_BITS);
    if (table.fast_length[first] != 0) {
        return {table.fast_length[first], table.fast_value[first]};
    }
    return next_long_code(bits, table);
}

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

// One block's coefficients decoded; false when the data breaks. Only the codes and the lengths of the
// values matter to the check, so a code and the value bits after it are taken in one step.
bool decode_block(CodedBits& bits, const HuffmanTable& dc, const HuffmanTable& ac, std::uint8_t max_dc,
                  std::uint8_t max_ac) {
    bits.ensure(LONGEST_CODE_AND_VALUE);
    const Code dc_code = next_code(bits, dc);
    if (dc_code.length == 0 || dc_code.value > max_dc || dc_code.length + dc_code.value > bits.held()) {
        return false;
    }
    bits.take(static_cast<std::uint8_t>(dc_code.length + dc_code.value));
    for (std::size_t k = 1; k < BLOCK_COEFFICIENTS;) {
        bits.ensure(LONGEST_CODE_AND_VALUE);
        const Code code = next_code(bits, ac);
        const std::uint8_t size = code.value & SIZE_MASK;
        if (code.length == 0 || code.length + size > bits.held()) {
            return false;
        }
        if (size == 0) {
            bits.take(code.length);
            if (code.value != ZERO_RUN_SYMBOL) {
                return true; // end of block
            }
            k += ZERO_RUN_LENGTH;
            if (k > BLOCK_COEFFICIENTS) {
                return false;
            }
            continue;
        }
        k += code.value >> RUN_SHIFT;
        if (k >= BLOCK_COEFFICIENTS || size > max_ac) {
            return false;
        }
        bits.take(static_cast<std::uint8_t>(code.length + size));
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

namespace {

// Keeps the state at the start of an MCU when it is the first in a new stretch of `every` bytes.
void keep_checkpoint(ScanCheckpoints* checkpoints, const CodedBits& bits, std::uint64_t mcu,
                     std::uint32_t next_restart) {
    if (checkpoints == nullptr || checkpoints->every == 0 || bits.stopped()) {
        return;
    }
    std::vector<ScanCheckpoint>& kept = checkpoints->kept;
    if (!kept.empty() && kept.back().at / checkpoints->every == bits.at() / checkpoints->every) {
        return;
    }
    if (kept.size() == ScanCheckpoints::MAX_CHECKPOINTS) {
        kept.erase(kept.begin());
    }
    kept.push_back(bits.checkpoint(mcu, next_restart));
}

// The check from MCU `first_mcu` on, with the bits where `bits` stands.
ScanEnd run_scan(CarveReader& reader, CodedBits& bits, std::uint64_t first_mcu, std::uint32_t next_restart,
                 const Tables& tables, const std::vector<ScanComponent>& scan, ScanCheckpoints* checkpoints) {
    for (const ScanComponent& component : scan) {
        if (!tables.dc[component.dc_table].defined || !tables.ac[component.ac_table].defined) {
            return broken(bits.at(), "a scan uses a Huffman table the file does not define");
        }
    }
    const bool eight_bit = tables.precision == EIGHT_BIT;
    const std::uint8_t max_dc = eight_bit ? MAX_DC_SIZE_8 : MAX_DC_SIZE_12;
    const std::uint8_t max_ac = eight_bit ? MAX_AC_SIZE_8 : MAX_AC_SIZE_12;
    const McuShape shape = mcu_shape(tables, scan);
    for (std::uint64_t mcu = first_mcu; mcu < shape.count; ++mcu) {
        keep_checkpoint(checkpoints, bits, mcu, next_restart);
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

} // namespace

ScanEnd check_scan(CarveReader& reader, std::uint64_t at, const Tables& tables,
                   const std::vector<ScanComponent>& scan, ScanCheckpoints* checkpoints) {
    CodedBits bits(reader, at);
    return run_scan(reader, bits, 0, 0, tables, scan, checkpoints);
}

ScanEnd resume_scan(CarveReader& reader, const ScanCheckpoint& from, const Tables& tables,
                    const std::vector<ScanComponent>& scan) {
    CodedBits bits(reader, from.at);
    bits.restore(from);
    return run_scan(reader, bits, from.mcu, from.next_restart, tables, scan, nullptr);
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
