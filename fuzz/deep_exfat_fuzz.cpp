// Fuzz target for the deep scan on exFAT (the driver is in reader_fuzz.hpp): the ordinary scan and the pass
// over every free cluster of the input, then every listed entry read, peeked at and found again by its
// reference through the reader dispatch hands out, which sends the deep scan's references to their own
// reader.
#include "quillmere/deep.hpp"
#include "quillmere/exfat.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

bool ref_reads_back(const std::string& ref) {
    if (!deep::is_deep_ref(ref)) {
        (void)exfat::parse_ref(ref); // throws, and so fails the run, when it cannot
    }
    return true;
}

const fuzz::ReaderFacts DEEP_EXFAT{
    .file_system = FileSystem::exfat,
    .parser = []() -> const FileSystemParser& { return parser_for(FileSystem::exfat); },
    .ref_reads_back = ref_reads_back,
    .handle = [](const DeletedEntry& entry) { return EntryHandle{.ref = entry.ref}; },
    .deep = true,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(DEEP_EXFAT, data, size);
}
