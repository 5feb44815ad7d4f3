// What the compound-file (OLE2) carver's parts share: the file's sector tables as its walk read them, and
// the names the directory gives.
#pragma once

#include <array>
#include <vector>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep::ole2 {

inline constexpr std::uint32_t MAX_REGULAR_SECTOR = 0xFFFFFFFA;
inline constexpr std::uint32_t END_OF_CHAIN = 0xFFFFFFFE;
inline constexpr std::uint64_t MINI_SECTOR = 64;
inline constexpr std::uint64_t ENTRY_BYTES = 128;

struct DirectoryEntry {
    std::string name; // UTF-8
    std::uint8_t type = 0;
    std::uint32_t start = 0;
    std::uint64_t size = 0;
    std::array<std::byte, 16> clsid{};
};

// The sector tables read from the file, and the reading of a stream through them.
struct Tables {
    std::uint64_t sector = 0; // bytes
    std::vector<std::uint32_t> fat;
    std::vector<std::uint32_t> mini_fat;
    std::vector<std::uint32_t> mini_stream; // the sectors of the root entry's chain

    // Up to `most` bytes of a stream.
    [[nodiscard]] std::vector<std::byte> read(CarveReader& reader, const DirectoryEntry& entry,
                                              std::uint64_t cutoff, std::size_t most) const;
};

// The kind of document ("doc", "xls", "ppt", "msg"; empty for none of them) from the root's CLSID and the
// streams' names.
std::string kind_of(const std::vector<DirectoryEntry>& entries);

// PIDSI_TITLE of a SummaryInformation property set; empty when it has none.
std::string summary_title(ByteView property_set);

} // namespace quillmere::deep::ole2
