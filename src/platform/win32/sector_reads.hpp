// Reads from a device that accepts whole sectors only (a volume opened by a device path such as
// "\\.\HarddiskVolume3"): any byte range is served from aligned whole-sector reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace quillmere::platform::win32 {

// 4096 covers devices with 512-byte and with 4096-byte sectors alike.
inline constexpr std::uint64_t DEVICE_SECTOR = 4096;

// Reads up to `out.size()` bytes at `offset` and returns how many arrived.
using PositionedRead = std::function<std::size_t(std::uint64_t offset, std::span<std::byte> out)>;

// Fills `out` from `offset` of a device `length` bytes long, asking `read` only for spans that start
// on a sector, lie in sector-aligned memory and are whole sectors long (or end at `length`). Returns
// how many bytes arrived: fewer at the end of the device, none past it.
std::size_t read_in_whole_sectors(const PositionedRead& read, std::uint64_t offset, std::span<std::byte> out,
                                  std::uint64_t length);

} // namespace quillmere::platform::win32
