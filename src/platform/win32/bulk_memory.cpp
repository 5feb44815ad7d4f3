#include "platform/bulk_memory.hpp"

namespace quillmere::platform {

// Windows backs ordinary allocations with 4 KiB pages and offers large pages only to a process that holds
// the "Lock pages in memory" privilege (SeLockMemoryPrivilege), which a desktop program does not have and
// should not ask for. So the hint is taken and nothing is done.
void advise_bulk_memory(void* data, std::size_t bytes) noexcept {
    (void)data;
    (void)bytes;
}

} // namespace quillmere::platform
