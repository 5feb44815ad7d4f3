// A small deflate decoder: canonical Huffman codes decoded a bit at a time, back-references copied from a
// window of the last 32 KiB. It keeps nothing else of the output: the CRC is carried on as bytes come out.
#include <array>

#include "quillmere/deep/carvers/inflate.hpp"

namespace quillmere::deep {

namespace {

// Decodes a deflate stream to learn whether it holds together, where it ends, and the size,
// checksums and first bytes of its output. run reads each block header and passes the block to
// stored, fixed or dynamic; the last two build a pair of Huffman codes and share codes to read the
// symbols. The input position lives in at_, buffer_ and held_ together, and decoded bytes go out
// through put, which feeds the window, the checksums and the kept head. A failure at any step ends
// the run without a result.
constexpr std::size_t MAX_BITS = 15;
constexpr std::size_t WINDOW = std::size_t{1} << 15;
constexpr std::size_t LITERAL_CODES = 288;
constexpr std::size_t DISTANCE_CODES = 30;
constexpr std::size_t LENGTH_CODE_COUNT = 19;
constexpr std::uint32_t END_OF_BLOCK = 256;
constexpr std::uint32_t FIRST_LENGTH = 257;
constexpr std::uint32_t LAST_LENGTH = 285;
constexpr std::size_t FLUSH_BYTES = 4096;
constexpr std::uint64_t ADLER_MODULUS = 65521;

// Length symbol 265 has index 8 here: base 11 with one extra bit, so it stands for 11 or 12.
constexpr std::array<std::uint16_t, 29> LENGTH_BASE{3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                    15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                    67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> LENGTH_EXTRA{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> DISTANCE_BASE{
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> DISTANCE_EXTRA{0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, LENGTH_CODE_COUNT> LENGTH_CODE_ORDER{16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical code kept without its bit patterns: count[n] is the number of n-bit codes, and
// symbol lists the symbols by code length, then by value. decode works the patterns out from these
// two.
struct Huffman {
    std::array<std::uint16_t, MAX_BITS + 1> count{};
    std::array<std::uint16_t, LITERAL_CODES> symbol{};
};

// Builds the code from the lengths; false when it has more codes than the lengths have room for.
bool build(Huffman& code, const std::uint8_t* lengths, std::size_t n) {
    code.count.fill(0);
    for (std::size_t s = 0; s < n; ++s) {
        ++code.count[lengths[s]];
    }
    int left = 1;
    for (std::size_t len = 1; len <= MAX_BITS; ++len) {
        // left is the number of codes still free at this length, doubled with each further bit.
        // Three one-bit codes give 2 - 3 = -1 and are refused. Codes left free are accepted; a
        // pattern without a symbol fails later, in decode.
        left = left * 2 - code.count[len];
        if (left < 0) {
            return false;
        }
    }
    std::array<std::uint16_t, MAX_BITS + 1> offsets{};
    for (std::size_t len = 1; len < MAX_BITS; ++len) {
        offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + code.count[len]);
    }
    for (std::size_t s = 0; s < n; ++s) {
        if (lengths[s] != 0) {
            code.symbol[offsets[lengths[s]]++] = static_cast<std::uint16_t>(s);
        }
    }
    return true;
}

// Makes one pass over one stream: position, window and checksums are set up only at construction,
// so run is good for a single call. The reader is held by reference and must outlive the decoder.
class Decoder {
public:
    Decoder(CarveReader& reader, std::uint64_t at, std::uint64_t max_size, std::size_t keep)
        : reader_(reader), at_(at), max_size_(max_size), keep_(keep), window_(WINDOW) {}

    std::optional<Inflated> run() {
        bool last = false;
        while (!last) {
            // The lowest bit marks the last block and the two above it give the kind: 5, binary
            // 101, is a last block with dynamic codes. Kind 3 is refused.
            const auto header = bits(3);
            if (!header) {
                return std::nullopt;
            }
            last = (*header & 1U) != 0;
            const std::uint32_t kind = *header >> 1U;
            const bool ok = kind == 0 ? stored() : kind == 1 ? fixed() : kind == 2 ? dynamic() : false;
            if (!ok) {
                return std::nullopt;
            }
        }
        // The bytes still pending must enter the checksums before those are copied to the result.
        flush();
        result_.end = at_ - held_ / 8; // whole bytes read ahead into the bit buffer are not the data's
        result_.size = size_;
        result_.crc = crc32_final(crc_);
        result_.adler = static_cast<std::uint32_t>((adler_high_ << 16U) | adler_low_);
        return result_;
    }

private:
    // Takes the lowest bits first and loads a byte only when short of bits, so fewer than eight
    // stay behind after a successful call. A need of 0 gives the value 0, which is not the same as
    // absent.
    std::optional<std::uint32_t> bits(std::size_t need) {
        while (held_ < need) {
            const auto value = reader_.byte(at_);
            if (!value) {
                return std::nullopt;
            }
            ++at_;
            buffer_ |= std::uint64_t{*value} << held_;
            held_ += 8;
        }
        const auto value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << need) - 1));
        buffer_ >>= need;
        held_ -= need;
        return value;
    }

    // Goes bit by bit because Huffman codes arrive highest bit first. At each length, first is the
    // lowest code and index the number of shorter codes. In the fixed literal code, 00110000 gets
    // past the 24 seven-bit codes, so at eight bits first is 48 and index 24, and slot 24 holds
    // symbol 0. Absent when 15 bits match nothing.
    std::optional<std::uint32_t> decode(const Huffman& code) {
        int value = 0;
        int first = 0;
        int index = 0;
        for (std::size_t len = 1; len <= MAX_BITS; ++len) {
            const auto bit = bits(1);
            if (!bit) {
                return std::nullopt;
            }
            value |= static_cast<int>(*bit);
            const int count = code.count[len];
            if (value - count < first) {
                const int slot = index + (value - first);
                return code.symbol[static_cast<std::size_t>(slot)];
            }
            index += count;
            first = (first + count) << 1;
            value <<= 1;
        }
        return std::nullopt;
    }

    // False when a byte would exceed max_size_; output of exactly that size passes.
    bool put(std::uint8_t value) {
        if (size_ >= max_size_) {
            return false;
        }
        window_[static_cast<std::size_t>(size_ % WINDOW)] = value;
        pending_[pending_count_++] = static_cast<std::byte>(value);
        if (pending_count_ == pending_.size()) {
            flush();
        }
        if (result_.head.size() < keep_) {
            result_.head.push_back(static_cast<char>(value));
        }
        ++size_;
        return true;
    }

    void flush() {
        const ByteView done = ByteView(pending_).first(pending_count_);
        crc_ = crc32_update(crc_, done);
        // Sums over one flush's bytes stay far below 2^64, so the modulus is taken once per flush.
        for (const std::byte value : done) {
            adler_low_ += std::to_integer<std::uint64_t>(value);
            adler_high_ += adler_low_;
        }
        adler_low_ %= ADLER_MODULUS;
        adler_high_ %= ADLER_MODULUS;
        pending_count_ = 0;
    }

    // The data follows a 16-bit length and its complement, such as 0005 and FFFA. Its bytes go
    // through put as well, since later blocks may refer back to them.
    bool stored() {
        at_ -= held_ / 8; // to the byte boundary, giving back whole bytes read ahead
        held_ = 0;
        buffer_ = 0;
        const auto length = reader_.le16(at_);
        const auto inverse = reader_.le16(at_ + 2);
        if (!length || !inverse || (*length ^ *inverse) != 0xFFFFU) {
            return false;
        }
        at_ += 4;
        for (std::uint32_t i = 0; i < *length; ++i) {
            const auto value = reader_.byte(at_++);
            if (!value || !put(*value)) {
                return false;
            }
        }
        return true;
    }

    bool fixed() {
        std::array<std::uint8_t, LITERAL_CODES + DISTANCE_CODES> lengths{};
        constexpr std::size_t FIXED_8_END = 144;
        constexpr std::size_t FIXED_9_END = 256;
        constexpr std::size_t FIXED_7_END = 280;
        for (std::size_t s = 0; s < LITERAL_CODES; ++s) {
            lengths[s] = s < FIXED_8_END ? 8 : s < FIXED_9_END ? 9 : s < FIXED_7_END ? 7 : 8;
        }
        for (std::size_t s = 0; s < DISTANCE_CODES; ++s) {
            lengths[LITERAL_CODES + s] = 5;
        }
        Huffman literals;
        Huffman distances;
        // The results need no check, as these lengths cannot overfill a code: the literals use
        // exactly the room there is, the distances 30 of 32 five-bit codes. The two unused
        // patterns fail in decode.
        build(literals, lengths.data(), LITERAL_CODES);
        build(distances, lengths.data() + LITERAL_CODES, DISTANCE_CODES);
        return codes(literals, distances);
    }

    // Works in two stages: a small code is read first, and with it the literal and distance
    // lengths, which form one list.
    bool dynamic() {
        constexpr std::uint32_t LITERAL_BASE = 257;
        constexpr std::uint32_t DISTANCE_BASE_COUNT = 1;
        constexpr std::uint32_t LENGTH_CODE_BASE = 4;
        const auto literal_count = bits(5);
        const auto distance_count = bits(5);
        const auto length_count = bits(4);
        if (!literal_count || !distance_count || !length_count) {
            return false;
        }
        const std::uint32_t nlen = *literal_count + LITERAL_BASE;
        const std::uint32_t ndist = *distance_count + DISTANCE_BASE_COUNT;
        // Symbols 286 and 287 have a place only in the fixed code. The limits also keep the list
        // within lengths.
        if (nlen > LITERAL_CODES - 2 || ndist > DISTANCE_CODES) {
            return false;
        }
        std::array<std::uint8_t, LENGTH_CODE_COUNT> code_lengths{};
        for (std::uint32_t i = 0; i < *length_count + LENGTH_CODE_BASE; ++i) {
            const auto value = bits(3);
            if (!value) {
                return false;
            }
            // Lengths not sent stay 0: with a count field of 0, only symbols 16, 17, 18 and 0 get
            // one.
            code_lengths[LENGTH_CODE_ORDER[i]] = static_cast<std::uint8_t>(*value);
        }
        Huffman length_code;
        if (!build(length_code, code_lengths.data(), LENGTH_CODE_COUNT)) {
            return false;
        }
        std::array<std::uint8_t, LITERAL_CODES + DISTANCE_CODES> lengths{};
        for (std::uint32_t index = 0; index < nlen + ndist;) {
            const auto symbol = decode(length_code);
            if (!symbol) {
                return false;
            }
            if (*symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(*symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            std::optional<std::uint32_t> extra;
            std::uint32_t base = 0;
            // 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18 writes
            // 11 to 138. A run may cross from the literal lengths into the distance lengths, but
            // not pass the end of the list.
            if (*symbol == 16) {
                if (index == 0) {
                    return false;
                }
                repeated = lengths[index - 1];
                extra = bits(2);
                base = 3;
            } else if (*symbol == 17) {
                extra = bits(3);
                base = 3;
            } else {
                extra = bits(7);
                base = 11;
            }
            if (!extra || index + base + *extra > nlen + ndist) {
                return false;
            }
            for (std::uint32_t i = 0; i < base + *extra; ++i) {
                lengths[index++] = repeated;
            }
        }
        // Without a code for this symbol the block could not end.
        if (lengths[END_OF_BLOCK] == 0) {
            return false;
        }
        Huffman literals;
        Huffman distances;
        if (!build(literals, lengths.data(), nlen) || !build(distances, lengths.data() + nlen, ndist)) {
            return false;
        }
        return codes(literals, distances);
    }

    bool codes(const Huffman& literals, const Huffman& distances) {
        while (true) {
            const auto symbol = decode(literals);
            if (!symbol || *symbol > LAST_LENGTH) {
                return false;
            }
            if (*symbol < END_OF_BLOCK) {
                if (!put(static_cast<std::uint8_t>(*symbol))) {
                    return false;
                }
                continue;
            }
            if (*symbol == END_OF_BLOCK) {
                return true;
            }
            const std::size_t length_index = *symbol - FIRST_LENGTH;
            const auto length_extra = bits(LENGTH_EXTRA[length_index]);
            const auto distance_symbol = decode(distances);
            if (!length_extra || !distance_symbol || *distance_symbol >= DISTANCE_CODES) {
                return false;
            }
            const auto distance_extra = bits(DISTANCE_EXTRA[*distance_symbol]);
            if (!distance_extra) {
                return false;
            }
            const std::uint64_t length = LENGTH_BASE[length_index] + *length_extra;
            const std::uint64_t distance = DISTANCE_BASE[*distance_symbol] + *distance_extra;
            if (distance > size_) {
                return false; // reaches back before the data began
            }
            // Copies byte by byte because source and output may overlap: distance 1 with length 5
            // repeats the last byte five times, as size_ grows with each put. The greatest
            // distance, 24577 + 8191 = 32768, equals the window, so that byte is read from the
            // very slot put then overwrites.
            for (std::uint64_t i = 0; i < length; ++i) {
                if (!put(window_[static_cast<std::size_t>((size_ - distance) % WINDOW)])) {
                    return false;
                }
            }
        }
    }

    CarveReader& reader_;
    std::uint64_t at_;
    std::uint64_t max_size_;
    std::size_t keep_;
    std::vector<std::uint8_t> window_;
    std::array<std::byte, FLUSH_BYTES> pending_{};
    std::size_t pending_count_ = 0;
    // Bits loaded but not yet used, the next one lowest; held_ counts them.
    std::uint64_t buffer_ = 0;
    std::size_t held_ = 0;
    std::uint64_t size_ = 0;
    std::uint32_t crc_ = CRC32_START;
    std::uint64_t adler_low_ = 1;
    std::uint64_t adler_high_ = 0;
    Inflated result_;
};

} // namespace

// Each call gets a new decoder. Output beyond max_size makes the check fail, while keep only
// limits how many first bytes are returned in head.
std::optional<Inflated> inflate_check(CarveReader& reader, std::uint64_t at, std::uint64_t max_size,
                                      std::size_t keep) {
    Decoder decoder(reader, at, max_size, keep);
    return decoder.run();
}

} // namespace quillmere::deep
