// The traps of the sound and archive formats, walked by their carvers straight over a file followed by
// noise: an MP3 start that only looks like frames, and files whose one damaged checksum (an Ogg page's, a
// FLAC frame's, a RAR header's, a 7z closing header's) must end the walk exactly at the damaged part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"

namespace quillmere::deep {
namespace {

using Bytes = std::vector<std::byte>;

constexpr std::size_t NOISE_AFTER = 8192;
constexpr std::size_t PADDING = 2048; // tone.flac's padding block, its last metadata block

Bytes sample(const std::string& file) {
    std::ifstream in(std::filesystem::path(QUILLMERE_FIXTURES) / "carve" / file, std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Bytes bytes(raw.size());
    std::ranges::transform(raw, bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
    EXPECT_FALSE(bytes.empty()) << file;
    return bytes;
}

Bytes noise(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes out(count);
    for (std::byte& value : out) {
        value = static_cast<std::byte>(generator() & 0xFFU);
    }
    return out;
}

// `bytes` followed by noise, walked by the carver of `type`. Walked again only as far as it found, as a
// carved file is read back, it must end in the same place with the same grade.
std::optional<Carved> carve_over_noise(const std::string& type, Bytes bytes) {
    const Bytes after = noise(NOISE_AFTER, static_cast<std::uint32_t>(bytes.size()));
    bytes.insert(bytes.end(), after.begin(), after.end());
    const Carver* carver = carver_for(type);
    if (carver == nullptr) {
        ADD_FAILURE() << "no carver of " << type;
        return std::nullopt;
    }
    const auto source = bytes_source(bytes);
    CarveReader reader(*source, 0, bytes.size());
    const auto carved = carver->carve(reader);
    if (carved) {
        CarveReader again(*source, 0, carved->length);
        const auto read_back = carver->carve(again);
        EXPECT_TRUE(read_back && read_back->length == carved->length && read_back->status == carved->status)
            << "walked again up to its end, it no longer ends there: " << carved->note;
    }
    return carved;
}

Bytes flipped(Bytes bytes, std::size_t at) {
    bytes.at(at) ^= std::byte{0x01};
    return bytes;
}

// Where the FLAC sample's first frame begins: after its last metadata block.
std::size_t first_flac_frame(const Bytes& flac) {
    std::size_t at = 4;
    while (true) {
        const auto header = std::to_integer<unsigned>(flac.at(at));
        const std::size_t length = (std::to_integer<std::size_t>(flac.at(at + 1)) << 16U) |
                                   (std::to_integer<std::size_t>(flac.at(at + 2)) << 8U) |
                                   std::to_integer<std::size_t>(flac.at(at + 3));
        at += 4 + length;
        if ((header & 0x80U) != 0) {
            return at;
        }
    }
}

// Where the FLAC sample's second frame begins: its sync code, and frame number 1 where tone.flac has it.
std::size_t second_flac_frame(const Bytes& flac, std::size_t first) {
    for (std::size_t at = first + 1; at + 4 < flac.size(); ++at) {
        if (flac[at] == std::byte{0xFF} && flac[at + 1] == std::byte{0xF8} &&
            flac[at + 4] == std::byte{0x01}) {
            return at;
        }
    }
    ADD_FAILURE() << "no second frame";
    return first + 1;
}

// Where an Ogg file's `index`-th page begins.
std::size_t ogg_page(const Bytes& ogg, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t page = 0; page < index; ++page) {
        const std::size_t segments = std::to_integer<std::size_t>(ogg.at(at + 26));
        std::size_t length = 27 + segments;
        for (std::size_t segment = 0; segment < segments; ++segment) {
            length += std::to_integer<std::size_t>(ogg.at(at + 27 + segment));
        }
        at += length;
    }
    return at;
}

// Four MPEG-1 layer III frames of 128 kbit/s at 44.1 kHz (417 bytes each), their sound all zeros.
Bytes bare_frames(std::size_t count) {
    constexpr std::size_t FRAME = 417;
    Bytes out;
    for (std::size_t index = 0; index < count; ++index) {
        Bytes frame(FRAME);
        frame[0] = std::byte{0xFF};
        frame[1] = std::byte{0xFB};
        frame[2] = std::byte{0x90};
        frame[3] = std::byte{0xC4};
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(CarvingSound, FrameSyncLookAlikesAreNotMp3Files) {
    EXPECT_FALSE(carve_over_noise("mp3", bare_frames(1)));
    EXPECT_FALSE(carve_over_noise("mp3", bare_frames(3)));
    const auto four = carve_over_noise("mp3", bare_frames(4));
    ASSERT_TRUE(four);
    EXPECT_EQ(four->length, 4 * 417u);
    EXPECT_EQ(four->status, EntryStatus::unknown);
}

struct Damage {
    std::string what;
    std::string type;
    Bytes bytes;
    std::size_t broken_at; // the length the walk must stop at
    std::string why;       // part of the note
};

TEST(CarvingSound, ADamagedChecksumEndsTheWalkAtTheDamagedPart) {
    const Bytes ogg = sample("tone.ogg");
    const Bytes flac = sample("tone.flac");
    const std::size_t frame = first_flac_frame(flac);
    const Bytes rar = sample("stored.rar");
    const Bytes old_rar = sample("old.rar");
    const Bytes seven = sample("plain.7z");
    const Bytes tagged = sample("tagged.mp3");
    const std::vector<Damage> cases{
        {"Ogg page with a wrong CRC", "ogg", flipped(ogg, ogg_page(ogg, 3) + 22), ogg_page(ogg, 3),
         "a page's CRC does not match"},
        {"Ogg page with a changed byte", "ogg", flipped(ogg, ogg_page(ogg, 2) + 100), ogg_page(ogg, 2),
         "a page's CRC does not match"},
        {"FLAC padding with a changed byte", "flac", flipped(flac, frame - 100), frame - PADDING - 4,
         "a metadata block does not hold together"},
        {"FLAC frame with a wrong CRC", "flac", flipped(flac, second_flac_frame(flac, frame) - 1), frame,
         "a frame's CRC does not match"},
        {"FLAC frame with a changed byte", "flac", flipped(flac, frame + 40), frame, "a frame's"},
        {"FLAC sample count beyond its frames", "flac", Bytes(flac.begin(), flac.end() - 200), 0,
         "a frame's"},
        {"RAR5 file header with a changed byte", "rar", flipped(rar, 16 + 4 + 3), 16,
         "header CRC does not match"},
        {"RAR5 stored file with a changed byte", "rar", flipped(rar, 200), 0, "does not match its CRC"},
        {"RAR4 stored file with a changed byte", "rar", flipped(old_rar, 200), 0, "does not match its CRC"},
        {"7z closing header with a changed byte", "7z", flipped(seven, seven.size() - 10), 0,
         "CRC does not match"},
        {"MP3 cut before the frame count of its Xing header", "mp3",
         Bytes(tagged.begin(), tagged.begin() + 3000), 0, "stop before the count"},
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.what);
        const auto carved = carve_over_noise(damage.type, damage.bytes);
        ASSERT_TRUE(carved) << "its start still checks";
        EXPECT_EQ(carved->status, EntryStatus::partly_overwritten) << carved->note;
        EXPECT_NE(carved->note.find(damage.why), std::string::npos) << carved->note;
        if (damage.broken_at != 0) {
            EXPECT_EQ(carved->length, damage.broken_at);
        }
        EXPECT_LE(carved->length, damage.bytes.size());
    }
}

// seeking.flac's seek table (60 points from byte 46) reaches past its first sector: it is checked against
// the frames, and a point that names no frame leaves a sector that nothing checks.
TEST(CarvingSound, FlacSeekPointsMustNameItsFrames) {
    constexpr std::size_t POINTS_AT = 46;
    constexpr std::size_t POINT_BYTES = 18;
    constexpr std::size_t OFFSET_LOW_BYTE = 15;
    const Bytes flac = sample("seeking.flac");
    const auto whole = carve_over_noise("flac", flac);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, EntryStatus::intact) << whole->note;
    const auto moved =
        carve_over_noise("flac", flipped(flac, POINTS_AT + 40 * POINT_BYTES + OFFSET_LOW_BYTE));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, EntryStatus::unknown);
    EXPECT_EQ(moved->length, flac.size());
    EXPECT_NE(moved->note.find("no checksum covers"), std::string::npos) << moved->note;
}

// The pages of an Ogg file, each as its bytes.
std::vector<Bytes> ogg_pages(const Bytes& ogg) {
    std::vector<Bytes> pages;
    for (std::size_t index = 0; ogg_page(ogg, index) < ogg.size(); ++index) {
        const auto from = ogg.begin() + static_cast<std::ptrdiff_t>(ogg_page(ogg, index));
        const auto to = ogg.begin() + static_cast<std::ptrdiff_t>(ogg_page(ogg, index + 1));
        pages.emplace_back(from, to);
    }
    return pages;
}

// Two streams in one file, as a film's picture and sound are: both first pages first, then the rest of
// each in turn. A first page after the streams began is where the file broke.
TEST(CarvingSound, MultiplexedOggStreamsAreFollowedTogether) {
    const std::vector<Bytes> vorbis = ogg_pages(sample("tone.ogg"));
    const std::vector<Bytes> opus = ogg_pages(sample("tone.opus"));
    Bytes together;
    for (std::size_t index = 0; index < std::max(vorbis.size(), opus.size()); ++index) {
        for (const auto* stream : {&vorbis, &opus}) {
            if (index < stream->size()) {
                together.insert(together.end(), (*stream)[index].begin(), (*stream)[index].end());
            }
        }
    }
    const auto carved = carve_over_noise("ogg", together);
    ASSERT_TRUE(carved);
    EXPECT_EQ(carved->status, EntryStatus::intact) << carved->note;
    EXPECT_EQ(carved->length, together.size());
    EXPECT_EQ(carved->title, "Quill Choir - Evening tone");

    Bytes late = vorbis[0];
    late.insert(late.end(), vorbis[1].begin(), vorbis[1].end());
    late.insert(late.end(), opus[0].begin(), opus[0].end());
    const auto broken = carve_over_noise("ogg", late);
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->status, EntryStatus::partly_overwritten);
    EXPECT_EQ(broken->length, vorbis[0].size() + vorbis[1].size());
}

} // namespace
} // namespace quillmere::deep
