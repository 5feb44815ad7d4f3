// Fuzz target for the exFAT reader (the driver is in reader_fuzz.hpp). Its chunks are not bounded: a read
// takes at least one whole cluster, and a cluster may be 32 MiB.
#include "quillmere/exfat.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

bool ref_reads_back(const std::string& ref) {
    (void)exfat::parse_ref(ref); // throws, and so fails the run, when it cannot
    return true;
}

const fuzz::ReaderFacts EXFAT{
    .file_system = FileSystem::exfat,
    .parser = exfat::parser,
    .ref_reads_back = ref_reads_back,
    .handle = [](const DeletedEntry& entry) { return EntryHandle{.ref = entry.ref}; },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(EXFAT, data, size);
}
