// Fuzz target for the FAT32 reader (the driver is in reader_fuzz.hpp).
#include "quillmere/fat32.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

const fuzz::ReaderFacts FAT32{
    .file_system = FileSystem::fat32,
    .parser = fat32::parser,
    .chunk_limit = fat32::READ_CHUNK,
    .ref_reads_back = [](const std::string& ref) { return fat32::parse_ref(ref).identity.has_value(); },
    .handle = [](const DeletedEntry& entry) { return EntryHandle{.ref = entry.ref}; },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(FAT32, data, size);
}
