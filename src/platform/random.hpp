// The system's secure random source.
#pragma once

#include <cstddef>
#include <span>

namespace quillmere::platform {

// Fills `out` with bytes from the system's cryptographically secure random source. A failure of the
// source throws std::system_error; `out` is then not to be used.
void secure_random_bytes(std::span<std::byte> out);

} // namespace quillmere::platform
