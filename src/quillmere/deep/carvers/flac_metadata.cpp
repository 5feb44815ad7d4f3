// FLAC's metadata blocks carry no checksum; what can be checked is checked. PADDING must be zeros; a
// VORBIS_COMMENT's lengths must tile the block exactly and its field names be what the format allows, so
// that only the text of its values goes unchecked; a SEEKTABLE's points are kept to be matched against the
// frames. The bytes of a picture, an application's data, a cue sheet or an unknown block are unchecked.
#include "quillmere/deep/carvers/flac_metadata.hpp"

#include <algorithm>

#include "quillmere/deep/carvers/sound_tags.hpp"

namespace quillmere::deep::flac {

namespace {

// Walks the block chain from just past the marker and gathers what the frame walk needs: the
// stream's parameters, the seek points, a title, the byte runs nothing vouches for, and where the
// frames begin. read_metadata follows the headers and hands each block after STREAMINFO to
// read_block, which sorts it into checked, unchecked or broken. An absent result means there is no
// usable STREAMINFO, while a later failure keeps what was gathered and sets `broke`. The frame
// walk may add the seek table to the unchecked runs before it calls leaves_a_sector_unchecked, so
// that call has to come last.
constexpr std::uint64_t MARKER_BYTES = 4;
constexpr std::uint64_t BLOCK_HEADER = 4;
constexpr std::uint8_t LAST_BLOCK = 0x80;
constexpr std::uint8_t TYPE_MASK = 0x7F;
constexpr std::uint8_t STREAMINFO = 0;
constexpr std::uint8_t PADDING = 1;
constexpr std::uint8_t SEEKTABLE = 3;
constexpr std::uint8_t VORBIS_COMMENT = 4;
constexpr std::uint8_t INVALID_TYPE = 127;
constexpr std::uint32_t STREAMINFO_LENGTH = 34;
constexpr std::size_t MAX_BLOCKS = 1024;
constexpr std::size_t PIECE = std::size_t{1} << 16;
constexpr std::uint64_t SEEK_POINT_BYTES = 18;
constexpr std::uint64_t MAX_SEEK_POINTS = std::uint64_t{1} << 16;
constexpr std::uint64_t PLACEHOLDER = ~std::uint64_t{0};
constexpr std::uint32_t MAX_COMMENTS = 1U << 16;
constexpr std::uint64_t LENGTH_BYTES = 4;
constexpr std::uint64_t SECTOR = 512;
constexpr char FIRST_NAME_CHARACTER = 0x20;
constexpr char LAST_NAME_CHARACTER = 0x7D;

std::optional<StreamInfo> read_stream_info(ByteView block) {
    if (block.size() != STREAMINFO_LENGTH) {
        return std::nullopt;
    }
    const auto b = [&](std::size_t at) { return std::uint64_t{u8(block, at)}; };
    StreamInfo info;
    info.max_block = static_cast<std::uint32_t>((b(2) << 8U) | b(3));
    // These 64 bits hold the sample rate (20 bits), channels less one (3), bits per sample less
    // one (5) and total samples (36). Bytes 0A C4 42 F0 at the start give 44100 Hz, 2 channels and
    // 16 bits.
    const std::uint64_t packed = (b(10) << 56U) | (b(11) << 48U) | (b(12) << 40U) | (b(13) << 32U) |
                                 (b(14) << 24U) | (b(15) << 16U) | (b(16) << 8U) | b(17);
    info.sample_rate = static_cast<std::uint32_t>(packed >> 44U);
    info.channels = static_cast<unsigned>((packed >> 41U) & 0x7U) + 1;
    info.bits_per_sample = static_cast<unsigned>((packed >> 36U) & 0x1FU) + 1;
    info.total_samples = packed & 0xFFFFFFFFFULL;
    constexpr std::uint32_t MIN_BLOCK = 16;
    constexpr unsigned MIN_BITS = 4;
    // A total of 0 samples is let through: it means the count is not stated, and the frame walk
    // handles that case.
    if (info.sample_rate == 0 || info.max_block < MIN_BLOCK || info.bits_per_sample < MIN_BITS) {
        return std::nullopt;
    }
    return info;
}

std::uint64_t be64(ByteView data, std::size_t at) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < 8; ++index) {
        value = (value << 8U) | u8(data, at + index);
    }
    return value;
}

// The points of a SEEKTABLE block at `data`, placeholders left out; absent when they are not in order.
std::optional<std::vector<SeekPoint>> read_seek_points(ByteView block) {
    if (block.size() % SEEK_POINT_BYTES != 0 || block.size() / SEEK_POINT_BYTES > MAX_SEEK_POINTS) {
        return std::nullopt;
    }
    std::vector<SeekPoint> points;
    for (std::size_t at = 0; at < block.size(); at += SEEK_POINT_BYTES) {
        const SeekPoint point{.sample = be64(block, at), .offset = be64(block, at + 8)};
        // A placeholder names no frame, so it is left out before the order check and never reaches
        // the frame walk.
        if (point.sample == PLACEHOLDER) {
            continue;
        }
        // Both fields must rise strictly, since the frame walk goes through the points once, in
        // step with the frames.
        if (!points.empty() &&
            (point.sample <= points.back().sample || point.offset <= points.back().offset)) {
            return std::nullopt;
        }
        points.push_back(point);
    }
    return points;
}

// The name is what precedes the first '=', and it may not be empty: "TITLE=x" passes, "=x" and
// "TITLE" do not. The value is not looked at.
bool valid_field_name(std::string_view text) {
    const std::size_t equals = text.find('=');
    return equals != std::string_view::npos && equals > 0 &&
           std::ranges::all_of(text.substr(0, equals),
                               [](char c) { return c >= FIRST_NAME_CHARACTER && c <= LAST_NAME_CHARACTER; });
}

// The unchecked runs of a VORBIS_COMMENT block at `data` (its vendor string and its values); absent when
// its lengths do not tile it or a field name is not one.
std::optional<std::vector<Run>> comment_runs(ByteView block, std::uint64_t data) {
    std::vector<Run> runs;
    std::uint64_t at = 0;
    const auto text_at = [&](std::uint64_t& from) -> std::optional<std::string_view> {
        // The size is tested first because the subtraction would wrap for a block under 4 bytes.
        if (block.size() < LENGTH_BYTES || from > block.size() - LENGTH_BYTES) {
            return std::nullopt;
        }
        const std::uint32_t length = u32(block, static_cast<std::size_t>(from));
        from += LENGTH_BYTES;
        if (length > block.size() - from) {
            return std::nullopt;
        }
        const std::string_view text(reinterpret_cast<const char*>(block.data() + from), length);
        // Runs are offsets in the file, not in the block: with `data` at 100, a 4-byte vendor
        // string gives 104 to 108.
        runs.push_back({data + from, data + from + length});
        from += length;
        return text;
    };
    // The vendor string comes first, then the count of comments. text_at leaves `at` within the
    // block, so the subtraction cannot wrap.
    if (!text_at(at) || block.size() - at < LENGTH_BYTES) {
        return std::nullopt;
    }
    const std::uint32_t count = u32(block, static_cast<std::size_t>(at));
    at += LENGTH_BYTES;
    if (count > MAX_COMMENTS) {
        return std::nullopt;
    }
    for (std::uint32_t index = 0; index < count; ++index) {
        const auto text = text_at(at);
        if (!text || !valid_field_name(*text)) {
            return std::nullopt;
        }
    }
    // Bytes left over mean the lengths do not tile the block. A 4-byte vendor string and the one
    // comment "A=b" need exactly 4 + 4 + 4 + 4 + 3 = 19 bytes.
    if (at != block.size()) {
        return std::nullopt;
    }
    return runs;
}

bool all_zero(CarveReader& reader, std::uint64_t at, std::uint64_t length) {
    for (std::uint64_t done = 0; done < length;) {
        const std::vector<std::byte> piece =
            reader.bytes(at + done, static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, length - done)));
        // An empty piece counts as failure; otherwise `done` would stand still and the loop would
        // not end.
        if (piece.empty() || !std::ranges::all_of(piece, [](std::byte b) { return b == std::byte{0}; })) {
            return false;
        }
        done += piece.size();
    }
    return true;
}

// `end` becomes the start of the block that failed, so the carved length stops before it.
Metadata broken_at(Metadata metadata, std::uint64_t at) {
    metadata.end = at;
    metadata.broke = true;
    return metadata;
}

// Reads the block of `type` with `length` bytes at `data` into `metadata`: false when it does not hold.
bool read_block(CarveReader& reader, std::uint8_t type, std::uint64_t data, std::uint32_t length,
                Metadata& metadata) {
    if (type == PADDING) {
        return all_zero(reader, data, length);
    }
    const Run whole{data, data + length};
    // Types with no check here are noted whole and not read, so a large picture costs no memory.
    if (type != SEEKTABLE && type != VORBIS_COMMENT) {
        metadata.unchecked.push_back(whole);
        return true;
    }
    const std::vector<std::byte> block = reader.bytes(data, length);
    if (block.size() != length) {
        return false;
    }
    if (type == SEEKTABLE) {
        auto points = read_seek_points(block);
        // A table out of order, or one after points were already taken, does not break the file:
        // its bytes just count as unchecked.
        if (points && metadata.seek_points.empty()) {
            metadata.seek_points = std::move(*points);
            metadata.seek_table = whole;
        } else {
            metadata.unchecked.push_back(whole);
        }
        return true;
    }
    auto runs = comment_runs(block, data);
    // The first comment block that yields a name wins, even if its lengths turn out not to tile.
    if (metadata.title.empty()) {
        metadata.title = vorbis_comment_name(block);
    }
    if (runs) {
        metadata.unchecked.insert(metadata.unchecked.end(), runs->begin(), runs->end());
    } else {
        metadata.unchecked.push_back(whole);
    }
    return true;
}

} // namespace

std::optional<Metadata> read_metadata(CarveReader& reader) {
    Metadata metadata;
    std::uint64_t at = MARKER_BYTES;
    for (std::size_t count = 0; count < MAX_BLOCKS; ++count) {
        const auto header = reader.be32(at);
        // The header is one flag bit, 7 bits of type and 24 of length: 0x84000010 is a last block
        // of type 4 with 16 bytes. A header that cannot be read is given the invalid type, so the
        // test below also guards the later use of *header.
        const auto type = static_cast<std::uint8_t>(header ? (*header >> 24U) & TYPE_MASK : INVALID_TYPE);
        const std::uint32_t length = header ? *header & 0xFFFFFFU : 0;
        const std::uint64_t data = at + BLOCK_HEADER;
        // STREAMINFO must be the first block and may not come again. A failure at the first block
        // means this is not a FLAC file at all; later it means a broken one.
        if ((count == 0) != (type == STREAMINFO) || type == INVALID_TYPE || !reader.holds(data, length)) {
            return count == 0 ? std::nullopt : std::optional(broken_at(std::move(metadata), at));
        }
        if (type == STREAMINFO) {
            const auto info = read_stream_info(reader.bytes(data, length));
            if (!info) {
                return std::nullopt;
            }
            metadata.info = *info;
        } else if (!read_block(reader, type, data, length, metadata)) {
            return broken_at(std::move(metadata), at);
        }
        at = data + length;
        if (((*header >> 24U) & LAST_BLOCK) != 0) {
            metadata.end = at;
            return metadata;
        }
    }
    // No block within the limit was flagged last, so where the frames begin is not known.
    return broken_at(std::move(metadata), at);
}

bool leaves_a_sector_unchecked(const std::vector<Run>& runs) {
    return std::ranges::any_of(runs, [](const Run& run) {
        // The first sector is left out, then the start is rounded up to a sector boundary. A run
        // from 600 to 1600 holds the sector at 1024 whole; one from 600 to 1500 does not.
        const std::uint64_t from = std::max(run.begin, SECTOR);
        const std::uint64_t sector = (from + SECTOR - 1) / SECTOR * SECTOR;
        // The first test keeps the subtraction from wrapping when the rounded start lies past the
        // run's end.
        return sector < run.end && run.end - sector >= SECTOR;
    });
}

} // namespace quillmere::deep::flac
