// What the ZIP carver's parts share: the entries its walk checked, and the checks and names that follow
// from them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quillmere/deep/carvers/carvers.hpp"

namespace quillmere::deep::zip {

// Compression methods up to this number are the format's own (later ones are rare or encrypted).
inline constexpr std::uint16_t MAX_METHOD = 99;

// One entry as its local header and its checked data give it.
struct Entry {
    std::uint64_t offset = 0; // of its local header
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
};

// Replaces the sizes (and the offset, when given) that a header marks as kept in its ZIP64 extra field.
void apply_zip64(ByteView extra, std::uint64_t& size, std::uint64_t& compressed, std::uint64_t* offset);

// The data descriptor after an entry's data at `at` matches `entry`: the offset after it.
std::optional<std::uint64_t> check_descriptor(CarveReader& reader, std::uint64_t at, const Entry& entry);

// The central directory at `at` names exactly `entries` (sorted by offset), and the end record after it
// matches: the offset after the end record; absent with `why` set otherwise.
std::optional<std::uint64_t> check_directory(CarveReader& reader, std::uint64_t at,
                                             const std::vector<Entry>& entries, std::string& why);

// True for the entries whose first bytes name the archive (its kind, its title).
bool names_worth_keeping(std::string_view name);

// The kind of document (its folder and extension) and its title from what was kept.
void name_archive(const std::vector<Entry>& entries, const std::map<std::string, std::string>& kept,
                  Carved& carved);

} // namespace quillmere::deep::zip
