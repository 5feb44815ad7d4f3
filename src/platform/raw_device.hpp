// The raw volume device: a mounted volume opened for reading only. The core reads volumes only through
// this interface, so that its alignment and size rules can be exercised over an in-memory device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace quillmere::platform {

class RawDevice {
public:
    virtual ~RawDevice() = default;

    // Reads up to `out.size()` bytes at the absolute byte position `offset` and returns how many arrived:
    // fewer at the end of the device, none past it. For an unbuffered device the caller passes
    // sector-aligned positions, lengths and memory. A read error throws std::system_error.
    virtual std::size_t read(std::uint64_t offset, std::span<std::byte> out) = 0;

    // The device's own answer to the length query; 0 when the query is not available or fails.
    virtual std::uint64_t length() noexcept = 0;

    // Releases the handle; errors while closing are ignored. Safe to call more than once.
    virtual void close() noexcept = 0;
};

// Opens the volume device "\\.\X:" for reading only, unbuffered, sharing it with the programs that have
// the volume mounted. An open error (access denied without administrator rights, device not ready)
// throws std::system_error with the system's code.
std::unique_ptr<RawDevice> open_raw_device(const std::string& device_path);

// True when `code` says that the system refused access (on Windows error 5 among others).
bool is_access_denied(const std::error_code& code) noexcept;

} // namespace quillmere::platform
