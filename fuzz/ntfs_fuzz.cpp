// Fuzz target for the NTFS reader (the driver is in reader_fuzz.hpp).
#include "quillmere/ntfs.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

bool ref_reads_back(const std::string& ref) {
    (void)ntfs::split_ref(ref); // throws, and so fails the run, when it cannot
    return true;
}

const fuzz::ReaderFacts NTFS{
    .file_system = FileSystem::ntfs,
    .parser = ntfs::parser,
    .chunk_limit = ntfs::DATA_CHUNK_BYTES,
    .may_read_past_size = true,
    .ref_reads_back = ref_reads_back,
    .handle =
        [](const DeletedEntry& entry) { return EntryHandle{.record = ntfs::split_ref(entry.ref).record}; },
    // Every reference but a named stream's, which only the scan resolves.
    .locates = [](const std::string& ref) { return !ntfs::split_ref(ref).stream; },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(NTFS, data, size);
}
