// The sample files of the carving tests (tests/fixtures/carve), as the scripts there made them and listed
// them in their manifests ("samples*.tsv": file, type, size, sha256, the name a carve must give it or "-",
// and the grade a whole copy must get).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::testing {

struct CarveSample {
    std::string file;
    std::string type;
    std::string sha256;
    std::string name; // "-": named by type and offset
    std::string status;
    std::vector<std::byte> bytes;
};

// The samples of every manifest, or of the one named `manifest` ("samples_documents.tsv"), by file name.
// A sample whose size differs from its manifest's, or a file listed twice, fails the test that loads it.
std::map<std::string, CarveSample> load_carve_samples(std::string_view manifest = {});

// `count` bytes of noise, the same for the same seed.
std::vector<std::byte> random_bytes(std::size_t count, std::uint32_t seed);

} // namespace quillmere::testing
