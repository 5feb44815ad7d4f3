/*
 * Fills a span with random bytes from the system generator, piece by piece, and throws on the
 * first failure, when earlier pieces are already filled. An empty span returns at once.
 */
#include "platform/random.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <system_error>

#include <windows.h>

#include <bcrypt.h>

namespace quillmere::platform {

namespace {

// BCryptGenRandom takes a 32-bit count.
constexpr std::size_t MAX_RANDOM_CHUNK = 1u << 30;

} // namespace

void secure_random_bytes(std::span<std::byte> out) {
    while (!out.empty()) {
        const std::size_t chunk = std::min(out.size(), MAX_RANDOM_CHUNK);
        // The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
        const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                                  static_cast<ULONG>(chunk), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are the warnings and errors.
        if (status < 0) {
            // "0x", eight digits and the null take 11 of the 16 characters.
            char code[16];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
            throw std::system_error(std::make_error_code(std::errc::io_error),
                                    std::string("the system's random number generator failed (status ") +
                                        code + ")");
        }
        out = out.subspan(chunk);
    }
}

} // namespace quillmere::platform
