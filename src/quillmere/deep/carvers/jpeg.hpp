// What the JPEG carver's parts share: the tables and the frame its segments declare, and the check of one
// scan's coded data.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep::jpeg {

inline constexpr std::size_t MAX_CODE_BITS = 16;
inline constexpr std::size_t TABLE_SLOTS = 4;
// Codes this long or shorter (nearly all of them) are decoded by one look-up of their first bits.
inline constexpr std::size_t FAST_BITS = 10;

// A Huffman table in the canonical form the format defines: per code length, the smallest and largest
// code and where its values begin.
struct HuffmanTable {
    std::array<std::int32_t, MAX_CODE_BITS + 1> min_code{};
    std::array<std::int32_t, MAX_CODE_BITS + 1> max_code{};
    std::array<std::int32_t, MAX_CODE_BITS + 1> first_value{};
    std::vector<std::uint8_t> values;
    // For each value of the next FAST_BITS bits: the length of the code they begin (0: a longer one) and its
    // value.
    std::array<std::uint8_t, std::size_t{1} << FAST_BITS> fast_length{};
    std::array<std::uint8_t, std::size_t{1} << FAST_BITS> fast_value{};
    bool defined = false;
};

struct FrameComponent {
    std::uint8_t id = 0;
    std::uint8_t horizontal = 1;
    std::uint8_t vertical = 1;
};

struct ScanComponent {
    std::size_t frame_index = 0;
    std::uint8_t dc_table = 0;
    std::uint8_t ac_table = 0;
};

// What the segments before a scan declared.
struct Tables {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t precision = 0;
    std::vector<FrameComponent> components;
    std::array<HuffmanTable, TABLE_SLOTS> dc;
    std::array<HuffmanTable, TABLE_SLOTS> ac;
    std::uint32_t restart_interval = 0;
};

// The tables of one DHT segment's payload; false when one is malformed.
bool read_huffman_tables(ByteView payload, Tables& tables);

// Where a scan's coded data ended, or where and why it broke.
struct ScanEnd {
    std::uint64_t at = 0; // the marker after the scan, or the byte where it broke
    std::string broken;   // empty when it checked
};

// Where the check of a scan stood at the start of an MCU: enough to go on from there over other bytes.
struct ScanCheckpoint {
    std::uint64_t at = 0;     // the next byte to load
    std::uint64_t buffer = 0; // the bits loaded and not yet taken, from the top
    std::uint8_t held = 0;
    std::uint64_t mcu = 0;
    std::uint32_t next_restart = 0;
};

// The checkpoints a check keeps: the first MCU start in each stretch of `every` bytes (a cluster), the
// last MAX_CHECKPOINTS of them.
struct ScanCheckpoints {
    static constexpr std::size_t MAX_CHECKPOINTS = 64;
    std::uint64_t every = 0;
    std::vector<ScanCheckpoint> kept;
};

// Decodes every block of the scan whose coded data begins at `at`, restart markers included, and checks
// that the data ends, exactly after its last block, at a marker. Keeps checkpoints when asked.
ScanEnd check_scan(CarveReader& reader, std::uint64_t at, const Tables& tables,
                   const std::vector<ScanComponent>& scan, ScanCheckpoints* checkpoints = nullptr);

// The same check from a checkpoint on, over `reader`'s bytes from the checkpoint's on.
ScanEnd resume_scan(CarveReader& reader, const ScanCheckpoint& from, const Tables& tables,
                    const std::vector<ScanComponent>& scan);

// The photo in two pieces whose scan (coded data from `data`) broke at `broke_at`: the whole file read
// across the join, when the reader may look for a second piece and one is found where the file then
// checks from start to end.
std::optional<Carved> join_second_piece(CarveReader& reader, const ScanCheckpoints& checkpoints,
                                        std::uint64_t data, std::uint64_t broke_at, const Tables& tables,
                                        const std::vector<ScanComponent>& scan);

// Skips coded data that is not decoded: the offset of the first marker after `at` that is not a restart
// marker; absent when none lies before the limit.
std::optional<std::uint64_t> skip_scan(CarveReader& reader, std::uint64_t at);

// "2019-12-24 23-48-46 Canon EOS 80D" and the time from an EXIF block (the TIFF structure after "Exif").
struct ExifNames {
    std::string title;
    std::optional<DateTime> taken;
};
ExifNames read_exif(ByteView tiff);

} // namespace quillmere::deep::jpeg
