// Fuzz target for the carvers: the input is a volume's bytes after a candidate start, and every carver
// walks it whether or not it recognises the start. A walk must end, stay inside the input, and list only
// what it walked: a length inside the input, a status that says why it is not intact, a name fit for a
// file. Every other 512 bytes may hold a second piece, so the searches for one are walked too; a joined
// file's pieces must both lie inside the input.
#include <cstdlib>
#include <vector>

#include "quillmere/deep/carve.hpp"
#include "quillmere/scan.hpp"

namespace {

using namespace quillmere;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class EveryCluster final : public deep::JoinSpace {
public:
    [[nodiscard]] std::uint64_t cluster_size() const override { return 512; }
    [[nodiscard]] bool may_continue(BlockSource& source, std::uint64_t offset) const override {
        return offset < source.size();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(data[i]);
    }
    const auto source = bytes_source(bytes);
    for (const deep::Carver* carver : deep::carvers()) {
        (void)carver->recognises(ByteView(bytes).first(std::min(size, deep::HEAD_BYTES)));
        deep::CarveReader reader(*source, 0, size);
        const EveryCluster joins;
        reader.allow_joins(&joins);
        const std::optional<deep::Carved> carved = carver->carve(reader);
        if (!carved) {
            continue;
        }
        require(carved->gap == 0
                    ? carved->length <= size
                    : carved->second_at < carved->length && carved->length + carved->gap <= size);
        require(carved->status == EntryStatus::intact || !carved->note.empty());
        const DeletedEntry entry = deep::carved_entry(FileSystem::fat32, *carver, 0, *carved);
        require(entry.name.find_first_of("\\/:*?\"<>|") == std::string::npos);
    }
    return 0;
}
