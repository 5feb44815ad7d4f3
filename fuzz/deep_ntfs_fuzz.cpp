// Fuzz target for the deep scan on NTFS (the driver is in reader_fuzz.hpp): the ordinary scan and the pass
// over every sector of the input, then every listed entry read, peeked at and found again by its
// reference through the reader dispatch hands out, which sends the deep scan's references to their own
// reader.
#include "quillmere/deep.hpp"
#include "quillmere/ntfs.hpp"
#include "reader_fuzz.hpp"

namespace {

using namespace quillmere;

bool ref_reads_back(const std::string& ref) {
    if (!deep::is_deep_ref(ref)) {
        (void)ntfs::split_ref(ref); // throws, and so fails the run, when it cannot
    }
    return true;
}

const fuzz::ReaderFacts DEEP_NTFS{
    .file_system = FileSystem::ntfs,
    .parser = []() -> const FileSystemParser& { return parser_for(FileSystem::ntfs); },
    .chunk_limit = ntfs::DATA_CHUNK_BYTES,
    .may_read_past_size = true,
    .ref_reads_back = ref_reads_back,
    .handle =
        [](const DeletedEntry& entry) {
            if (deep::is_deep_ref(entry.ref)) {
                return EntryHandle{.ref = entry.ref};
            }
            const ntfs::EntryRef ref = ntfs::split_ref(entry.ref);
            return EntryHandle{.ref = entry.ref, .record = ref.record, .expected_sequence = ref.sequence};
        },
    // Every reference but a named stream's, which only the scan resolves.
    .locates = [](const std::string& ref) { return deep::is_deep_ref(ref) || !ntfs::split_ref(ref).stream; },
    .deep = true,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::fuzz_one_input(DEEP_NTFS, data, size);
}
