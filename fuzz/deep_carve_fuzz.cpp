// Fuzz target for the carvers: the input is a volume's bytes after a candidate start, and every carver
// walks it whether or not it recognises the start. A walk must end, stay inside the input, and list only
// what it walked: a length inside the input, a status that says why it is not intact, a name fit for a
// file.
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
        const std::optional<deep::Carved> carved = carver->carve(reader);
        if (!carved) {
            continue;
        }
        require(carved->length <= size);
        require(carved->status == EntryStatus::intact || !carved->note.empty());
        const DeletedEntry entry = deep::carved_entry(FileSystem::fat32, *carver, 0, *carved);
        require(entry.name.find_first_of("\\/:*?\"<>|") == std::string::npos);
    }
    return 0;
}
