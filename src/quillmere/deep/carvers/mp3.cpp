// MP3 (and MPEG audio layers I and II): an optional ID3v2 tag, then a chain of frames, each header's
// version, layer, bit rate, sample rate and padding giving the frame's length, each next header checking
// and keeping the version, layer and sample rate; then an optional APE tag (with its header) and an
// optional ID3v1 tag. A chain of frame headers proves little on its own: without an ID3v2 tag a start is
// taken only after MIN_BARE_FRAMES frames in a row check. A Xing, Info or VBRI header in the first frame
// states the frame count (and byte count) that the chain must match. MPEG audio frames carry no checksum
// of their sound, so a whole file is "unknown"; one whose chain stops short of its stated count is partly
// overwritten. The ID3v2 TIT2 and TPE1 frames (else the ID3v1 tag) name it.
#include <algorithm>
#include <array>

#include "quillmere/deep/carvers/carvers.hpp"
#include "quillmere/deep/carvers/sound_tags.hpp"

namespace quillmere::deep {

namespace {

constexpr std::uint32_t SYNC_MASK = 0xFFE00000U;
constexpr unsigned VERSION_SHIFT = 19;
constexpr unsigned LAYER_SHIFT = 17;
constexpr unsigned BITRATE_SHIFT = 12;
constexpr unsigned RATE_SHIFT = 10;
constexpr unsigned PADDING_SHIFT = 9;
constexpr unsigned MODE_SHIFT = 6;
constexpr std::uint32_t TWO_BITS = 0x3;
constexpr std::uint32_t FOUR_BITS = 0xF;
constexpr std::uint32_t VERSION_RESERVED = 1;
constexpr std::uint32_t VERSION_1 = 3;
constexpr std::uint32_t LAYER_RESERVED = 0;
constexpr std::uint32_t LAYER_3 = 1;
constexpr std::uint32_t LAYER_1 = 3;
constexpr std::uint32_t BITRATE_BAD = 15;
constexpr std::uint32_t RATE_RESERVED = 3;
constexpr std::uint32_t EMPHASIS_RESERVED = 2;
constexpr std::uint32_t MODE_MONO = 3;
constexpr std::size_t MIN_BARE_FRAMES = 4;
constexpr std::size_t MAX_FRAMES = std::size_t{1} << 24;
constexpr std::size_t MAX_TAG_READ = std::size_t{1} << 18;
constexpr std::uint64_t HEADER_BYTES = 4;
constexpr std::string_view APE_MARKER = "APETAGEX";
constexpr std::uint64_t APE_BLOCK = 32;
constexpr std::size_t APE_SIZE_AT = 12;
constexpr std::string_view V1_MARKER = "TAG";
constexpr std::uint64_t V1_BYTES = 128;
constexpr std::string_view XING = "Xing";
constexpr std::string_view INFO = "Info";
constexpr std::string_view VBRI = "VBRI";
constexpr std::uint64_t VBRI_AT = HEADER_BYTES + 32;
constexpr std::uint32_t XING_FRAMES = 0x1;
constexpr std::uint32_t XING_BYTES = 0x2;

// Kilobits a second by [version 1 or not][layer 1, 2, 3][index].
using RateRow = std::array<std::uint16_t, 15>;
constexpr std::array<std::array<RateRow, 3>, 2> BITRATES{{
    {{{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}},
    {{{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}},
}};
// Hertz by [version: 2.5, reserved, 2, 1][index].
constexpr std::array<std::array<std::uint32_t, 3>, 4> SAMPLE_RATES{
    {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}}};

struct FrameHeader {
    std::uint32_t version = 0;
    std::uint32_t layer = 0;
    std::uint32_t rate = 0;
    bool mono = false;
    std::uint64_t length = 0;

    [[nodiscard]] bool same_stream(const FrameHeader& other) const {
        return version == other.version && layer == other.layer && rate == other.rate;
    }
};

std::optional<FrameHeader> frame_header(std::uint32_t word) {
    constexpr std::uint64_t LAYER_1_SLOT = 4;
    constexpr std::uint64_t LAYER_1_FACTOR = 12;
    constexpr std::uint64_t FULL_FACTOR = 144;
    constexpr std::uint64_t HALF_FACTOR = 72;
    constexpr std::uint64_t KILO = 1000;
    FrameHeader frame{.version = (word >> VERSION_SHIFT) & TWO_BITS,
                      .layer = (word >> LAYER_SHIFT) & TWO_BITS,
                      .rate = 0,
                      .mono = ((word >> MODE_SHIFT) & TWO_BITS) == MODE_MONO,
                      .length = 0};
    const std::uint32_t bitrate_index = (word >> BITRATE_SHIFT) & FOUR_BITS;
    const std::uint32_t rate_index = (word >> RATE_SHIFT) & TWO_BITS;
    if ((word & SYNC_MASK) != SYNC_MASK || frame.version == VERSION_RESERVED ||
        frame.layer == LAYER_RESERVED || bitrate_index == 0 || bitrate_index == BITRATE_BAD ||
        rate_index == RATE_RESERVED || (word & TWO_BITS) == EMPHASIS_RESERVED) {
        return std::nullopt; // a free-format bit rate (index 0) gives no length to follow
    }
    frame.rate = SAMPLE_RATES[frame.version][rate_index];
    const bool version_1 = frame.version == VERSION_1;
    const std::uint64_t bitrate =
        std::uint64_t{BITRATES[version_1 ? 0 : 1][LAYER_1 - frame.layer][bitrate_index]} * KILO;
    const std::uint64_t padding = (word >> PADDING_SHIFT) & 1U;
    if (frame.layer == LAYER_1) {
        frame.length = (LAYER_1_FACTOR * bitrate / frame.rate + padding) * LAYER_1_SLOT;
    } else {
        const std::uint64_t factor = frame.layer == LAYER_3 && !version_1 ? HALF_FACTOR : FULL_FACTOR;
        frame.length = factor * bitrate / frame.rate + padding;
    }
    return frame;
}

// Where a Xing or Info header lies in a layer III frame: after its side information.
std::uint64_t xing_at(const FrameHeader& frame) {
    constexpr std::uint64_t SIDE_1_STEREO = 32;
    constexpr std::uint64_t SIDE_1_MONO = 17;
    constexpr std::uint64_t SIDE_2_STEREO = 17;
    constexpr std::uint64_t SIDE_2_MONO = 9;
    if (frame.version == VERSION_1) {
        return HEADER_BYTES + (frame.mono ? SIDE_1_MONO : SIDE_1_STEREO);
    }
    return HEADER_BYTES + (frame.mono ? SIDE_2_MONO : SIDE_2_STEREO);
}

// What a Xing, Info or VBRI header states of the stream.
struct Stated {
    std::optional<std::uint32_t> frames;
    std::optional<std::uint32_t> bytes;
};

Stated stated_counts(CarveReader& reader, std::uint64_t at, const FrameHeader& frame) {
    Stated stated;
    const std::uint64_t xing = at + xing_at(frame);
    const std::vector<std::byte> tag = reader.bytes(xing, XING.size());
    if (frame.layer == LAYER_3 && (bytes_equal(tag, 0, XING) || bytes_equal(tag, 0, INFO))) {
        const auto flags = reader.be32(xing + 4);
        std::uint64_t field = xing + 8;
        if (flags && (*flags & XING_FRAMES) != 0) {
            stated.frames = reader.be32(field);
            field += 4;
        }
        if (flags && (*flags & XING_BYTES) != 0) {
            stated.bytes = reader.be32(field);
        }
        return stated;
    }
    constexpr std::uint64_t VBRI_BYTES_AT = 10;
    constexpr std::uint64_t VBRI_FRAMES_AT = 14;
    if (bytes_equal(reader.bytes(at + VBRI_AT, VBRI.size()), 0, VBRI)) {
        stated.bytes = reader.be32(at + VBRI_AT + VBRI_BYTES_AT);
        stated.frames = reader.be32(at + VBRI_AT + VBRI_FRAMES_AT);
    }
    return stated;
}

// The frames from `at` on while each header checks and keeps to the first's stream, at most `most`.
struct Chain {
    std::uint64_t end = 0;
    std::uint64_t last_start = 0; // of the last frame, whose end no next header confirms
    std::size_t frames = 0;
    bool ran_past_volume = false;
    bool at_limit = false; // no next header could be read at all: the last frame's end is all there is
};

Chain follow_chain(CarveReader& reader, std::uint64_t at, std::size_t most) {
    Chain chain{.end = at, .last_start = at, .frames = 0, .ran_past_volume = false, .at_limit = false};
    std::optional<FrameHeader> first;
    while (chain.frames < most) {
        const auto word = reader.be32(chain.end);
        chain.at_limit = !word;
        const auto frame = word ? frame_header(*word) : std::nullopt;
        if (!frame || (first && !frame->same_stream(*first))) {
            break;
        }
        if (!reader.holds(chain.end, frame->length)) {
            chain.ran_past_volume = true;
            break;
        }
        first = first ? first : frame;
        chain.last_start = chain.end;
        chain.end += frame->length;
        ++chain.frames;
    }
    return chain;
}

// The tags after the frames: an APE tag with its header, then an ID3v1 tag. The offset after them.
std::uint64_t trailing_tags(CarveReader& reader, std::uint64_t at, std::string& v1_name) {
    if (bytes_equal(reader.bytes(at, APE_MARKER.size()), 0, APE_MARKER)) {
        const auto size = reader.le32(at + APE_SIZE_AT);
        const std::uint64_t footer = size && *size >= APE_BLOCK ? at + *size : 0;
        if (footer != 0 && bytes_equal(reader.bytes(footer, APE_MARKER.size()), 0, APE_MARKER)) {
            at = footer + APE_BLOCK;
        }
    }
    const std::vector<std::byte> v1 = reader.bytes(at, V1_BYTES);
    if (v1.size() == V1_BYTES && bytes_equal(v1, 0, V1_MARKER)) {
        v1_name = id3::v1_name(v1);
        at += V1_BYTES;
    }
    return at;
}

constexpr std::string_view NO_CHECKSUM =
    "every frame header checks, but MPEG audio frames carry no checksum of their sound";
constexpr std::string_view GUESSED_END =
    "every frame header checks, but MPEG audio frames carry no checksum of their sound, and nothing states "
    "how many there are: its end is where the chain of frames stops";

class Mp3Walk {
public:
    explicit Mp3Walk(CarveReader& reader) : reader_(reader) {}

    std::optional<Carved> walk() {
        const std::vector<std::byte> header = reader_.bytes(0, id3::HEADER_BYTES);
        const auto tag = id3::tag_length(header);
        std::uint64_t audio = 0;
        if (tag) {
            if (id3::has_footer(header) &&
                !bytes_equal(reader_.bytes(*tag - id3::FOOTER_BYTES, 3), 0, id3::FOOTER_MARKER)) {
                return std::nullopt;
            }
            audio = *tag;
            title_ = id3::v2_name(
                reader_.bytes(0, static_cast<std::size_t>(std::min<std::uint64_t>(*tag, MAX_TAG_READ))));
        }
        const auto word = reader_.be32(audio);
        const auto first = word ? frame_header(*word) : std::nullopt;
        if (!first) {
            return tag && reader_.holds(0, *tag)
                       ? std::optional(named(carved_broken(*tag, "no audio frame follows its ID3 tag")))
                       : std::nullopt;
        }
        const Stated stated = stated_counts(reader_, audio, *first);
        // A stated count ends the chain there (the Xing frame itself not counted in it, or counted).
        const std::size_t most = stated.frames ? std::size_t{*stated.frames} + 1 : MAX_FRAMES;
        const Chain chain = follow_chain(reader_, audio, most);
        if (!tag && chain.frames < MIN_BARE_FRAMES) {
            return std::nullopt; // a frame sync look-alike
        }
        if (chain.ran_past_volume) {
            return named(carved_broken(chain.end, "a frame runs past the end of the volume"));
        }
        std::string v1_name;
        const std::uint64_t end = trailing_tags(reader_, chain.end, v1_name);
        if (title_.empty()) {
            title_ = v1_name;
        }
        if (!stated.frames) {
            return named(carved_unchecked(end, GUESSED_END));
        }
        if (chain.frames < *stated.frames) {
            // Where a next header should follow and does not, the foreign bytes may begin inside the last
            // frame: only its start is sure. (Where nothing more can be read, its end is where the walk
            // was told to stop, as when a carved file is read back.)
            return named(carved_broken(chain.at_limit ? chain.end : chain.last_start,
                                       "its frames stop before the count its Xing or VBRI header states"));
        }
        const std::uint64_t audio_bytes = chain.end - audio;
        if (stated.bytes && *stated.bytes != audio_bytes && *stated.bytes != end) {
            return named(carved_broken(
                chain.end, "its frames do not add up to the length its Xing or VBRI header states"));
        }
        return named(carved_unchecked(end, NO_CHECKSUM));
    }

private:
    Carved named(Carved carved) const {
        carved.title = title_;
        return carved;
    }

    CarveReader& reader_;
    std::string title_;
};

class Mp3Carver final : public Carver {
public:
    [[nodiscard]] std::string_view type() const override { return "mp3"; }
    [[nodiscard]] std::string_view extension() const override { return "mp3"; }

    [[nodiscard]] bool recognises(ByteView head) const override {
        if (id3::tag_length(head)) {
            return true;
        }
        return fits(head, 0, HEADER_BYTES) &&
               frame_header(static_cast<std::uint32_t>((u8(head, 0) << 24U) | (u8(head, 1) << 16U) |
                                                       (u8(head, 2) << 8U) | u8(head, 3)));
    }

    [[nodiscard]] std::optional<Carved> carve(CarveReader& reader) const override {
        Mp3Walk walk(reader);
        return walk.walk();
    }
};

} // namespace

const Carver& mp3_carver() {
    static const Mp3Carver carver;
    return carver;
}

} // namespace quillmere::deep
