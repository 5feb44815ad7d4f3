// Fuzz target for the deep scan on FAT32 (the driver is in reader_fuzz.hpp): the ordinary scan and the pass
// over every cluster of the input, then every listed entry read, peeked at and found again by its
// reference through the reader dispatch hands out, which sends the deep scan's references to their own
// reader.
#include "quillmere/deep.hpp"
#include "quillmere/fat32.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

const fuzz::ReaderFacts DEEP_FAT32{
    .file_system = FileSystem::fat32,
    .parser = []() -> const FileSystemParser& { return parser_for(FileSystem::fat32); },
    .chunk_limit = fat32::READ_CHUNK,
    .ref_reads_back =
        [](const std::string& ref) {
            return deep::is_deep_ref(ref) || fat32::parse_ref(ref).identity.has_value();
        },
    .handle = [](const DeletedEntry& entry) { return EntryHandle{.ref = entry.ref}; },
    .deep = true,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(DEEP_FAT32, data, size);
}
