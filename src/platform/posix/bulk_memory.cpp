#include "platform/bulk_memory.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace quillmere::platform {

void advise_bulk_memory(void* data, std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    if (data == nullptr || bytes > UINTPTR_MAX - begin) {
        return;
    }
    // Only whole huge pages inside the range: the memory around it may belong to something else.
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE - 1);
    if (first < last) {
        // EINVAL where the kernel has no transparent huge pages: the memory then stays as it was.
        ::madvise(static_cast<char*>(data) + (first - begin), last - first, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)bytes;
#endif
}

} // namespace quillmere::platform
