// FLAC: "fLaC", metadata blocks up to the one flagged last (STREAMINFO first), then frames. Each frame's
// header carries a CRC-8 and each frame ends with a CRC-16 of all its bytes; its subframes are walked to
// find that end, and frames must be numbered in order up to the sample count STREAMINFO states. The frames
// prove the audio byte for byte; the metadata blocks carry no checksum, and are checked as far as they can
// be (flac_metadata.cpp), the SEEKTABLE's points against the frames. What is left unchecked (tag values, a
// cover picture) is harmless only where no whole sector of it lies past the file's first, which is the
// file's own: a foreign cluster can lie nowhere unseen. Otherwise a file whose frames all check is
// "unknown". A file that states no sample count ends where the next frame does not check, a guess, so it
// is "unknown" too. Its VORBIS_COMMENT block names it.
#include <algorithm>
#include <array>
#include <bit>

#include "quillmere/deep/carvers/carvers.hpp"
#include "quillmere/deep/carvers/flac_bits.hpp"
#include "quillmere/deep/carvers/flac_metadata.hpp"

namespace quillmere::deep {

namespace {

using flac::BitReader;
using flac::FrameShape;
using flac::Metadata;
using flac::SeekPoint;
using flac::StreamInfo;

constexpr std::string_view MARKER = "fLaC";
constexpr std::uint8_t TYPE_MASK = 0x7F;
constexpr std::uint8_t STREAMINFO = 0;
constexpr std::uint32_t STREAMINFO_LENGTH = 34;
constexpr std::size_t PIECE = std::size_t{1} << 16;
// The longest frame: 65535 samples of 8 channels of 33 bits, verbatim, and its header.
constexpr std::uint64_t MAX_FRAME_BYTES = std::uint64_t{1} << 22;
constexpr std::size_t MAX_FRAMES = std::size_t{1} << 26;
constexpr std::size_t BYTE_VALUES = 256;
constexpr std::uint8_t CRC8_POLYNOMIAL = 0x07;
constexpr std::uint16_t CRC16_POLYNOMIAL = 0x8005;
constexpr std::uint8_t SYNC_HIGH = 0xFF;
constexpr std::uint8_t SYNC_LOW = 0xF8; // and the blocking strategy in its last bit
constexpr std::uint8_t SYNC_LOW_MASK = 0xFE;
constexpr std::size_t MAX_HEADER = 16;

constexpr std::string_view UNCHECKED_METADATA =
    "its audio frames all check, but its metadata (a picture, long tags) holds a whole sector past its "
    "first that no checksum covers";
constexpr std::string_view NO_SAMPLE_COUNT =
    "its frames all check, but it does not state how many samples it holds, so its end is where the next "
    "frame does not check";

template <typename Value> struct CrcTable { std::array<Value, BYTE_VALUES> table{}; };

template <typename Value> CrcTable<Value> make_table(Value polynomial) {
    constexpr unsigned WIDTH = sizeof(Value) * 8;
    CrcTable<Value> out;
    for (std::uint32_t value = 0; value < BYTE_VALUES; ++value) {
        auto crc = static_cast<Value>(value << (WIDTH - 8));
        for (int bit = 0; bit < 8; ++bit) {
            const bool top = (crc >> (WIDTH - 1)) != 0;
            crc = static_cast<Value>(top ? static_cast<Value>(crc << 1U) ^ polynomial : crc << 1U);
        }
        out.table[value] = crc;
    }
    return out;
}

// The CRCs FLAC uses: not reflected, starting at zero.
template <typename Value> Value crc_update(Value crc, ByteView data, const CrcTable<Value>& table) {
    constexpr unsigned WIDTH = sizeof(Value) * 8;
    for (const std::byte value : data) {
        const auto index = ((crc >> (WIDTH - 8)) ^ std::to_integer<unsigned>(value)) & 0xFFU;
        crc = static_cast<Value>(static_cast<Value>(crc << 8U) ^ table.table[index]);
    }
    return crc;
}

std::uint8_t crc8(ByteView data) {
    static const auto TABLE = make_table<std::uint8_t>(CRC8_POLYNOMIAL);
    return crc_update<std::uint8_t>(0, data, TABLE);
}

std::uint16_t crc16(std::uint16_t crc, ByteView data) {
    static const auto TABLE = make_table<std::uint16_t>(CRC16_POLYNOMIAL);
    return crc_update<std::uint16_t>(crc, data, TABLE);
}

struct FrameHeader {
    FrameShape shape;
    bool variable = false;    // numbered by sample rather than by frame
    std::uint64_t number = 0; // the frame's number, or its first sample's
    std::uint64_t length = 0; // of the header, its CRC-8 included
};

// The header's coded number: UTF-8's pattern stretched to 36 bits. `at` moves past it.
std::optional<std::uint64_t> coded_number(ByteView header, std::size_t& at) {
    constexpr unsigned CONTINUATION_BITS = 6;
    constexpr std::uint8_t CONTINUATION_MASK = 0xC0;
    constexpr std::uint8_t CONTINUATION = 0x80;
    constexpr unsigned MAX_EXTRA = 6;
    const std::uint8_t lead = u8(header, at++);
    const auto ones = static_cast<unsigned>(std::countl_one(lead));
    if (ones == 1 || ones > MAX_EXTRA + 1) {
        return std::nullopt;
    }
    const unsigned extra = ones == 0 ? 0 : ones - 1;
    std::uint64_t value = ones == 0 ? lead : (lead & (0x7FU >> ones));
    for (unsigned index = 0; index < extra; ++index) {
        const std::uint8_t next = u8(header, at++);
        if ((next & CONTINUATION_MASK) != CONTINUATION) {
            return std::nullopt;
        }
        value = (value << CONTINUATION_BITS) | (next & ~CONTINUATION_MASK);
    }
    return value;
}

constexpr std::array<std::uint32_t, 12> SAMPLE_RATES{0,     88200, 176400, 192000, 8000,  16000,
                                                     22050, 24000, 32000,  44100,  48000, 96000};
constexpr std::array<unsigned, 8> SAMPLE_SIZES{0, 8, 12, 0, 16, 20, 24, 32};

// The frame header at the start of `header` (MAX_HEADER bytes, fewer at the end), checked against the
// stream's STREAMINFO.
std::optional<FrameHeader> frame_header(std::vector<std::byte> header, const StreamInfo& info) {
    constexpr unsigned LARGE_BLOCK_CODE = 8;
    constexpr std::uint32_t SMALL_BLOCK = 192;
    constexpr std::uint32_t MEDIUM_BLOCK = 576;
    constexpr std::uint32_t LARGE_BLOCK = 256;
    constexpr unsigned MAX_INDEPENDENT = 7;
    constexpr unsigned MID_SIDE = 10;
    constexpr std::uint32_t KILOHERTZ = 1000;
    constexpr std::uint32_t TENS = 10;
    const std::size_t available = header.size();
    header.resize(MAX_HEADER); // a short read's missing bytes read as zeros, and the length says so below
    if (u8(header, 0) != SYNC_HIGH || (u8(header, 1) & SYNC_LOW_MASK) != SYNC_LOW) {
        return std::nullopt;
    }
    FrameHeader frame;
    frame.variable = (u8(header, 1) & 1U) != 0;
    const unsigned block_code = u8(header, 2) >> 4U;
    const unsigned rate_code = u8(header, 2) & 0xFU;
    const unsigned assignment = u8(header, 3) >> 4U;
    const unsigned size_code = (u8(header, 3) >> 1U) & 0x7U;
    if (block_code == 0 || rate_code == 15 || assignment > MID_SIDE || size_code == 3 ||
        (u8(header, 3) & 1U) != 0) {
        return std::nullopt;
    }
    std::size_t at = 4;
    const auto number = coded_number(header, at);
    if (!number) {
        return std::nullopt;
    }
    frame.number = *number;
    std::uint32_t block_size = 0;
    if (block_code == 1) {
        block_size = SMALL_BLOCK;
    } else if (block_code < 6) {
        block_size = MEDIUM_BLOCK << (block_code - 2);
    } else if (block_code == 6) {
        block_size = u8(header, at++) + 1U;
    } else if (block_code == 7) {
        block_size = ((std::uint32_t{u8(header, at)} << 8U) | u8(header, at + 1)) + 1U;
        at += 2;
    } else {
        block_size = LARGE_BLOCK << (block_code - LARGE_BLOCK_CODE);
    }
    std::uint32_t rate = rate_code < SAMPLE_RATES.size() ? SAMPLE_RATES[rate_code] : 0;
    if (rate_code == 12) {
        rate = u8(header, at++) * KILOHERTZ;
    } else if (rate_code == 13 || rate_code == 14) {
        rate = ((std::uint32_t{u8(header, at)} << 8U) | u8(header, at + 1)) * (rate_code == 14 ? TENS : 1);
        at += 2;
    }
    const unsigned channels = assignment <= MAX_INDEPENDENT ? assignment + 1 : 2;
    const unsigned bits = size_code == 0 ? info.bits_per_sample : SAMPLE_SIZES[size_code];
    if ((rate != 0 && rate != info.sample_rate) || channels != info.channels ||
        bits != info.bits_per_sample || block_size > info.max_block || at >= available ||
        crc8(ByteView(header).first(at)) != u8(header, at)) {
        return std::nullopt;
    }
    frame.shape = {.block_size = block_size,
                   .channels = channels,
                   .channel_assignment = assignment,
                   .bits_per_sample = bits};
    frame.length = at + 1;
    return frame;
}

class FlacWalk {
public:
    explicit FlacWalk(CarveReader& reader) : reader_(reader) {}

    std::optional<Carved> walk() {
        auto metadata = flac::read_metadata(reader_);
        if (!metadata) {
            return std::nullopt;
        }
        Carved carved = walk_frames(*metadata);
        carved.title = metadata->title;
        return carved;
    }

private:
    Carved walk_frames(Metadata& metadata) {
        if (metadata.broke) {
            return carved_broken(metadata.end, "a metadata block does not hold together");
        }
        const StreamInfo& info = metadata.info;
        std::uint64_t at = metadata.end;
        std::uint64_t samples = 0;
        std::size_t next_point = 0;
        bool points_match = true;
        for (std::size_t index = 0; index < MAX_FRAMES; ++index) {
            // Each seek point must name a frame that begins where it says, with the sample it says.
            const std::vector<SeekPoint>& points = metadata.seek_points;
            for (; next_point < points.size() && points[next_point].offset <= at - metadata.end;
                 ++next_point) {
                points_match = points_match && points[next_point].offset == at - metadata.end &&
                               points[next_point].sample == samples;
            }
            if (info.total_samples != 0 && samples == info.total_samples) {
                if (!points_match || next_point < points.size()) {
                    metadata.unchecked.push_back(metadata.seek_table);
                }
                return flac::leaves_a_sector_unchecked(metadata.unchecked)
                           ? carved_unchecked(at, UNCHECKED_METADATA)
                           : carved_whole(at);
            }
            const auto end = frame_end(at, info, index, samples);
            if (!end) {
                if (info.total_samples == 0 && index > 0) {
                    return carved_unchecked(at, NO_SAMPLE_COUNT);
                }
                return carved_broken(at, why_);
            }
            at = *end;
        }
        return carved_broken(at, "it has more frames than a file this carver follows");
    }

    // The end of the frame at `at` when it checks and is the next one; `samples` counts its samples.
    std::optional<std::uint64_t> frame_end(std::uint64_t at, const StreamInfo& info, std::size_t index,
                                           std::uint64_t& samples) {
        const auto header = frame_header(reader_.bytes(at, MAX_HEADER), info);
        if (!header) {
            why_ = "a frame's header does not check";
            return std::nullopt;
        }
        if (index == 0) {
            variable_ = header->variable;
        }
        const std::uint64_t expected = header->variable ? samples : index;
        if (header->variable != variable_ || header->number != expected) {
            why_ = "a frame is not the next one";
            return std::nullopt;
        }
        BitReader bits(reader_, at + header->length, at + MAX_FRAME_BYTES);
        if (!flac::walk_subframes(bits, header->shape)) {
            why_ = "a frame's audio does not decode";
            return std::nullopt;
        }
        const std::uint64_t end = bits.byte_offset() + 2;
        if (!crc_checks(at, end)) {
            why_ = "a frame's CRC does not match";
            return std::nullopt;
        }
        samples += header->shape.block_size;
        if (info.total_samples != 0 && samples > info.total_samples) {
            why_ = "its frames hold more samples than it states";
            return std::nullopt;
        }
        return end;
    }

    // The CRC-16 over [at, end) comes out zero: the frame's own CRC at its end matches.
    bool crc_checks(std::uint64_t at, std::uint64_t end) {
        std::uint16_t crc = 0;
        for (std::uint64_t done = at; done < end;) {
            const std::vector<std::byte> piece =
                reader_.bytes(done, static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, end - done)));
            if (piece.empty()) {
                return false;
            }
            crc = crc16(crc, piece);
            done += piece.size();
        }
        return crc == 0;
    }

    CarveReader& reader_;
    bool variable_ = false;
    std::string why_;
};

class FlacCarver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "flac"; }
    [[nodiscard]] std::string_view extension() const override { return "flac"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        constexpr std::size_t LENGTH_AT = 5;
        return bytes_equal(head, 0, MARKER) && fits(head, LENGTH_AT + 2, 1) &&
               (u8(head, MARKER.size()) & TYPE_MASK) == STREAMINFO && u8(head, LENGTH_AT) == 0 &&
               u8(head, LENGTH_AT + 1) == 0 && u8(head, LENGTH_AT + 2) == STREAMINFO_LENGTH;
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        FlacWalk walk(reader);
        return walk.walk();
    }
};

} // namespace

const Carver& flac_carver() {
    static const FlacCarver carver;
    return carver;
}

} // namespace quillmere::deep
