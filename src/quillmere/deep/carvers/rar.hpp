// What the RAR carver's two walks (RAR5, and RAR 1.5 to 4.x) share.
#pragma once

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep::rar {

// Both end in a NUL byte, which the lengths keep.
inline constexpr std::string_view MARKER_4{"Rar!\x1a\x07\x00", 7};
inline constexpr std::string_view MARKER_5{"Rar!\x1a\x07\x01\x00", 8};

inline constexpr std::string_view NOT_CHECKED =
    "its headers check, but some of its files are packed, and RAR checks packed data only once unpacked, "
    "which carving does not do";

// How far a walk got.
struct Walk {
    std::uint64_t at = 0;    // the end of the last block that checked
    bool ended = false;      // the end-of-archive block was reached
    bool all_checked = true; // every file's data was stored and its CRC matched
    std::string why;         // why the walk stopped before the end
};

Walk walk_rar5(CarveReader& reader);
Walk walk_rar4(CarveReader& reader);

} // namespace quillmere::deep::rar
