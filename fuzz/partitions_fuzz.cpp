// Fuzz target for partition tables: any bytes read as the start of a disk give a table, never a throw, a
// crash or a hang, and each partition it lists opens as a window that stays inside the image.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "quillmere/partitions.hpp"
#include "quillmere/volumes.hpp"

namespace {

using namespace quillmere;

constexpr std::uint64_t BOOT_SECTOR_BYTES = 512;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_window(const std::shared_ptr<BytesSource>& disk, const Partition& partition) {
    RegionSource window(disk, partition.start_bytes, partition.length_bytes);
    if (partition.start_bytes >= disk->size()) {
        require(window.size() == 0);
        return;
    }
    require(window.size() <= disk->size() - partition.start_bytes);
    require(window.size() <= partition.length_bytes);
    if (window.size() > 0) {
        (void)window.read_at(0, std::min(window.size(), BOOT_SECTOR_BYTES));
        (void)window.read_at(window.size() - 1, BOOT_SECTOR_BYTES); // past its end reads as zeros
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::byte*>(data);
    auto disk = std::make_shared<BytesSource>(std::vector<std::byte>(bytes, bytes + size));
    const PartitionTable table = read_partition_table(*disk); // damage is a warning: a throw aborts the run
    require(table.scheme != PartitionScheme::none || (table.partitions.empty() && table.warnings.empty()));
    std::set<unsigned> numbers;
    for (const Partition& partition : table.partitions) {
        require(partition.number >= 1 && numbers.insert(partition.number).second);
        check_window(disk, partition);
    }
    for (const Partition* partition : supported_partitions(table)) {
        require(is_supported(partition->file_system));
    }
    return 0;
}
